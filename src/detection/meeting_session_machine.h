// The session machine: the one place that decides, from audio activity, time
// and user actions, when to prompt, start, end, hold or offer another call.
// A pure value: handle(event, now) returns the effects for its owner to
// execute in order; it reads no clock and starts no timer. The owner keeps
// one timer armed for nextDeadline() and sends `tick` when it fires.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "detection/activity_diff.h"
#include "detection/meeting.h"
#include "detection/meeting_app.h"
#include "detection/meeting_app_catalog.h"
#include "support/raw_enum.h"

namespace zelto {

// Times are seconds since a fixed epoch; durations are seconds.
struct MeetingPolicy {
    double countdown = 5;        // prompt for an `always` app until notes start by themselves
    double grace = 5;            // how long an app may be off audio before its call counts as ended
    double askFor = 15;          // life of a question (and of the started-by-mistake question)
    double askResumesWith = 5;   // least time left when the user stops holding
    double otherCallFor = 10;    // life of the offer to switch to another call
    double ambiguityWindow = 300; // suppressions and the slept meeting outlive their release this long
    bool autoStart = true;       // an `always` prompt counts down to a start
    // How long after the sound server's return a meeting's app may take the
    // microphone again and still be the same meeting.
    double audioServiceReturn = 30;
    // How long a meeting waits for a sound server that went away.
    double audioServiceGone = 60;
    // How late the server's return may be seen: a return seen this much past
    // `audioServiceGone` may still be within it.
    double audioServiceSeenWithin = 2;
    bool operator==(const MeetingPolicy&) const = default;
};

struct MeetingPrompt {
    MeetingApp app;
    std::optional<double> autoStartAt;               // a countdown
    std::optional<std::string> continuableMeetingID; // a meeting cut by sleep, same app
    bool asksAboutApp = false;                       // a question about an app not set to `always`
    std::optional<double> expiresAt;                 // a question's end
    bool operator==(const MeetingPrompt&) const = default;
};

struct MeetingEvent {
    enum class Kind {
        detector,
        holdPrompt,
        appSettings,
        startHeld,
        holdOtherCall,
        captureFailed,
        meetings,
        tick,
        startNow,
        continuePrevious,
        notNow,
        startManually,
        endMeeting,
        startNewMeeting,
        switchToOtherCall,
        dismissOtherCall,
        discardMeeting,
        willSleep,
        didWake,
        quit,
        audioService,
        recordingPossible
    };
    Kind kind = Kind::tick;
    DetectorEvent detectorEvent; // detector
    bool flag = false;           // holdPrompt, holdOtherCall: held; meetings: enabled;
                                 // audioService: running
    MeetingAppSettings settings; // appSettings
    std::string id;              // startHeld: bundle id; captureFailed: meeting id

    static MeetingEvent detector(DetectorEvent event) {
        auto e = of(Kind::detector);
        e.detectorEvent = std::move(event);
        return e;
    }
    static MeetingEvent holdPrompt(bool held) { return withFlag(Kind::holdPrompt, held); }
    static MeetingEvent appSettings(MeetingAppSettings settings) {
        auto e = of(Kind::appSettings);
        e.settings = std::move(settings);
        return e;
    }
    static MeetingEvent startHeld(std::string bundleID) {
        return withID(Kind::startHeld, std::move(bundleID));
    }
    static MeetingEvent holdOtherCall(bool held) { return withFlag(Kind::holdOtherCall, held); }
    static MeetingEvent captureFailed(std::string meetingID) {
        return withID(Kind::captureFailed, std::move(meetingID));
    }
    static MeetingEvent meetings(bool enabled) { return withFlag(Kind::meetings, enabled); }
    static MeetingEvent tick() { return of(Kind::tick); }
    static MeetingEvent startNow() { return of(Kind::startNow); }
    static MeetingEvent continuePrevious() { return of(Kind::continuePrevious); }
    static MeetingEvent notNow() { return of(Kind::notNow); }
    static MeetingEvent startManually() { return of(Kind::startManually); }
    static MeetingEvent endMeeting() { return of(Kind::endMeeting); }
    static MeetingEvent startNewMeeting() { return of(Kind::startNewMeeting); }
    static MeetingEvent switchToOtherCall() { return of(Kind::switchToOtherCall); }
    static MeetingEvent dismissOtherCall() { return of(Kind::dismissOtherCall); }
    static MeetingEvent discardMeeting() { return of(Kind::discardMeeting); }
    static MeetingEvent willSleep() { return of(Kind::willSleep); }
    static MeetingEvent didWake() { return of(Kind::didWake); }
    static MeetingEvent quit() { return of(Kind::quit); }
    // The audio service (the sound server) went away (false) or came back.
    static MeetingEvent audioService(bool running) { return withFlag(Kind::audioService, running); }
    // A meeting can be recorded again (the data folder has room and can be
    // written) after recordings failed.
    static MeetingEvent recordingPossible() { return of(Kind::recordingPossible); }
    bool operator==(const MeetingEvent&) const = default;

private:
    static MeetingEvent of(Kind kind) {
        MeetingEvent e;
        e.kind = kind;
        return e;
    }
    static MeetingEvent withFlag(Kind kind, bool flag) {
        auto e = of(kind);
        e.flag = flag;
        return e;
    }
    static MeetingEvent withID(Kind kind, std::string id) {
        auto e = of(kind);
        e.id = std::move(id);
        return e;
    }
};

struct MeetingEffect {
    enum class Kind {
        showPrompt,
        showOtherCall,
        startCapture,
        followMicrophone,
        endCapture,
        permissionNeeded,
        heldCallEnded,
        hidePrompt,
        hideOtherCall
    };
    Kind kind = Kind::hidePrompt;
    MeetingPrompt prompt;                    // showPrompt
    std::optional<MeetingApp> app;           // showOtherCall, permissionNeeded (may be absent), heldCallEnded
    Meeting meeting;                         // startCapture
    std::vector<std::string> microphoneUIDs; // startCapture, followMicrophone
    std::string meetingID;                   // followMicrophone, endCapture
    MeetingEndReason reason = MeetingEndReason::meetingAppReleasedMicrophone; // endCapture
    bool discard = false;                    // endCapture
    std::optional<double> endedAt;           // endCapture: when it ended, if before now

    static MeetingEffect showPrompt(MeetingPrompt prompt);
    static MeetingEffect showOtherCall(MeetingApp app);
    static MeetingEffect startCapture(Meeting meeting, std::vector<std::string> microphoneUIDs);
    static MeetingEffect followMicrophone(std::string meetingID,
                                          std::vector<std::string> microphoneUIDs);
    static MeetingEffect endCapture(std::string meetingID, MeetingEndReason reason, bool discard);
    static MeetingEffect permissionNeeded(std::optional<MeetingApp> app);
    static MeetingEffect heldCallEnded(MeetingApp app);
    static MeetingEffect hidePrompt() { return of(Kind::hidePrompt); }
    static MeetingEffect hideOtherCall() { return of(Kind::hideOtherCall); }
    bool operator==(const MeetingEffect&) const = default;

private:
    static MeetingEffect of(Kind kind) {
        MeetingEffect e;
        e.kind = kind;
        return e;
    }
};

class MeetingSessionMachine {
public:
    struct Phase {
        enum class Kind { idle, prompting, active };
        Kind kind = Kind::idle;
        MeetingPrompt prompt;              // prompting
        Meeting meeting;                   // active
        std::optional<double> releasedAt;  // active: when its app left audio
        // active: the sound server went while this app's meeting ran; the
        // meeting ends, if it does, when the server first went.
        std::optional<double> serviceLostAt;
        // active: the meeting waits for the server, and then for its app,
        // since the server's current absence began; an app that had left
        // audio before the loss keeps its grace and does not wait.
        std::optional<double> serviceGoneAt;
        std::optional<double> serviceBackAt; // when the server was seen back

        static Phase idle() { return {}; }
        static Phase prompting(MeetingPrompt prompt) {
            Phase p;
            p.kind = Kind::prompting;
            p.prompt = std::move(prompt);
            return p;
        }
        static Phase active(Meeting meeting, std::optional<double> releasedAt) {
            Phase p;
            p.kind = Kind::active;
            p.meeting = std::move(meeting);
            p.releasedAt = releasedAt;
            return p;
        }
        bool operator==(const Phase&) const = default;
    };

    struct Activity {
        MeetingApp app;
        std::vector<std::string> deviceUIDs; // as last reported while it recorded
        bool input = false;
        bool twoWay = false;                 // sticky for this record
        std::optional<double> since;         // when it first recorded
        std::optional<MeetingAppSetting> setting; // looked up when `since` was set
        bool askedAbout = false;             // the other-call offer was made
        bool operator==(const Activity&) const = default;
    };

    struct Suppression {
        std::optional<double> releasedAt; // absent while on audio
        bool askOnReturn = false;         // set by sleep
        // Its meeting could not be recorded: held only until recording can
        // work again, and its next call is any call.
        bool recordingFailed = false;
        bool operator==(const Suppression&) const = default;
    };

    struct OtherCall {
        MeetingApp app;
        std::optional<double> expiresAt;     // absent while held
        std::optional<double> heldRemaining;
        bool operator==(const OtherCall&) const = default;
    };

    struct SleptMeeting {
        std::string id;
        std::string bundleID;
        double at = 0; // when sleep ended it; the wake time after didWake
        bool operator==(const SleptMeeting&) const = default;
    };

    struct LastCall {
        Activity activity;
        double stoppedAt = 0;
        bool operator==(const LastCall&) const = default;
    };

    // One absence of the sound server. Absences are kept until
    // `audioServiceReturn` after the last return: apps they took off audio
    // come back as they were.
    struct Absence {
        double lostAt = 0;
        std::optional<double> backAt;
        bool operator==(const Absence&) const = default;
    };

    // makeID defaults to a new upper-case UUID per meeting.
    explicit MeetingSessionMachine(MeetingPolicy policy = {},
                                   std::function<std::string()> makeID = nullptr);

    std::vector<MeetingEffect> handle(const MeetingEvent& event, double now);
    // The earliest time a tick can change anything; absent when no timer is needed.
    std::optional<double> nextDeadline() const;

    const Phase& phase() const { return phase_; }
    const MeetingPolicy& policy() const { return policy_; }
    // Absent: the settings are not known yet (a new machine has empty ones).
    std::optional<MeetingAppSettings> appSettings = MeetingAppSettings{};
    // Set by the owner before each event: a start is then held.
    bool awaitingPermission = false;

    // The rest of the state, for inspection.
    const std::map<std::string, Activity>& active() const { return active_; }
    const std::map<std::string, Suppression>& suppressed() const { return suppressed_; }
    const std::set<std::string>& heldForPermission() const { return heldForPermission_; }
    const std::set<std::string>& askNext() const { return askNext_; }
    const std::optional<SleptMeeting>& sleptMeeting() const { return sleptMeeting_; }
    const std::map<std::string, LastCall>& lastCall() const { return lastCall_; }
    bool dormant() const { return dormant_; }
    // A call is held back because its recording failed.
    bool waitsToRecord() const;
    bool meetingsOff() const { return meetingsOff_; }
    std::optional<double> heldPromptRemaining() const { return heldPromptRemaining_; }
    const std::optional<OtherCall>& otherCall() const { return otherCall_; }
    const std::vector<Absence>& absences() const { return absences_; }

private:
    using Effects = std::vector<MeetingEffect>;

    bool qualifies(const Activity& activity) const;
    void expire(double now);
    void tick(double now, Effects& out);
    void start(const std::optional<MeetingApp>& app, const std::optional<std::string>& continuing,
               double now, Effects& out);
    void decline(const MeetingPrompt& prompt, Effects& out);
    void stopByUser(MeetingEndReason reason, bool discard, double now, Effects& out);
    void enterDormancy(MeetingEndReason reason, double now, Effects& out);
    void offerNextCandidate(double now, Effects& out);
    void meetingsOffNow(double now, Effects& out);
    void switchToOtherCall(double now, Effects& out);
    void sleep(double now, Effects& out);
    void wake(double now);
    void startManually(double now, Effects& out);
    void holdPrompt(bool held, double now);
    void holdOtherCall(bool held, double now);
    // Suppression after the user ends or leaves a meeting of `app`.
    void suppressAfterMeeting(const MeetingApp& app, std::optional<double> releasedAt, double now);

    void audio(const AudioActivity& activity, double now, Effects& out);
    void audioStopped(const MeetingApp& app, double now, Effects& out);
    void returned(const std::string& bundleID, double now);
    void askAboutOtherCall(const MeetingApp& app, const Meeting& meeting, double now, Effects& out);
    void resolveUnknownCalls(const MeetingAppSettings& settings, Effects& out);
    void hideOtherCall(Effects& out);
    void audioService(bool running, double now, Effects& out);
    // The meeting waited for the server longer than the bound: it ends.
    void serverAwayTooLong(double now, Effects& out);
    // Off audio since about one of the server's kept losses.
    bool leftWithTheServer(double stoppedAt) const;
    // Ends the active meeting (at the server's loss while it waits for it).
    MeetingEffect endActive(MeetingEndReason reason, bool discard) const;
    // Ends the active meeting whose app left audio.
    void endReleased(MeetingEndReason reason, Effects& out);

    Phase phase_;
    MeetingPolicy policy_;
    std::function<std::string()> makeID_;
    std::set<std::string> heldForPermission_;
    std::map<std::string, Activity> active_;
    std::map<std::string, Suppression> suppressed_;
    std::set<std::string> askNext_;
    std::optional<SleptMeeting> sleptMeeting_;
    std::map<std::string, LastCall> lastCall_;
    bool dormant_ = false;
    bool meetingsOff_ = false;
    std::optional<double> heldPromptRemaining_;
    std::optional<OtherCall> otherCall_;
    std::vector<Absence> absences_;
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::MeetingEffect::Kind, "showPrompt", "showOtherCall", "startCapture",
                "followMicrophone", "endCapture", "permissionNeeded", "heldCallEnded", "hidePrompt",
                "hideOtherCall");
ZELTO_RAW_NAMES(zelto::MeetingEvent::Kind, "detector", "holdPrompt", "appSettings", "startHeld",
                "holdOtherCall", "captureFailed", "meetings", "tick", "startNow", "continuePrevious",
                "notNow", "startManually", "endMeeting", "startNewMeeting", "switchToOtherCall",
                "dismissOtherCall", "discardMeeting", "willSleep", "didWake", "quit", "audioService",
                "recordingPossible");
