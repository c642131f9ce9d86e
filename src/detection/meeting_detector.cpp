/*
 * Finds out which processes are using audio, groups them by application and reports what changed
 * since the last report. The public calls hand their work to a serial queue, where refresh() reads
 * the process list, keeps the listeners in step with it, builds a snapshot, compares it with
 * `reported_` and posts the events to the main queue. Property listeners and a repeating timer
 * both lead to that same refresh(), so a notification means no more than that something may have
 * changed. `timer_` doubles as the running flag, and `stops_` lets events posted before a stop be
 * dropped after it.
 */
#include "detection/meeting_detector.h"

#include <algorithm>
#include <set>

#include "detection/audio_devices.h"
#include "platform/app_registry.h"
#include "support/log.h"

namespace zelto {

namespace {
const char* kDetectorLog = "detector";
const char* boolText(bool value) { return value ? "true" : "false"; }
} // namespace

// Defined only in this source file, so other code cannot create one and has to use make(),
// although std::make_shared needs the constructor to be public.
struct MeetingDetector::Private {};

// Shared ownership is required: start(), stop() and resynchronize() call shared_from_this(), which
// throws for an object that no shared_ptr owns.
std::shared_ptr<MeetingDetector> MeetingDetector::make(Configuration configuration, Runtime& runtime,
                                                       std::shared_ptr<AudioHardware> hardware,
                                                       std::shared_ptr<AppRegistry> apps) {
    return std::make_shared<MeetingDetector>(std::move(configuration), runtime, std::move(hardware),
                                             std::move(apps), Private{});
}

MeetingDetector::MeetingDetector(Configuration configuration, Runtime& runtime,
                                 std::shared_ptr<AudioHardware> hardware,
                                 std::shared_ptr<AppRegistry> apps, const Private&)
    : configuration_(std::move(configuration)),
      runtime_(runtime),
      hardware_(std::move(hardware)),
      apps_(std::move(apps)),
      queue_(runtime.makeQueue("com.tovenlabs.zelto.meeting-detector")),
      ownPID_(hardware_ ? hardware_->ownProcessID() : 0) {}

// Cannot go through stop(), because shared_from_this() throws once the last owner is gone.
MeetingDetector::~MeetingDetector() {
    // Nothing else can reach the detector any more: leave no registration behind.
    stopOnQueue();
}

void MeetingDetector::start() {
    // The closure holds a strong reference, so a detector released right after start() lives until
    // the queued start has run.
    queue_->post([self = shared_from_this()] { self->startOnQueue(); });
}

void MeetingDetector::stop() {
    queue_->sync([self = shared_from_this()] { self->stopOnQueue(); });
}

// The last report is cleared on the queue because refresh() uses it there. On a stopped detector
// refresh() returns at once and nothing is published.
void MeetingDetector::resynchronize() {
    queue_->post([self = shared_from_this()] {
        self->reported_.clear();
        self->refresh();
    });
}

std::optional<CoreAudioListener> MeetingDetector::listen(AudioObjectID object, uint32_t selector,
                                                         uint32_t scope) {
    // The listeners are stored in the detector itself, so a strong reference in their callback
    // could keep the detector alive through its own members.
    std::weak_ptr<MeetingDetector> weak = weak_from_this();
    return CoreAudioListener::make(hardware_, object, selector, scope, queue_, [weak] {
        if (auto self = weak.lock()) self->scheduleRefresh();
    });
}

void MeetingDetector::startOnQueue() {
    // A second start while running is ignored; it would register the system listeners twice.
    if (timer_) return;
    // A property whose listener cannot be made is skipped, and the timer still picks up its
    // changes.
    for (auto selector : {audio::kHardwareProcessObjectList, audio::kHardwareDevices,
                          audio::kHardwareDefaultInputDevice})
        if (auto l = listen(audio::kSystemObject, selector, audio::kScopeGlobal))
            systemListeners_.push_back(*l);
    std::weak_ptr<MeetingDetector> weak = weak_from_this();
    // A backstop for changes no listener reported.
    timer_ = queue_->postRepeating(configuration_.reconcileInterval, [weak] {
        if (auto self = weak.lock()) self->refresh();
    });
    // Has to come after `timer_` is set, since refresh() does nothing without it. It spares the
    // first report a whole interval of waiting.
    refresh();
}

// Also works on a detector that was not started, which has nothing to unregister. Clearing
// `reported_` makes a later start report from scratch, while cached identities stay until the next
// refresh() prunes them.
void MeetingDetector::stopOnQueue() {
    ++stops_;
    if (timer_) timer_->cancel();
    timer_.reset();
    for (auto& l : systemListeners_) l.unregister();
    systemListeners_.clear();
    for (auto& [process, listeners] : processListeners_)
        for (auto& l : listeners) l.unregister();
    processListeners_.clear();
    reported_.clear();
}

// Changes that arrive in a burst share one refresh: the first queues it, and the rest return here
// until it begins.
void MeetingDetector::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    queue_->post([self = shared_from_this()] {
        // Lowered before the work, so that a change reported from now on queues another refresh
        // instead of being lost.
        self->refreshPending_ = false;
        self->refresh();
    });
}

// Drops the listeners of processes that are gone and registers five properties for each new one.
// Processes already in the map are left alone, so repeated calls with the same list change
// nothing.
void MeetingDetector::updateProcessListeners(const std::vector<AudioObjectID>& processes) {
    std::set<AudioObjectID> current(processes.begin(), processes.end());
    for (auto it = processListeners_.begin(); it != processListeners_.end();) {
        if (current.count(it->first)) {
            ++it;
            continue;
        }
        for (auto& l : it->second) l.unregister();
        // erase() returns the following iterator, which is why the loop header does not advance.
        it = processListeners_.erase(it);
    }
    const std::pair<uint32_t, uint32_t> addresses[] = {
        {audio::kProcessIsRunningInput, audio::kScopeGlobal},
        {audio::kProcessIsRunningOutput, audio::kScopeGlobal},
        {audio::kProcessIsRunning, audio::kScopeGlobal},
        {audio::kProcessDevices, audio::kScopeInput},
        {audio::kProcessDevices, audio::kScopeOutput},
    };
    for (auto process : processes) {
        if (processListeners_.count(process)) continue;
        // Stored even when empty: a process whose registrations failed is not tried again.
        auto& listeners = processListeners_[process];
        for (auto [selector, scope] : addresses)
            if (auto l = listen(process, selector, scope)) listeners.push_back(*l);
    }
}

// rfind() from position 0 can match only at the start of the identifier. An empty prefix would
// exclude any identifier that is not empty.
bool MeetingDetector::isExcluded(const std::string& bundleID) const {
    if (bundleID.empty()) return false;
    return std::any_of(configuration_.excludedBundleIDPrefixes.begin(),
                       configuration_.excludedBundleIDPrefixes.end(),
                       [&](const std::string& prefix) { return bundleID.rfind(prefix, 0) == 0; });
}

std::optional<MeetingApp> MeetingDetector::audioApp(int32_t pid, AudioObjectID process) {
    auto coreAudioID = CoreAudioProperty::string(*hardware_, process, audio::kProcessBundleID,
                                                 audio::kScopeGlobal)
                           .value_or("");
    auto cached = identities_.find(pid);
    // A failed resolution is cached as well, so that process is not looked up again while it stays
    // in the process list.
    if (cached == identities_.end())
        cached = identities_.emplace(pid, AppIdentity::resolve(*apps_, pid, coreAudioID)).first;
    auto& resolved = cached->second;
    if (!resolved) return std::nullopt;
    // A process this process answers for, such as a child it started.
    if (resolved->hostPID == ownPID_) return std::nullopt;
    if (isExcluded(resolved->bundleID) || isExcluded(coreAudioID)) return std::nullopt;
    auto& catalog = configuration_.catalog;
    std::string key = resolved->bundleID;
    // The resolved identifier has precedence; the one the audio system gives replaces it only when
    // it alone is catalogued.
    if (!catalog.contains(key) && catalog.contains(coreAudioID)) key = coreAudioID;
    // Background processes count only for catalogued applications.
    if (!resolved->userFacing && !catalog.contains(key)) return std::nullopt;
    return catalog.app(key, resolved->name);
}

void MeetingDetector::refresh() {
    // A refresh queued before a stop finds the detector stopped: it must not
    // register listeners again or report anything.
    if (!timer_) return;
    auto& hw = *hardware_;
    auto processes = CoreAudioProperty::objectIDs(hw, audio::kSystemObject,
                                                  audio::kHardwareProcessObjectList,
                                                  audio::kScopeGlobal);
    // Done before silent processes are skipped below: a process that is not using audio yet needs
    // listeners so that its start is noticed.
    updateProcessListeners(processes);
    auto devices = AudioDevices::all(hw);
    ActivitySnapshot snapshot;
    std::set<int32_t> seen;
    for (auto process : processes) {
        auto pidValue = CoreAudioProperty::uint32(hw, process, audio::kProcessPID, audio::kScopeGlobal);
        if (!pidValue) continue;
        auto pid = static_cast<int32_t>(*pidValue);
        // Recorded before the filters, so a process that falls silent keeps its cached identity.
        // Once a pid leaves the list its identity goes too, and a reused number is resolved
        // afresh.
        seen.insert(pid);
        // A failed read gives an empty optional, which does not equal 1 and so counts as not
        // running.
        bool input = CoreAudioProperty::uint32(hw, process, audio::kProcessIsRunningInput,
                                               audio::kScopeGlobal) == 1u;
        bool output = CoreAudioProperty::uint32(hw, process, audio::kProcessIsRunningOutput,
                                                audio::kScopeGlobal) == 1u;
        if (pid == ownPID_ || (!input && !output)) continue;
        auto app = audioApp(pid, process);
        if (!app) continue;
        std::vector<std::string> uids;
        if (input) {
            for (auto device : CoreAudioProperty::objectIDs(hw, process, audio::kProcessDevices,
                                                            audio::kScopeInput)) {
                auto it = devices.find(device);
                // Keeps only known devices that have input, so the list names microphones the
                // process uses.
                if (it != devices.end() && it->second.hasInput) uids.push_back(it->second.uid);
            }
        }
        AudioActivity activity{*app, uids, input, output, input && output};
        // Several processes can belong to one application. Their flags are joined, but `twoWay`
        // needs a single process doing both: one that only records and another that only plays
        // give input and output true and `twoWay` false.
        if (auto existing = snapshot.find(app->bundleID); existing != snapshot.end()) {
            auto& old = existing->second;
            activity.deviceUIDs.insert(activity.deviceUIDs.end(), old.deviceUIDs.begin(),
                                       old.deviceUIDs.end());
            activity.input = activity.input || old.input;
            activity.output = activity.output || old.output;
            activity.twoWay = activity.twoWay || old.twoWay;
        }
        // Sorted and without duplicates, so the list does not depend on the order in which
        // processes and devices were read.
        std::sort(activity.deviceUIDs.begin(), activity.deviceUIDs.end());
        activity.deviceUIDs.erase(std::unique(activity.deviceUIDs.begin(), activity.deviceUIDs.end()),
                                  activity.deviceUIDs.end());
        snapshot[app->bundleID] = std::move(activity);
    }
    // The identity cache follows the audio system's process list.
    std::erase_if(identities_, [&](auto& entry) { return !seen.count(entry.first); });

    // The comparison has to come before `reported_` is replaced by the new snapshot.
    auto events = ActivityDiff::events(reported_, snapshot);
    reported_ = std::move(snapshot);
    if (events.empty()) return;
    for (auto& e : events) {
        auto& a = e.activity;
        if (e.kind == DetectorEvent::Kind::audioStopped)
            logInfo(kDetectorLog, "audio " + a.app.bundleID + ": stopped");
        else
            logInfo(kDetectorLog, "audio " + a.app.bundleID + ": input=" + boolText(a.input) +
                                      " output=" + boolText(a.output) + " twoWay=" + boolText(a.twoWay));
    }
    std::weak_ptr<MeetingDetector> weak = weak_from_this();
    // The stop count is taken here and compared on the main queue: if a stop raises it from 4 to 5
    // in between, the whole batch is dropped.
    runtime_.main().post([weak, events = std::move(events), stops = stops_.load()] {
        auto self = weak.lock();
        // Found before a stop that has happened since: the owner no longer listens.
        if (!self || self->stops_.load() != stops) return;
        for (auto& e : events)
            if (self->onEvent) self->onEvent(e);
    });
}

} // namespace zelto
