/*
 * Joins the meeting controller, dictation and the ring to one event sink and passes the parent's
 * commands on to them. The constructor tries the folder lock before it builds the controller;
 * start reports a lock problem, connects the callbacks, takes up unconfirmed meetings and then
 * says ready. Each finished meeting becomes a hand-off task, and the parent's Done removes its
 * files. Shutdown cancels the tasks and then stops dictation, the ring and the controller, in that
 * order, before it exits.
 */
#include "host/helper_host.h"

#include <chrono>
#include <thread>

#include "controller/live_meeting_screen.h"
#include "host/handoff_event.h"
#include "platform/platform.h"
#include "platform/stage_manager_watch.h"
#include "records/meeting_handoff.h"
#include "runtime/runtime.h"
#include "support/files.h"
#include "support/log.h"
#include "support/overloaded.h"
#include "ui/model/copy.h"

namespace zelto {

namespace fs = std::filesystem;

HelperHost::HelperHost(Platform& platform, Settings settings, Emit emit, Exit exit)
    : platform_(platform), emit_(std::move(emit)), exit_(std::move(exit)),
      discards_(fs::path()) {
    // The controller and dictation follow one watch of the strip.
    auto stageManager = StageManagerWatch::make([&p = platform_] { return StageManagerStrip::read(p); },
                                                *platform_.runtime);
    dictation_ = DictationService::live(emit_, platform_, stageManager, settings.dictation);
    ring_ = std::make_unique<RingBLEService>(emit_, platform_, settings.defaults, settings.dataDirectory);

    MeetingNotesController::Configuration configuration(settings.dataDirectory);
    // Moved only now, after the ring took its copy; from here on the defaults are read from the
    // configuration.
    configuration.defaults = std::move(settings.defaults);
    configuration.appSettingsWait = 3.0;
    configuration.holdForMicrophonePermission = true;
    // Off until the parent's Meetings command turns them on, which handle allows only while the
    // data folder is held.
    configuration.meetingsEnabled = false;
    configuration.stageManager = stageManager;
    root_ = configuration.storageRoot;
    // Replaces the empty path from the initialiser list, as the ledger's place is known only once
    // the configuration exists.
    discards_ = configuration.discardLedger;
    // Before the controller touches the folder: one that is another
    // helper's, or that cannot be locked, keeps its meetings as they are.
    lock_.emplace(root_.parent_path());
    lockOutcome_ = lockDataFolder(settings.folderLockWait);
    // Recovery changes what is in the folder, so only the holder of the lock may do it.
    configuration.recoverMeetings = lockOutcome_ == DataFolderLock::Outcome::held;
    MeetingNotesController::Seams seams;
    // Must come before the configuration is moved into the controller, since the screen takes its
    // defaults and paste folder from it. Without a window system the seam stays empty.
    if (platform_.windows)
        seams.screen = std::make_shared<LiveMeetingScreen>(platform_, configuration.defaults, configuration.pasteFolder);
    controller_ = std::make_unique<MeetingNotesController>(std::move(configuration), platform_,
                                                           std::move(seams));

    // The callbacks hold a copy of the sink and not the host, so they neither keep the host alive
    // nor depend on it. These two are set before start, so a change the controller reports earlier
    // than that gets through as well.
    auto sink = emit_;
    controller_->onAppSettingChange = [sink](const std::string& bundleID, MeetingAppSetting s) {
        sink(HelperEvent::AppSetting{bundleID, s});
    };
    controller_->onAppsChange = [sink](const std::vector<MeetingAppRow>& rows) {
        sink(HelperEvent::Apps{rows});
    };
}

HelperHost::~HelperHost() = default;

// One helper per data folder: a second one would recover, record and hand off
// the meetings the first is recording. A helper told to shut down holds the
// folder until it has exited, so a new one started at once waits a moment.
DataFolderLock::Outcome HelperHost::lockDataFolder(double wait) {
    // Blocks the calling thread, which is the one constructing the host, for up to about `wait`
    // seconds. Only inUse is worth waiting for: held and unavailable both return at once.
    auto outcome = lock_->tryLock();
    if (outcome != DataFolderLock::Outcome::inUse || wait <= 0) return outcome;
    logAndSay(LogLevel::info, "host",
              "waiting for the data folder " + lock_->data().string() + ": another helper is running on it");
    // A steady clock, so that setting the system time neither shortens nor prolongs the wait. With
    // a wait of 1 s the loop makes about twenty more tries.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
    while (outcome == DataFolderLock::Outcome::inUse && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        outcome = lock_->tryLock();
    }
    return outcome;
}

// Returns false only when another helper has the folder, and start then stops. A folder that
// cannot be locked is reported as an error, but start goes on with meetings kept off.
bool HelperHost::sayWhatTheLockIs() {
    const std::string data = lock_->data().string();
    if (lockOutcome_ == DataFolderLock::Outcome::inUse) {
        const std::string message = "another helper is running on the data folder " + data;
        logAndSay(LogLevel::error, "host", message);
        emit_(HelperEvent::Error{message});
        exit_(folderInUseStatus);
        // exit_ is a callback and may return; the false keeps start from connecting anything or
        // saying ready.
        return false;
    }
    if (lockOutcome_ == DataFolderLock::Outcome::unavailable) {
        // Dictation and the ring still serve the parent.
        const std::string message =
            "meetings are off: the data folder " + data + " cannot be locked (" + lock_->problem() + ")";
        logAndSay(LogLevel::error, "host", message);
        emit_(HelperEvent::Error{message});
    }
    return true;
}

void HelperHost::start() {
    if (!sayWhatTheLockIs()) return;
    auto emit = emit_;
    // The constructor could not do this: weak_from_this yields nothing until a shared_ptr owns the
    // host. The reference is weak because the host owns the controller, and a strong one in its
    // callback would keep both alive for good.
    std::weak_ptr<HelperHost> weak = weak_from_this();
    auto& c = *controller_;
    c.onMeetingFinished = [weak](const MeetingManifest& manifest, const fs::path& directory) {
        if (auto self = weak.lock()) self->finished(manifest, directory);
    };
    c.onActiveMeetingChange = [emit](const std::optional<ActiveMeeting>& meeting, bool paused) {
        HelperEvent::Status status;
        // With no meeting, active stays unset, which tells the parent that none is running. A
        // meeting without an app goes by the general word from Copy.
        if (meeting)
            status.active = HelperEvent::ActiveMeeting{
                meeting->id, meeting->app ? meeting->app->name : Copy::meeting(), meeting->startedAt,
                paused};
        emit(status);
    };
    // The callback's argument is dropped; the parent gets only the message to show.
    c.onDiscardFailed = [emit](const std::string&) {
        emit(HelperEvent::DiscardFailed{Copy::discardFailed()});
    };
    c.onNotRecorded = [emit](const std::string& why) { emit(HelperEvent::Error{why}); };
    c.onOpenZelto = [emit](std::optional<PanelTab> tab) { emit(HelperEvent::OpenZelto{tab}); };
    c.onEndingClosed = [emit] { emit(HelperEvent::EndingClosed{}); };
    c.onAsk = [emit](const std::string& meetingID, const std::string& requestID,
                     const std::string& question, const std::vector<std::string>& files) {
        emit(HelperEvent::Ask{meetingID, requestID, question, files});
    };
    c.onAskAddToNotes = [emit](const std::string& meetingID, const std::string& requestID) {
        emit(HelperEvent::AskAddToNotes{meetingID, requestID});
    };
    c.onAskOpen = [emit](const std::string& meetingID) { emit(HelperEvent::AskOpen{meetingID}); };
    c.onOpenSettings = [emit] { emit(HelperEvent::OpenSettings{}); };
    c.onAddToNotes = [emit](const std::string& meetingID, const std::string& lineID) {
        emit(HelperEvent::AddToNotes{meetingID, lineID});
    };
    c.onNotesEdit = [emit](const std::string& meetingID, int64_t baseRev, const std::string& text) {
        emit(HelperEvent::NotesEdit{meetingID, baseRev, text});
    };
    c.onDevicesChange = [emit](const DevicePreferences& p) { emit(HelperEvent::Devices{p}); };
    c.onUseAfterMeeting = [emit](const std::string& meetingID, bool always) {
        emit(HelperEvent::UseAfterMeeting{meetingID, always});
    };
    c.onUseLiveText = [emit](const std::string& meetingID) {
        emit(HelperEvent::UseLiveText{meetingID});
    };
    c.onDismissLanguageHint = [emit](const std::string& meetingID) {
        emit(HelperEvent::DismissLanguageHint{meetingID});
    };
    c.onInputsChange = [emit](const std::vector<InputDevice>& inputs) {
        emit(HelperEvent::Inputs{inputs});
    };
    c.onPermissionNeeded = [emit](const std::optional<MeetingApp>& app) {
        HelperEvent::PermissionNeeded event;
        // The request may belong to no particular app, and the event then names none.
        if (app) {
            event.bundleID = app->bundleID;
            event.appName = app->name;
        }
        emit(event);
    };
    c.onHeldCallEnded = [emit](const MeetingApp& app) {
        emit(HelperEvent::HeldCallEnded{app.bundleID});
    };
    c.onLivePCM = [emit](const std::string& meetingID, LiveSource source, double t,
                         const std::vector<uint8_t>& bytes) {
        emit(HelperEvent::Pcm{meetingID, source, t, bytes});
    };

    // Started only after every callback is in place, so nothing it reports while starting is lost.
    controller_->start();
    // Without the lock the meetings found here could be another helper's, still being recorded or
    // handed off. reported_ goes along because the controller may already have finished some while
    // starting.
    if (holdsDataFolder())
        for (auto& [manifest, directory] : MeetingHandoff::unconfirmed(root_, reported_))
            finished(manifest, directory);
    emit_(HelperEvent::Ready{});
}

void HelperHost::finished(const MeetingManifest& manifest, const fs::path& directory) {
    const std::string id = manifest.meetingID;
    // Noted before the shutdown check, and both together: Done acts only on ids in reported_ and
    // then looks the directory up in reportedAt_.
    reported_.insert(id);
    reportedAt_[id] = directory;
    if (shuttingDown_) return; // handed off at the next start
    auto task = std::make_shared<HandoffTask>(*platform_.runtime, manifest, directory, discards_,
                                              [emit = emit_](const HandoffTask::Outcome& outcome) {
                                                  emit(handoffEvent(outcome));
                                              });
    std::shared_ptr<HandoffTask> previous;
    if (auto it = handoffs_.find(id); it != handoffs_.end()) previous = it->second;
    // The new task takes the entry at once, even if it still has to wait, so that shutdown and a
    // later hand-off of the same meeting cancel this one.
    handoffs_[id] = task;
    // A strong reference: the host stays alive while a hand-off is waiting or running.
    auto self = shared_from_this();
    auto begin = [self, id, task] {
        // Cancelled before its turn, by shutdown or by a newer hand-off. It must still be ended,
        // or whoever waits for it would never begin. Say A runs, B waits for A and C replaces B:
        // when A stops, B ends unstarted here, and that lets C begin.
        if (task->isCancelled()) {
            task->endUnstarted();
            return;
        }
        // Registered before the start, so that even a task that ends at once clears its entry.
        task->whenEnded([self, id, task] {
            // A cancelled task never removes its successor's entry.
            if (task->isCancelled()) return;
            // The entry is erased only if it still holds this very task, as a newer one may have
            // taken its place under the same id.
            if (auto it = self->handoffs_.find(id); it != self->handoffs_.end() && it->second == task)
                self->handoffs_.erase(it);
        });
        task->start();
    };
    if (previous) {
        // Two hand-offs of one meeting would write the same files: the new
        // one waits until the cancelled one has stopped.
        previous->cancel();
        // The wait is needed because cancel only asks: the old task may still be writing when it
        // returns.
        previous->whenEnded(begin);
    } else {
        // From the main queue, so never before `ready` when called during start.
        platform_.runtime->main().post(begin);
    }
}

void HelperHost::handle(const HelperCommand& command) {
    auto& c = *controller_;
    // Without the data folder no meeting starts: it could be another helper's.
    const bool meetings = holdsDataFolder();
    // Commands that start a meeting are dropped silently without the folder, and Meetings is
    // combined with the lock state, so enabled = true without the folder still reaches the
    // controller as false. The ring, dictation and the settings work either way.
    std::visit(
        Overloaded{
            [&](const HelperCommand::Ring& r) { ring_->handle(r.command); },
            [&](const HelperCommand::Dictation& r) { dictation_->handle(r.command); },
            [&](const HelperCommand::StartHeld& r) {
                if (meetings) c.startHeld(r.bundleID);
            },
            [&](const HelperCommand::EndMeetingIfCurrent& r) { c.endMeeting(r.meetingID); },
            [&](const HelperCommand::Done& r) {
                // Only a meeting this process has reported can be confirmed; for an unknown id
                // nothing is removed.
                if (!reported_.count(r.meetingID)) return;
                const fs::path& at = reportedAt_[r.meetingID];
                // The removal takes an id and the folder that contains it. For meeting m1 reported
                // at /a/m1 that folder is /a; if the directory has another name, its parent says
                // nothing about m1 and the storage root is used.
                MeetingHandoff::remove(r.meetingID, at.filename() == r.meetingID ? at.parent_path() : root_);
            },
            [&](const HelperCommand::AppSettings& r) { c.setAppSettings(r.apps); },
            [&](const HelperCommand::AddApp& r) { c.addApp(fs::path(r.path)); },
            [&](const HelperCommand::Live& r) { c.setLive(r.enabled); },
            [&](const HelperCommand::LiveLines& r) {
                c.setLiveText(r.meetingID, r.lines, r.status, r.hint);
            },
            [&](const HelperCommand::PageInFront& r) { c.setPageInFront(r.front); },
            [&](const HelperCommand::PillPlace& r) { c.placePill(r.edge, r.along, r.display); },
            [&](const HelperCommand::Notes& r) { c.setNotes(r.meetingID, r.rev, r.text); },
            [&](const HelperCommand::NotesOutcome& r) { c.notesOutcome(r.meetingID, r.outcome); },
            [&](const HelperCommand::Devices& r) { c.setDevices(r.preferences); },
            [&](const HelperCommand::AskAnswer& r) { c.setAskAnswer(r.reply); },
            [&](const HelperCommand::AskAdded& r) {
                c.setAskAdded(r.meetingID, r.requestID, r.ok);
            },
            [&](const HelperCommand::Words& r) { c.setCopy(r.strings); },
            [&](const HelperCommand::Appearance& r) { c.setAppearance(r.dark); },
            [&](const HelperCommand::Meetings& r) { c.setMeetingsEnabled(r.enabled && meetings); },
            [&](const HelperCommand::EndingNotice& r) { c.setEndingNotice(r.enabled); },
            [&](const HelperCommand::StartManually&) {
                if (meetings) c.startManually();
            },
            [&](const HelperCommand::EndMeeting&) { c.endMeeting(); },
            [&](const HelperCommand::Pause&) { c.setPaused(true); },
            [&](const HelperCommand::Resume&) { c.setPaused(false); },
            [&](const HelperCommand::Shutdown&) { shutdown(); },
        },
        command.value);
}

void HelperHost::shutdown() {
    if (shuttingDown_) return;
    // Set before anything is stopped: a meeting the controller finishes on its way down is then
    // noted by finished but gets no new hand-off.
    shuttingDown_ = true;
    for (auto& [id, task] : handoffs_) task->cancel();
    dictation_->shutdown();
    auto self = shared_from_this();
    // The steps are chained by their completions, so the controller stops only after the ring has,
    // and exit_ comes last. Each step holds the host, and with it the folder lock, until then.
    ring_->shutdown([self] {
        self->controller_->shutdown([self] { self->exit_(0); });
    });
}

} // namespace zelto
