// The one coordinator of meetings. It owns the detector, the session machine
// and the running recording; every input becomes one MeetingEvent and goes
// through send(), whose effects it executes in order. The capture session,
// the pill, the prompt cards, the mistaken-start card, the applications'
// settings, the ended meetings, the live panel, Ask and the device watch are
// units of their own that report back through callbacks; the controller
// decides what follows. Lives on the main thread; every callback it
// installs holds it weakly.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture/capture_health.h"
#include "capture/meeting_capture.h"
#include "controller/ask_coordinator.h"
#include "controller/capture_session.h"
#include "controller/device_watch.h"
#include "controller/ended_meetings.h"
#include "controller/live_panel_coordinator.h"
#include "controller/meeting_app_choices.h"
#include "controller/meeting_recording.h"
#include "controller/meeting_screen.h"
#include "controller/mistaken_start_card.h"
#include "controller/pill_presentation.h"
#include "controller/prompt_cards.h"
#include "controller/weakly.h"
#include "detection/meeting.h"
#include "detection/meeting_app.h"
#include "detection/meeting_app_catalog.h"
#include "detection/meeting_app_row.h"
#include "detection/meeting_detector.h"
#include "detection/meeting_session_machine.h"
#include "detection/started_by_mistake.h"
#include "platform/stage_manager_strip.h"
#include "platform/stage_manager_watch.h"
#include "protocol/ask_reply.h"
#include "protocol/helper_command.h"
#include "protocol/live_meeting.h"
#include "protocol/live_source.h"
#include "protocol/pill_placement.h"
#include "records/discard_ledger.h"
#include "records/manifest.h"
#include "runtime/runtime.h"
#include "ui/model/meeting_clock.h"
#include "ui/model/meeting_panel.h"

namespace zelto {

class UserDefaults;
struct Platform;

// When the meeting detector may run.
struct DetectionGate {
    bool started = false;
    bool settled = false;
    bool enabled = false;
    bool open = false;
    // Shut down: it never opens again.
    bool shutDown = false;
    bool operator==(const DetectionGate&) const = default;
};

class MeetingNotesController {
public:
    struct Configuration {
        MeetingPolicy policy;
        MeetingDetector::Configuration detector;
        CaptureConfiguration capture;
        std::filesystem::path storageRoot;
        DiscardLedger discardLedger;
        std::shared_ptr<UserDefaults> defaults;
        bool holdForMicrophonePermission = false;
        std::optional<double> appSettingsWait;
        bool meetingsEnabled = true;
        // False: the meetings on disk are left as they are at the start (a
        // helper without the data folder's lock, whose meetings may be
        // another helper's).
        bool recoverMeetings = true;
        // The strip watch the controller follows; none: it keeps clear of no strip.
        std::shared_ptr<StageManagerWatch> stageManager;
        // Where pasted Ask images are copied; emptied of old copies at start.
        std::filesystem::path pasteFolder;

        // dataDirectory absent: the platform's data folder.
        explicit Configuration(std::optional<std::filesystem::path> dataDirectory);
    };

    // What the controller records with and draws on. Without a recording
    // factory it records with the meeting capture; a screen left empty
    // shows nothing.
    struct Seams {
        MeetingRecording::Make makeRecording;
        std::shared_ptr<MeetingScreen> screen;
        // Ids of new meetings; upper-case UUIDs when empty.
        std::function<std::string()> makeMeetingID;
        // Ids of Ask requests; lower-case UUIDs when empty.
        std::function<std::string()> makeRequestID;
    };

    MeetingNotesController(Configuration configuration, Platform& platform, Seams seams = {});
    ~MeetingNotesController();
    MeetingNotesController(const MeetingNotesController&) = delete;
    MeetingNotesController& operator=(const MeetingNotesController&) = delete;

    void start();
    // `completion` runs once on the main queue when no capture finishes any more.
    void shutdown(std::function<void()> completion);

    // Commands of the parent.
    void startManually();
    void endMeeting();
    void endMeeting(const std::string& ifCurrent);
    void startHeld(const std::string& bundleID);
    void setAppSettings(const std::map<std::string, MeetingAppSetting>& settings);
    void addApp(const std::filesystem::path& at);
    void setLive(bool enabled);
    void setLiveText(const std::string& meetingID, const std::vector<LiveLine>& lines,
                     const LiveTextStatus& status, bool hint);
    void setPageInFront(bool front);
    void placePill(PillPlacement::Edge edge, double along,
                   std::optional<HelperCommand::Rect> display);
    void setNotes(const std::string& meetingID, int64_t rev, const std::string& text);
    void notesOutcome(const std::string& meetingID, NotesOutcome outcome);
    void setDevices(const DevicePreferences& preferences);
    void setAskAnswer(const AskReply& reply);
    void setAskAdded(const std::string& meetingID, const std::string& requestID, bool ok);
    const std::map<std::string, PanelAsk>& asks() const { return asks_.asks(); }
    void setCopy(const std::map<std::string, std::string>& words);
    void setAppearance(bool dark);
    void setMeetingsEnabled(bool enabled);
    void setEndingNotice(bool enabled);
    void setPaused(bool paused);

    // A setting chosen in the helper for an application.
    void choose(MeetingAppSetting setting, const std::string& bundleID);
    // Discards a meeting: the running one, or the one that ended last.
    void discardMeeting(const std::string& meetingID);

    const Configuration& configuration() const { return configuration_; }
    const MeetingSessionMachine::Phase& phase() const { return machine_.phase(); }
    const std::optional<CaptureReport>& report() const { return pill_.lastReport(); }
    const DetectionGate& detectionGate() const { return gate_; }
    const std::optional<StartedByMistakeQuestion>& mistake() const { return mistakeCard_.question(); }
    const std::optional<std::string>& discardAsk() const { return ended_.discardAsk(); }
    const std::optional<EndedMeeting>& ended() const { return panel_.ended(); }
    bool panelOpen() const { return panel_.isOpen(); }
    int pendingFinishes() const { return capture_.pendingFinishes(); }
    const std::map<std::string, MeetingAppSetting>& unconfirmed() const { return apps_.unconfirmed(); }
    const std::map<std::string, std::vector<PauseMark>>& pauses() const { return pauses_; }
    // The settings the helper works with: the machine's, with its own choices on top.
    MeetingAppSettings effectiveSettings() const { return apps_.effective(); }

    // Callbacks (main thread, except onLivePCM).
    std::function<void(const MeetingManifest&, const std::filesystem::path&)> onMeetingFinished;
    std::function<void(const std::string&)> onDiscardFailed;
    // A meeting that started could not be recorded: why, for the person.
    std::function<void(const std::string&)> onNotRecorded;
    std::function<void(std::optional<PanelTab>)> onOpenZelto;
    std::function<void()> onEndingClosed;
    std::function<void(const std::string&, const std::string&, const std::string&,
                       const std::vector<std::string>&)>
        onAsk;
    std::function<void(const std::string&, const std::string&)> onAskAddToNotes;
    std::function<void(const std::string&)> onAskOpen;
    std::function<void()> onOpenSettings;
    std::function<void(const std::string&, const std::string&)> onAddToNotes;
    std::function<void(const std::string&, int64_t, const std::string&)> onNotesEdit;
    std::function<void(const DevicePreferences&)> onDevicesChange;
    std::function<void(const std::string&, bool)> onUseAfterMeeting;
    std::function<void(const std::string&)> onUseLiveText;
    std::function<void(const std::string&)> onDismissLanguageHint;
    std::function<void(const std::vector<InputDevice>&)> onInputsChange;
    std::function<void(const std::optional<MeetingApp>&)> onPermissionNeeded;
    std::function<void(const MeetingApp&)> onHeldCallEnded;
    std::function<void(const std::string&, LiveSource, double, const std::vector<uint8_t>&)> onLivePCM;
    std::function<void(const std::optional<ActiveMeeting>&, bool)> onActiveMeetingChange;
    std::function<void(const std::optional<CaptureReport>&)> onReportChange;
    std::function<void(const std::string&, MeetingAppSetting)> onAppSettingChange;
    std::function<void(const std::vector<MeetingAppRow>&)> onAppsChange;

private:
    double now() const;
    // Wraps `fn` so that it does nothing once the controller is gone.
    template <class F>
    auto guarded(F fn) {
        return weakly(alive_, std::move(fn));
    }
    // Hands what `callback` is set to at the time of the call.
    template <class... Args>
    std::function<void(Args...)> relay(std::function<void(Args...)>& callback) {
        return [&callback](Args... args) {
            if (callback) callback(args...);
        };
    }
    // What the units report, and ask of the controller.
    void wireUnits();
    // The steps of start().
    void prepareStorage();
    void installActions();
    void openGate();
    void observePower();

    // Start-up, gate and settings.
    void runGateRule();
    void followStrip(bool enabled);
    // Until the captures have finished and the typing in the notes has gone
    // out, or `notesUntil` (host time) has passed.
    void waitForFinishes(std::function<void()> completion, double notesUntil);
    void followSleepDelay();

    // The funnel.
    void send(const MeetingEvent& event);
    void apply(const MeetingEffect& effect);
    void scheduleDeadline();
    // The meeting records its own application's sound only.
    bool otherCallLeftOut() const;

    // Capture lifecycle.
    void startCapture(const Meeting& meeting, const std::vector<std::string>& microphoneUIDs);
    // The meeting could not be recorded, or no longer: that attempt ends.
    void recordingFailed(const std::string& meetingID, bool refusedByTheFolder);
    // Looks at the data folder until a meeting can be recorded there again.
    void watchStorage();
    void endCapture(const std::string& meetingID, MeetingEndReason reason, bool discard,
                    std::optional<double> endedAt = std::nullopt);

    // Pill and report.
    void refreshPill();
    void reportActiveMeeting();
    void reselectMicrophone();
    void redrawCards();
    // The pill moved: everything beside it is laid out again.
    void relayout();

    // The device menu, and what a choice in it changes.
    DeviceMenu deviceMenu() const;
    void chooseMicrophone(const std::optional<std::string>& uid);
    void chooseMeetingAudio(MeetingAudio audio);

    Configuration configuration_;
    Platform& platform_;
    std::shared_ptr<MeetingScreen> screen_;
    CaptureSession capture_;
    PillPresentation pill_;
    MistakenStartCard mistakeCard_;
    LivePanelCoordinator panel_;
    AskCoordinator asks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    MeetingSessionMachine machine_;
    EndedMeetings ended_;
    PromptCards cards_;
    MeetingAppChoices apps_;
    std::shared_ptr<MeetingDetector> detector_;
    std::unique_ptr<StageManagerWatch::Follower> stripWatch_;
    bool stripWatching_ = false;
    DetectionGate gate_;

    std::map<std::string, std::vector<PauseMark>> pauses_;
    DevicePreferences devices_;
    DeviceWatch deviceWatch_;
    std::optional<LiveFeed> liveFeed_;
    TimerHandle deadlineTimer_;
    TimerHandle storageTimer_;
    std::vector<int> observers_;
    // Held while a meeting records or finishes (followSleepDelay).
    std::shared_ptr<void> sleepDelay_;
    bool sleepDelayed_ = false;
};

} // namespace zelto
