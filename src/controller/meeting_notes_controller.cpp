/*
 * Runs a meeting from detection to finished record on the main thread. Detector events, clicks,
 * timers and parent commands enter send(); the session machine answers with effects, apply()
 * carries them out on the capture, the cards and the panel, and send() then brings the deadline
 * timer, pill, active-meeting report and sleep delay into line with the new state. The machine's
 * phase and the capture session are the shared state that the drawing code reads afresh each time.
 * start() prepares storage and screen actions before the detection gate may open, and shutdown()
 * closes the gate before it waits for recordings still being written.
 */
#include "controller/meeting_notes_controller.h"

#include <algorithm>

#include "controller/capture_recording.h"
#include "detection/microphone_selector.h"
#include "platform/app_registry.h"
#include "platform/permissions.h"
#include "platform/platform.h"
#include "platform/power.h"
#include "platform/screens.h"
#include "records/manifest_store.h"
#include "support/files.h"
#include "support/log.h"
#include "support/text.h"
#include "support/user_defaults.h"
#include "ui/ask/pasted_files.h"
#include "ui/live/notes_editor_model.h"
#include "ui/model/copy.h"

namespace zelto {

namespace fs = std::filesystem;

namespace {

const char* kControllerLog = "controller";
// A meeting shorter than this, or with less speech, may have started by mistake.
constexpr double kShortMeeting = 60;
// In seconds, compared in endCapture() with the microphone's and the system sound's speech added
// together.
constexpr double kShortSpeech = 5;
// Seconds between two looks of waitForFinishes() at what is still pending.
constexpr double kFinishPoll = 0.05;
// How often a data folder that could not take a meeting is looked at again.
constexpr double kStoragePoll = 2;

// An explicit folder wins over the platform's default. Meetings and discard ledger are both built
// from this, so they stay under the same root.
fs::path dataFolder(const std::optional<fs::path>& dataDirectory) {
    return dataDirectory ? *dataDirectory : defaultDataDirectory();
}

} // namespace

MeetingNotesController::Configuration::Configuration(std::optional<fs::path> dataDirectory)
    : storageRoot(dataFolder(dataDirectory) / "Meetings"),
      discardLedger(dataFolder(dataDirectory) / "MeetingHelper" / "discarded-meetings"),
      pasteFolder(PastedFiles::folder()) {}

// Members are initialised in the order the header declares them, and several take references to
// earlier ones: the capture reads configuration_, the pill and cards need screen_, and the prompt
// cards and app choices need machine_. Moving a declaration in the header can therefore hand a
// unit something not yet constructed. Nothing is detected yet; the detector is only made here and
// starts in runGateRule().
MeetingNotesController::MeetingNotesController(Configuration configuration, Platform& platform,
                                               Seams seams)
    : configuration_(std::move(configuration)), platform_(platform),
      screen_(seams.screen ? std::move(seams.screen) : std::make_shared<MeetingScreen>()),
      capture_(platform,
               seams.makeRecording ? std::move(seams.makeRecording)
                                   : captureRecordings(platform, configuration_.capture),
               configuration_.storageRoot, configuration_.discardLedger),
      pill_(screen_), mistakeCard_(screen_, *platform.runtime),
      panel_(screen_, platform, capture_, configuration_.defaults),
      asks_(screen_, *platform.runtime, configuration_.pasteFolder,
            seams.makeRequestID ? std::move(seams.makeRequestID) : [] {
                std::string id = makeUuid();
                // The lambda takes an unsigned char because std::tolower is undefined for negative
                // values, which a plain char can hold.
                std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
                return id;
            }),
      machine_(configuration_.policy, std::move(seams.makeMeetingID)),
      ended_(*platform.runtime, configuration_.discardLedger), cards_(screen_, machine_),
      apps_(machine_, platform.appRegistry), deviceWatch_(platform) {
    // Wired before anything below touches the machine, so a unit that reports early already has
    // its callbacks.
    wireUnits();
    // With a wait configured, the machine starts with its settings marked as absent, until
    // setAppSettings() brings them or the wait in openGate() runs out.
    if (configuration_.appSettingsWait) machine_.appSettings = std::nullopt;
    detector_ = MeetingDetector::make(configuration_.detector, *platform_.runtime,
                                      platform_.audioHardware, platform_.appRegistry);
    gate_.enabled = configuration_.meetingsEnabled;
    if (configuration_.stageManager) {
        std::weak_ptr<bool> alive = alive_;
        Executor& main = platform_.runtime->main();
        // The edge is posted to the main executor and alive_ is tested there, right before the
        // screen is touched. An edge still queued when the controller is destroyed is dropped.
        stripWatch_ = configuration_.stageManager->follow([this, alive, &main](StageManagerWatch::Edge edge) {
            main.post([this, alive, edge] {
                if (alive.lock()) screen_->avoidStrip(edge);
            });
        });
    }
    // Meetings start off without anything to end or hide: the effects are dropped.
    if (!gate_.enabled) (void)machine_.handle(MeetingEvent::meetings(false), now());
}

// Also correct after shutdown(): the gate is closed and the observer list empty by then, so
// neither the detector nor the observers are released a second time. The detector is held by a
// shared pointer and may live on, so its callback is cleared before it is stopped.
MeetingNotesController::~MeetingNotesController() {
    deadlineTimer_.cancel();
    storageTimer_.cancel();
    detector_->onEvent = nullptr;
    if (gate_.open) detector_->stop();
    if (stripWatch_) stripWatch_->stop();
    if (platform_.power)
        for (int token : observers_) platform_.power->removeObserver(token);
}

// Wall-clock seconds, used for meeting times and the machine's deadlines. The limit on waiting for
// notes in shutdown() is host time instead; the two must not be compared with each other.
double MeetingNotesController::now() const { return platform_.runtime->clock().wall(); }

// Connects the units to the controller and to each other. They are members, so these lambdas
// capture plain this instead of going through guarded(). relay() keeps a reference to the public
// callback and looks at it when called, so the parent may set or replace those callbacks after
// construction.
void MeetingNotesController::wireUnits() {
    capture_.onStatus = [this] { refreshPill(); };
    capture_.onFailure = [this](const std::string& id) { recordingFailed(id, false); };
    pill_.onReportChange = [this](const std::optional<CaptureReport>& report) {
        if (onReportChange) onReportChange(report);
    };
    pill_.onActiveMeetingChange = [this](const std::optional<ActiveMeeting>& meeting, bool paused) {
        if (onActiveMeetingChange) onActiveMeetingChange(meeting, paused);
    };
    // The hint and the audio check do not stay up together: showing the first hides the second.
    pill_.onHintShown = [this] { panel_.hideAudioCheck(); };
    // An unanswered card counts as keeping the meeting: the question is withdrawn and nothing is
    // deleted.
    mistakeCard_.onExpired = [this] {
        ended_.setDiscardAsk(std::nullopt);
        refreshPill();
    };

    panel_.onChange = [this] { refreshPill(); };
    panel_.onMoved = [this] { relayout(); };
    panel_.onPause = [this](bool paused) { setPaused(paused); };
    panel_.onEndMeeting = [this] { send(MeetingEvent::endMeeting()); };
    panel_.onStartNewMeeting = [this] { send(MeetingEvent::startNewMeeting()); };
    panel_.onDiscardAsk = [this](std::optional<std::string> meetingID) { ended_.setDiscardAsk(std::move(meetingID)); };
    panel_.onDiscard = [this](const std::string& meetingID) { discardMeeting(meetingID); };
    panel_.onAskMissed = [this](const std::string& meetingID) { asks_.ask(Copy::whatDidIMiss(), meetingID); };
    panel_.onHidden = [this](const std::string& meetingID) { asks_.dropField(meetingID); };
    // The panel looks up the ask of a meeting here, while asks_ learns below which meeting the
    // panel shows. Neither unit holds the other; both go through the controller.
    panel_.askOf = [this](const std::string& meetingID) { return asks_.find(meetingID); };
    panel_.deviceMenu = [this] { return deviceMenu(); };
    panel_.onMicrophoneChosen = [this](const std::optional<std::string>& uid) { chooseMicrophone(uid); };
    panel_.onMeetingAudioChosen = [this](MeetingAudio audio) { chooseMeetingAudio(audio); };
    panel_.onOpenZelto = relay(onOpenZelto);
    panel_.onEndingClosed = relay(onEndingClosed);
    panel_.onOpenSettings = relay(onOpenSettings);
    panel_.onAddToNotes = relay(onAddToNotes);
    panel_.onNotesEdit = relay(onNotesEdit);
    panel_.onUseAfterMeeting = relay(onUseAfterMeeting);
    panel_.onUseLiveText = relay(onUseLiveText);
    panel_.onDismissLanguageHint = relay(onDismissLanguageHint);

    asks_.shownMeeting = [this] { return panel_.shownMeeting(); };
    asks_.onChange = [this] { refreshPill(); };
    asks_.onAsk = relay(onAsk);
    asks_.onAddToNotes = relay(onAskAddToNotes);
    asks_.onOpen = relay(onAskOpen);

    cards_.onEvent = [this](const MeetingEvent& event) { send(event); };
    cards_.onChoose = [this](MeetingAppSetting setting, const std::string& bundleID) {
        apps_.choose(setting, bundleID);
    };

    apps_.onSettings = [this](const MeetingAppSettings& settings) {
        send(MeetingEvent::appSettings(settings));
    };
    apps_.onChoice = relay(onAppSettingChange);
    apps_.onRows = relay(onAppsChange);

    ended_.onFinished = relay(onMeetingFinished);
    ended_.onDiscardFailed = relay(onDiscardFailed);
    // Ending the ask is what closes the card, so other code withdraws the question with
    // setDiscardAsk(std::nullopt) instead of closing the card itself. The ids are compared so that
    // the end of an ask about one meeting leaves a card about another open.
    ended_.onAskEnded = [this](const std::string& meetingID) {
        if (mistakeCard_.isOpen() && mistakeCard_.question()->meetingID == meetingID) mistakeCard_.close();
    };

    deviceWatch_.onInputsChange = relay(onInputsChange);
    // A microphone plugged in or removed can change which one the preferences lead to, so the
    // choice is made again.
    deviceWatch_.onDevicesChange = [this] { reselectMicrophone(); };
    deviceWatch_.onAudioServiceChange = [this](bool running) { send(MeetingEvent::audioService(running)); };
}

// Start-up, the detection gate and the settings

void MeetingNotesController::prepareStorage() {
    if (!configuration_.pasteFolder.empty()) PastedFiles::removeStale(configuration_.pasteFolder);
    if (!configuration_.recoverMeetings) return;
    std::error_code ec;
    createPrivateDirectories(configuration_.storageRoot, ec); // a capture makes its own folder
    // Meetings left unfinished by an earlier run are completed here and reported like ones that
    // just ended. This happens inside start(), so the parent has to set onMeetingFinished before
    // calling it or these reports are lost.
    for (auto& [manifest, directory] : ManifestStore::recoverInterrupted(
             configuration_.storageRoot, configuration_.discardLedger, now()))
        if (onMeetingFinished) onMeetingFinished(manifest, directory);
}

// Collects the handlers of the controller, the cards, Ask and the panel in one set and hands it to
// the screen at the end. A handler added to the set after setActions() would not reach the screen,
// since the set has been moved away.
void MeetingNotesController::installActions() {
    MeetingScreen::Actions a;
    a.pillClick = guarded([this] {
        panel_.open();
        pill_.hideTooltip();
        refreshPill();
    });
    a.pillStop = guarded([this] { send(MeetingEvent::endMeeting()); });
    // The hovered flag is ignored: refreshPill() works out the whole display again either way.
    a.pillHover = guarded([this](bool) { refreshPill(); });
    a.pillMoved = guarded([this] { relayout(); });
    // This handler returns a value, so it tests alive_ itself and answers with no application once
    // the controller is gone. A prompt names the application it asks about; an active meeting
    // names its own, if it has one, and a meeting started without an application gives none.
    a.callApp = [this, alive = std::weak_ptr<bool>(alive_)]() -> std::optional<std::string> {
        if (!alive.lock()) return std::nullopt;
        auto& phase = machine_.phase();
        using Kind = MeetingSessionMachine::Phase::Kind;
        if (phase.kind == Kind::prompting) return phase.prompt.app.bundleID;
        if (phase.kind == Kind::active && phase.meeting.app) return phase.meeting.app->bundleID;
        return std::nullopt;
    };
    a.mistakeDiscard = guarded([this] {
        if (!mistakeCard_.isOpen()) return;
        // A copy of the id, because the question belongs to the card and the card can close while
        // the discard is carried out.
        auto id = mistakeCard_.question()->meetingID;
        if (!ended_.discard(id)) return; // the card stays; the failure was reported
        // The ending panel is closed only if it shows the discarded meeting; one about another
        // meeting stays.
        if (panel_.ended() && panel_.ended()->meetingID == id) panel_.endEnding();
        ended_.setDiscardAsk(std::nullopt);
        refreshPill();
    });
    a.mistakeKeep = guarded([this] {
        if (!mistakeCard_.isOpen()) return;
        ended_.setDiscardAsk(std::nullopt);
        refreshPill();
    });
    a.mistakeHover = guarded([this](bool hovered) { mistakeCard_.hover(hovered); });
    a.hintNotNow = guarded([this] {
        pill_.dismissHint();
        refreshPill();
    });
    a.hintAction = guarded([this] {
        if (auto& problem = pill_.shownProblem()) panel_.fix(problem->action);
    });
    cards_.installActions(a);
    asks_.installActions(a);
    panel_.installActions(a);
    screen_->setActions(std::move(a));
}

// The order matters. Interrupted meetings are recovered before a new one can be recorded, the
// screen has its handlers and the microphone is chosen before the gate opens, and only then can
// the detector start a meeting.
void MeetingNotesController::start() {
    followStrip(gate_.enabled);
    prepareStorage();
    installActions();

    deviceWatch_.start();
    reselectMicrophone();

    openGate();
    observePower();
}

// The detector's events go through the funnel; it runs once the
// applications' settings came, or their wait is over.
void MeetingNotesController::openGate() {
    detector_->onEvent = guarded([this](const DetectorEvent& event) {
        // An application's stop that came with the server's loss is the loss's.
        deviceWatch_.readAudioService();
        // The application is noted before the event reaches the machine, so the list of known
        // applications is up to date when the effects are applied.
        apps_.noteSeen(event);
        send(MeetingEvent::detector(event));
    });

    if (!configuration_.appSettingsWait) {
        gate_.settled = true;
        runGateRule();
    } else {
        // Never cancelled: settings that came first find the gate settled.
        platform_.runtime->main().postAfter(*configuration_.appSettingsWait, guarded([this] {
            gate_.settled = true;
            runGateRule();
        }));
    }
    // Until now started was false, so the call in the branch without a wait could not open the
    // gate; the call below does. Settings that arrived before start() have already set settled,
    // and then the gate opens here without sitting out the wait.
    gate_.started = true;
    runGateRule();
}

void MeetingNotesController::observePower() {
    if (auto& power = platform_.power) {
        observers_.push_back(power->addSleepObserver(guarded([this] {
            // The question is withdrawn before sleep, so the card is not left waiting for an
            // answer across it.
            if (mistakeCard_.isOpen()) ended_.setDiscardAsk(std::nullopt);
            send(MeetingEvent::willSleep());
        })));
        observers_.push_back(power->addWakeObserver(guarded([this] {
            send(MeetingEvent::didWake());
            // What the detector knew may be out of date after sleep. The machine hears of the wake
            // first, so that events from the new look find it awake.
            if (gate_.open) detector_->resynchronize();
        })));
    }
}

// The strip is watched while meetings are on, idle or not: a prompt that
// comes up finds the pill clear of where the strip is now.
void MeetingNotesController::followStrip(bool enabled) {
    // A watch is wanted only if there is one, meetings are on and shutdown has not begun.
    // Comparing with stripWatching_ keeps starts and stops in pairs, however often this is called
    // with the same value.
    const bool wanted = enabled && stripWatch_ && !gate_.shutDown;
    if (wanted == stripWatching_) return;
    stripWatching_ = wanted;
    if (wanted)
        stripWatch_->start();
    else
        stripWatch_->stop();
}

// Called after a change that may complete the conditions; it opens the gate when all of them hold
// and otherwise does nothing. With started and enabled true but settled false, for example, the
// detector stays off until the settings come or their wait ends. Since open is tested too,
// repeated calls do not start the detector twice.
void MeetingNotesController::runGateRule() {
    if (gate_.started && gate_.settled && gate_.enabled && !gate_.open && !gate_.shutDown) {
        gate_.open = true;
        detector_->start();
    }
}

void MeetingNotesController::setMeetingsEnabled(bool enabled) {
    if (enabled == gate_.enabled) return;
    if (!enabled) {
        gate_.enabled = false;
        gate_.open = false;
        detector_->stop(); // waits: nothing the detector queued reaches the machine after this
        send(MeetingEvent::meetings(false));
        followStrip(false);
        return;
    }
    // The machine is told first when meetings are turned on, so it already accepts them when the
    // detector starts and reports calls that are under way. Turning them off runs the other way
    // round: the detector stops, then the machine is told.
    send(MeetingEvent::meetings(true));
    gate_.enabled = true;
    runGateRule();
    followStrip(true);
}

void MeetingNotesController::setAppSettings(const std::map<std::string, MeetingAppSetting>& settings) {
    apps_.setParentSettings(settings);
    gate_.settled = true;
    runGateRule();
}

void MeetingNotesController::choose(MeetingAppSetting setting, const std::string& bundleID) {
    apps_.choose(setting, bundleID);
}

void MeetingNotesController::addApp(const fs::path& at) { apps_.add(at); }

// Closes the sources of new meetings first, then ends the current one with quit, then waits.
// Setting shutDown keeps the gate, the strip watch and the storage watch from starting again while
// the wait runs. When nothing is pending, the completion runs before this method returns.
void MeetingNotesController::shutdown(std::function<void()> completion) {
    detector_->stop();
    gate_.open = false;
    gate_.shutDown = true;
    followStrip(false);
    if (platform_.power)
        for (int token : observers_) platform_.power->removeObserver(token);
    observers_.clear();
    storageTimer_.cancel();
    ended_.setDiscardAsk(std::nullopt);
    send(MeetingEvent::quit());
    // Typing in the notes goes out before the helper quits: at once, or with
    // the answer to the edit in flight, which is waited for no longer than
    // the editor's patience, whatever the parent does.
    screen_->sendNotes();
    waitForFinishes(std::move(completion), platform_.runtime->clock().host() + NotesEditorModel::patience);
}

// Looks once and, if something is pending, posts itself again after kFinishPoll. Only the notes
// have a time limit; recordings still finishing are waited for however long they take.
void MeetingNotesController::waitForFinishes(std::function<void()> completion, double notesUntil) {
    // A meeting started while shutting down ends with the others.
    if (capture_.running()) send(MeetingEvent::quit());
    const bool notes = screen_->notesWaiting() && platform_.runtime->clock().host() < notesUntil;
    if (capture_.pendingFinishes() <= 0 && !notes) {
        if (completion) completion();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    platform_.runtime->main().postAfter(kFinishPoll, [this, alive, completion, notesUntil] {
        // If the controller is destroyed during the wait, the completion still runs, so the caller
        // is not left waiting for it.
        if (alive.lock())
            waitForFinishes(completion, notesUntil);
        else if (completion)
            completion();
    });
}

// The funnel

void MeetingNotesController::send(const MeetingEvent& event) {
    // Read again for each event, because the person can answer the system's microphone question at
    // any time. Only an undecided permission holds a meeting back here; a refused one does not.
    machine_.awaitingPermission =
        configuration_.holdForMicrophonePermission && platform_.permissions &&
        platform_.permissions->status(Permission::microphone) == PermissionStatus::notDetermined;
    // Effects run in the order the machine gives them, and the steps after the loop read the state
    // they leave. A failure noticed while an effect runs should be posted, as startCapture() does,
    // so that its event does not enter the machine in the middle of this loop.
    for (auto& effect : machine_.handle(event, now())) apply(effect);
    capture_.followAudioService(deviceWatch_.audioServiceRunning(), machine_.phase().serviceLostAt.has_value());
    scheduleDeadline();
    refreshPill();
    reportActiveMeeting();
    followSleepDelay();
}

// Sleep waits while a meeting records or finishes: a sleep then ends the
// meeting and its record is written before the machine goes down.
void MeetingNotesController::followSleepDelay() {
    if (!capture_.running() && capture_.pendingFinishes() <= 0) {
        sleepDelay_.reset();
        sleepDelayed_ = false;
    } else if (!sleepDelayed_ && platform_.power) {
        // sleepDelayed_ is kept apart from the handle, so that one delay is requested for each
        // stretch of recording and finishing, whatever delaySleep() returns. Dropping the handle
        // above lets the machine sleep again.
        sleepDelay_ = platform_.power->delaySleep();
        sleepDelayed_ = true;
    }
}

void MeetingNotesController::apply(const MeetingEffect& effect) {
    using K = MeetingEffect::Kind;
    switch (effect.kind) {
    case K::showPrompt:
        // A new prompt replaces the question about the previous meeting, which is thereby kept.
        // The card is closed by the onAskEnded callback set in wireUnits().
        if (mistakeCard_.isOpen()) ended_.setDiscardAsk(std::nullopt);
        panel_.endEnding();
        cards_.showPrompt(effect.prompt);
        break;
    case K::showOtherCall:
        if (effect.app) cards_.showOtherCall(*effect.app, otherCallLeftOut());
        break;
    case K::startCapture:
        if (mistakeCard_.isOpen()) ended_.setDiscardAsk(std::nullopt);
        panel_.endEnding();
        startCapture(effect.meeting, effect.microphoneUIDs);
        break;
    case K::followMicrophone:
        // The effect names its meeting, and is ignored if the capture is no longer recording that
        // one.
        if (capture_.records(effect.meetingID)) capture_.followMicrophones(effect.microphoneUIDs, devices_);
        break;
    case K::endCapture:
        endCapture(effect.meetingID, effect.reason, effect.discard, effect.endedAt);
        break;
    case K::permissionNeeded:
        if (onPermissionNeeded) onPermissionNeeded(effect.app);
        break;
    case K::heldCallEnded:
        if (effect.app && onHeldCallEnded) onHeldCallEnded(*effect.app);
        break;
    case K::hidePrompt:
        cards_.hidePrompt();
        break;
    case K::hideOtherCall:
        cards_.hideOtherCall();
        break;
    }
}

// True only while a running meeting that belongs to an application records that application's
// sound alone. A meeting started without an application has none to limit itself to, so the answer
// is false even with the app setting.
bool MeetingNotesController::otherCallLeftOut() const {
    return capture_.meetingAudio(devices_) == MeetingAudio::app && capture_.running() &&
           capture_.meeting().app;
}

// At most one timer exists: the old one is cancelled and the machine is asked for its next
// deadline after every event. A deadline that has passed gives no negative delay: with a deadline
// of 100 and a time of 100.5, the delay is 0 and the tick comes at once.
void MeetingNotesController::scheduleDeadline() {
    deadlineTimer_.cancel();
    deadlineTimer_ = TimerHandle();
    auto deadline = machine_.nextDeadline();
    if (!deadline) return;
    double delay = std::max(0.0, *deadline - now());
    deadlineTimer_ = platform_.runtime->main().postAfter(
        delay, guarded([this] { send(MeetingEvent::tick()); }));
}

void MeetingNotesController::startManually() { send(MeetingEvent::startManually()); }
void MeetingNotesController::startHeld(const std::string& bundleID) {
    send(MeetingEvent::startHeld(bundleID));
}
void MeetingNotesController::endMeeting() { send(MeetingEvent::endMeeting()); }

// For a command that means one particular meeting. If that meeting is over and another has begun,
// the ids differ and the new meeting goes on.
void MeetingNotesController::endMeeting(const std::string& ifCurrent) {
    auto& phase = machine_.phase();
    if (phase.kind == MeetingSessionMachine::Phase::Kind::active && phase.meeting.id == ifCurrent)
        send(MeetingEvent::endMeeting());
}

// The capture's life

void MeetingNotesController::startCapture(const Meeting& meeting,
                                          const std::vector<std::string>& microphoneUIDs) {
    pill_.newMeeting();
    panel_.meetingStarted();
    asks_.clear();
    // A failed start is posted instead of reported directly, because this runs inside send() while
    // effects are still being applied. The reason and the refusal are copied now, as a later start
    // could change what the capture answers.
    if (!capture_.start(meeting, microphoneUIDs, devices_, onLivePCM))
        platform_.runtime->main().post(guarded([this, id = meeting.id, why = capture_.notRecorded(),
                                                refused = capture_.refusedByTheFolder()] {
            if (onNotRecorded) onNotRecorded(why);
            recordingFailed(id, refused);
        }));
}

void MeetingNotesController::recordingFailed(const std::string& meetingID, bool refusedByTheFolder) {
    // The event goes first, because waitsToRecord() below has to see the state the failure leaves
    // behind.
    send(MeetingEvent::captureFailed(meetingID));
    // A folder without room or write access is waited for; a failure of
    // another kind holds its call until the call ends. A start the folder
    // refused is waited for even if room has come since: its call would
    // otherwise be held until it ends.
    if (machine_.waitsToRecord() && (refusedByTheFolder || !capture_.roomToRecord())) watchStorage();
}

// Keeps one timer at a time and looks again every kStoragePoll seconds. It ends by itself on
// shutdown, when the machine no longer waits, or once there is room and recordingPossible is sent.
void MeetingNotesController::watchStorage() {
    if (storageTimer_.valid() && !storageTimer_.isCancelled()) return;
    storageTimer_ = platform_.runtime->main().postAfter(kStoragePoll, guarded([this] {
        // Cleared first: the check at the top of watchStorage() would otherwise take this timer
        // for one still running, and the next look would not be scheduled.
        storageTimer_ = TimerHandle();
        if (gate_.shutDown || !machine_.waitsToRecord()) return;
        if (capture_.roomToRecord())
            send(MeetingEvent::recordingPossible());
        else
            watchStorage();
    }));
}

// Stops the capture at once, hands the panel what it needs to show the ending, and leaves the
// writing of the record to capture_.finish(), whose callback comes when it is done. The effect may
// name a meeting that is no longer recorded; then nothing happens.
void MeetingNotesController::endCapture(const std::string& meetingID, MeetingEndReason reason,
                                        bool discard, std::optional<double> endedAt) {
    if (!capture_.records(meetingID)) return;
    auto stopped = capture_.stop();
    const Meeting meeting = stopped.recording->meeting();
    const fs::path directory = stopped.recording->directory();
    const CaptureStatus& status = stopped.status;
    // A meeting that went with the sound server ended then; a meeting's
    // length, for the question, runs to now.
    const double t = endedAt.value_or(now());

    bool ask = false;
    ended_.stopped(meeting, directory, discard);
    if (!discard) {
        double speech = status.microphone.speechSeconds + status.system.speechSeconds;
        // Either limit is enough. A 45 second meeting is short however much was said, and a ten
        // minute one with 2 seconds of microphone speech and 1 of system speech is short too, as 3
        // is below 5. Ninety seconds with 7 seconds of speech is not, and no question follows.
        bool isShort = now() - meeting.startedAt < kShortMeeting || speech < kShortSpeech;
        // No question is asked while another is open, nor after an end reason outside
        // askedAfter().
        ask = !ended_.discardAsk() && StartedByMistake::askedAfter().count(reason) && isShort;
    }
    // The notes editor and the Ask field join with the live panel.
    std::optional<EndedMeeting> ended;
    // A discarded meeting, or one whose clock never began, has no ending to show. The panel is
    // still told below, with an empty value, so that it leaves its live state.
    if (!discard && stopped.clock) {
        EndedMeeting& e = ended.emplace();
        e.meetingID = meetingID;
        if (meeting.app) e.appName = meeting.app->name;
        e.clock = *stopped.clock;
        e.clock.endedAt = t;
        if (liveFeed_)
            for (auto& line : liveFeed_->lines)
                if (!line.partial) e.lines.push_back(line);
        if (auto it = pauses_.find(meetingID); it != pauses_.end()) e.pauses = it->second;
        e.since = now();
    }
    // Dropped only now, after its lines were copied into the ending above.
    liveFeed_.reset();
    panel_.meetingEnded(std::move(ended));
    asks_.dropField(meetingID);

    capture_.finish(std::move(stopped.recording), reason, discard, endedAt,
                    [this](const MeetingManifest& manifest, const fs::path& at) {
                        ended_.finished(manifest, at);
                        // The record is written outside send(), so the sleep delay has to be
                        // checked here as well; otherwise it would be held until the next event.
                        followSleepDelay();
                    });
    // The question goes up last, after the panel has taken over the ended meeting. The refresh at
    // the end of send() then draws the screen with the card open.
    if (ask) {
        mistakeCard_.ask(meetingID, configuration_.policy);
        ended_.setDiscardAsk(meetingID);
    }
}

// For the running meeting the discard is committed first and the machine told after, so a failed
// commit changes nothing and the recording continues. A meeting that has already ended is left to
// ended_, which reports its own failures through onDiscardFailed.
void MeetingNotesController::discardMeeting(const std::string& meetingID) {
    if (capture_.records(meetingID)) {
        if (auto error = capture_.recording().commitDiscard()) {
            logError(kControllerLog, "discard failed: " + *error);
            if (onDiscardFailed) onDiscardFailed(*error);
            return; // the meeting goes on recording
        }
        send(MeetingEvent::discardMeeting());
        return;
    }
    (void)ended_.discard(meetingID);
}

// The pill and the report

void MeetingNotesController::refreshPill() {
    // Draws everything again from the machine, the capture and the live text, so callers change
    // state first and then call this. Both conditions are needed: after a start that failed, the
    // machine can still be in its active phase with no capture running, until the posted failure
    // arrives.
    auto& phase = machine_.phase();
    if (phase.kind != MeetingSessionMachine::Phase::Kind::active || !capture_.running()) {
        pill_.clear();
        screen_->hidePill();
        screen_->showWithoutMeeting();
        panel_.showWithoutMeeting(ended_.discardAsk().has_value(), mistakeCard_.isOpen());
        return;
    }
    const Meeting& m = phase.meeting;
    const CaptureStatus& s = capture_.status();
    auto health = pill_.report(s, capture_.recording());

    // A question about an earlier meeting ends once another is being recorded; one about the
    // running meeting stays.
    if (ended_.discardAsk() && *ended_.discardAsk() != m.id) ended_.setDiscardAsk(std::nullopt);

    PillFacts facts;
    facts.finishing = phase.releasedAt.has_value();
    facts.clock = capture_.clock();
    facts.discardAsked = ended_.discardAsk().has_value();
    // This points into liveFeed_ and copies nothing, so the feed must stay as it is until the
    // state below has been built.
    if (liveFeed_ && liveFeed_->meetingID == m.id) facts.live = &*liveFeed_;
    if (auto it = pauses_.find(m.id); it != pauses_.end()) facts.pauses = it->second;
    facts.builtInMicrophoneSuggestionUsed = capture_.builtInMicrophoneSuggestionUsed();
    PillState state = PillPresentation::state(m, s, health, facts);

    // Either the panel or the pill is on screen, and the branch taken hides the other.
    if (!panel_.wanted()) {
        panel_.hide(true);
        pill_.showPill(state, panel_.isShown());
    } else {
        auto problem = HealthProblem::from(health);
        // The panel fades only in a quiet, healthy, active meeting. Any health problem keeps it
        // fully visible, however long the quiet has lasted.
        bool faded = state.phase == PillState::Phase::active && !problem &&
                     state.quietFor >= PillState::fadeAfter;
        panel_.showMeeting(state.panel(), faded);
        pill_.hidePill();
    }
    pill_.followHealth(state, health);
}

void MeetingNotesController::reportActiveMeeting() {
    std::optional<std::pair<Meeting, bool>> current;
    auto& phase = machine_.phase();
    if (phase.kind == MeetingSessionMachine::Phase::Kind::active)
        current = std::make_pair(phase.meeting, capture_.paused());
    pill_.reportActiveMeeting(current);
}

void MeetingNotesController::setPaused(bool paused) {
    auto& phase = machine_.phase();
    // A meeting that is already finishing can no longer be paused or resumed.
    if (phase.kind == MeetingSessionMachine::Phase::Kind::active && phase.releasedAt) return;
    // Read once, so that the capture's pause and the mark in the live text carry the same moment.
    const double t = now();
    const std::string meetingID = capture_.running() ? capture_.meeting().id : std::string();
    if (!capture_.setPaused(paused, t)) return;
    if (paused) {
        std::optional<std::string> afterLineID;
        if (liveFeed_) {
            // The mark is tied to the last finished line, so unfinished ones go first. With lines
            // a and b finished and c partial, c is removed and the mark follows b; with no
            // finished line it has no line id and stands before the text. Resuming adds no mark.
            std::erase_if(liveFeed_->lines, [](const LiveLine& l) { return l.partial; });
            if (!liveFeed_->lines.empty()) afterLineID = liveFeed_->lines.back().id;
        }
        pauses_[meetingID].push_back({afterLineID, capture_.clock()->elapsed(t)});
    }
    refreshPill();
    reportActiveMeeting();
}

// Commands that feed the state directly

void MeetingNotesController::setLive(bool enabled) {
    capture_.setLive(enabled);
}

void MeetingNotesController::setLiveText(const std::string& meetingID,
                                         const std::vector<LiveLine>& lines,
                                         const LiveTextStatus& status, bool hint) {
    // Text that arrives after its meeting has ended is dropped, so it cannot bring back a feed
    // that endCapture() cleared.
    if (!capture_.records(meetingID)) return;
    std::set<std::string> known;
    if (liveFeed_)
        for (auto& line : liveFeed_->lines) known.insert(line.id);
    // Finished lines whose ids were not in the previous feed. If a and b were there and a, b, c
    // and a partial d arrive, only c is fresh. The pointers lead into the caller's list, so
    // replacing liveFeed_ below leaves them valid.
    std::vector<const LiveLine*> fresh;
    for (auto& line : lines)
        if (!line.partial && !known.count(line.id)) fresh.push_back(&line);
    if (liveFeed_ && liveFeed_->lines == lines && liveFeed_->status == status &&
        liveFeed_->hint == hint)
        return;
    liveFeed_ = LiveFeed{meetingID, lines, status, hint};
    panel_.linesArrived(meetingID, lines, fresh);
    refreshPill();
}

void MeetingNotesController::placePill(PillPlacement::Edge edge, double along,
                                       std::optional<HelperCommand::Rect> display) {
    std::optional<Rect> converted;
    if (display) {
        double height = 0;
        if (platform_.screens) {
            auto screens = platform_.screens->screens();
            // The first screen's frame: its bottom-left corner is the global origin.
            if (!screens.empty()) height = screens.front().frame.height;
        }
        // Turns a rectangle measured from the top down into one measured from the bottom up. On a
        // first screen 900 high, a display at y 100 with height 300 ends at 400 from the top, so
        // its lower edge is at 500.
        converted = Rect{display->x, height - (display->y + display->height), display->width,
                         display->height};
    }
    if (!screen_->placePill(edge, along, converted)) return;
    relayout();
}

// What the tooltip and panel last showed is forgotten first, so the refresh places them again even
// though their content is the same.
void MeetingNotesController::relayout() {
    pill_.forgetTooltip();
    panel_.forgetShown();
    refreshPill();
    redrawCards();
}

void MeetingNotesController::setPageInFront(bool front) {
    if (panel_.setPageInFront(front)) refreshPill();
}

void MeetingNotesController::setNotes(const std::string& meetingID, int64_t rev, const std::string& text) {
    screen_->receiveNotes(meetingID, rev, text);
}

void MeetingNotesController::notesOutcome(const std::string& meetingID, NotesOutcome outcome) {
    if (panel_.notesOutcome(meetingID, outcome)) refreshPill();
}

void MeetingNotesController::setDevices(const DevicePreferences& preferences) {
    // Equal preferences stop here. The choose methods below rely on knowing this and do their own
    // work for a choice that matches the preference.
    if (preferences == devices_) return;
    // Stored before the calls below, which read devices_.
    devices_ = preferences;
    reselectMicrophone();
    capture_.applyMeetingAudio(devices_);
    refreshPill();
}

void MeetingNotesController::reselectMicrophone() { capture_.reselectMicrophone(devices_); }

DeviceMenu MeetingNotesController::deviceMenu() const {
    DevicePreferences shown = devices_;
    // Shows the meeting's actual audio mode, which can differ from the stored preference.
    shown.meetingAudio = capture_.meetingAudio(devices_);
    std::optional<std::string> inUse;
    if (auto& selection = capture_.status().microphoneSelection) inUse = selection->uid;
    std::optional<MeetingApp> app;
    if (capture_.running()) app = capture_.meeting().app;
    return DeviceMenu(deviceWatch_.inputs(), shown, inUse, capture_.meetingMicrophones(), app);
}

void MeetingNotesController::chooseMicrophone(const std::optional<std::string>& uid) {
    // The meeting's own pick is forgotten before the microphone is selected again, or it would
    // still take precedence over the row just chosen.
    capture_.forgetMicrophoneChoice();
    DevicePreferences p{uid, devices_.meetingAudio};
    // A row equal to the preference changes none, but ends the meeting's own pick.
    if (p == devices_)
        reselectMicrophone();
    else
        setDevices(p);
    if (onDevicesChange) onDevicesChange(p);
}

void MeetingNotesController::chooseMeetingAudio(MeetingAudio audio) {
    capture_.forgetMeetingAudioChoice();
    DevicePreferences p{devices_.microphoneUID, audio};
    setDevices(p);
    if (onDevicesChange) onDevicesChange(p);
    // Told directly as well, because setDevices() returns early when the chosen mode equals the
    // preference, and the running recording may have been using another.
    if (capture_.running()) capture_.recording().setMeetingAudio(audio);
    refreshPill();
}

void MeetingNotesController::setAskAnswer(const AskReply& reply) { asks_.setAnswer(reply); }

void MeetingNotesController::setAskAdded(const std::string& meetingID, const std::string& requestID, bool ok) {
    asks_.setAdded(meetingID, requestID, ok);
}

// The words are shared by all the drawing code, so everything that already shows text is drawn
// again. Identical words change nothing and cause no redraw.
void MeetingNotesController::setCopy(const std::map<std::string, std::string>& words) {
    if (words == Copy::table()) return;
    Copy::use(words);
    pill_.forgetTooltip();
    redrawCards();
    panel_.redrawNext();
    refreshPill();
    // The meeting itself has not changed, so the last report is forgotten to let the same meeting
    // be reported again after the words have changed.
    pill_.forgetReportedMeeting();
    reportActiveMeeting();
}

void MeetingNotesController::redrawCards() {
    auto& phase = machine_.phase();
    // Goes to apply() and not through send(): the prompt is drawn again while the machine's phase
    // and deadline stay as they were.
    if (phase.kind == MeetingSessionMachine::Phase::Kind::prompting)
        apply(MeetingEffect::showPrompt(phase.prompt));
    pill_.redrawHint();
    panel_.redrawAudioCheck();
    cards_.redrawOtherCall(otherCallLeftOut());
    mistakeCard_.redraw();
}

void MeetingNotesController::setAppearance(bool dark) { screen_->setAppearance(dark); }

void MeetingNotesController::setEndingNotice(bool enabled) { panel_.setEndingNotice(enabled); }

} // namespace zelto
