/*
 * Turns the capture's health, the state of the audio check and the pill's tooltip data into
 * wording and button choices. HealthProblem::from picks a title, a message and one action from the
 * track and its status, and actionTitle labels that action. For the audio check, result decides
 * between heard and notHeard, while message and actions follow whatever state is set. Nothing here
 * opens settings or plays a sound; that is left to whoever receives the returned values.
 */
#include "ui/model/health.h"

#include "ui/model/copy.h"

namespace zelto {

const std::string HealthProblem::microphoneSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
const std::string HealthProblem::systemAudioSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";

std::optional<HealthProblem> HealthProblem::from(const CaptureHealth& health) {
    using S = CaptureHealth::Status;
    // Past this line the track is known to hold a value, so it can be dereferenced below.
    if (health.status == S::ok || !health.track) return std::nullopt;
    // Each problem uses two keys, such as "problem-mic-lost" for the title and
    // "problem-mic-lost-detail" for the message. The wording is looked up now, so a problem
    // already made does not follow a later table change.
    auto make = [](const char* key, const char* title, const char* detail, Action action) {
        return HealthProblem{Copy::text(key, title),
                             Copy::text(std::string(key) + "-detail", detail), std::move(action)};
    };
    if (*health.track == MeetingManifest::TrackRole::system) {
        if (health.status == S::permissionDenied)
            return make("problem-system-denied", "Zelto can't use system audio",
                        "Allow system audio so the other side is in your notes.",
                        Action::openSettings(systemAudioSettings));
        // Any other failing status of the system track ends here, deviceLost included, and leads
        // to settings, not to the microphone picker.
        return make("problem-system-lost", "Zelto lost access to system audio",
                    "The other side isn't coming through. Check that Zelto is allowed to use "
                    "system audio.",
                    Action::openSettings(systemAudioSettings));
    }
    switch (health.status) {
    case S::permissionDenied:
        return make("problem-mic-denied", "Zelto can't use your microphone",
                    "Allow microphone access so your side is in your notes.",
                    Action::openSettings(microphoneSettings));
    case S::deviceLost:
        return make("problem-mic-lost", "Your microphone disconnected",
                    "Pick another microphone so your side is in your notes.",
                    Action::chooseMicrophone());
    // Takes each status without a case of its own, so a newly added one would read as a stopped
    // microphone until it gets one.
    default:
        return make("problem-mic-stopped", "Your microphone stopped working",
                    "No audio is arriving from it. Pick another microphone so your side is in "
                    "your notes.",
                    Action::chooseMicrophone());
    }
}

std::string HealthProblem::actionTitle() const {
    return action.kind == Action::Kind::openSettings ? Copy::openSettings()
                                                     : Copy::chooseMicrophone();
}

std::string AudioCheck::title() const { return Copy::text("check-title", "Check audio"); }

std::string AudioCheck::message() const {
    switch (state) {
    case State::ready:
        return Copy::text("check-ready",
                          "Play a short sound to check that Zelto hears your computer's audio.");
    case State::listening:
        return Copy::text("check-listening", "Listening…");
    case State::heard:
        return Copy::text("check-heard",
                          "Zelto hears your computer's audio. The other side is just quiet.");
    case State::notHeard:
        break;
    }
    return Copy::text("check-not-heard",
                      "Zelto didn't hear the test sound. Allow system audio so the other side is "
                      "in your notes.");
}

std::vector<AudioCheck::Action> AudioCheck::actions() const {
    switch (state) {
    case State::ready:
        return {Action::playTestSound, Action::notNow};
    // An empty list leaves the card without buttons while the test is being judged.
    case State::listening:
        return {};
    case State::heard:
        return {Action::done};
    case State::notHeard:
        break;
    }
    return {Action::openSettings, Action::done};
}

std::string AudioCheck::actionTitle(Action action) {
    switch (action) {
    case Action::playTestSound:
        return Copy::text("check-play", "Play test sound");
    case Action::openSettings:
        return Copy::openSettings();
    case Action::done:
        return Copy::done();
    case Action::notNow:
        break;
    }
    return Copy::notNow();
}

AudioCheck AudioCheck::result(std::optional<double> lastNonZeroAt, double soundStartedAt) {
    // Both times must come from the same clock. With the sound started at 10.0, a last non-zero
    // sample at 10.0 or 11.2 counts as heard; one at 9.9, or none at all, does not.
    bool heard = lastNonZeroAt && *lastNonZeroAt >= soundStartedAt;
    return {heard ? State::heard : State::notHeard};
}

// A problem's title wins over everything else, then the paused text, which leaves out the app's
// name. Otherwise name and time are joined, so "Demo" with a clock text of "12:34" gives "Demo ·
// 12:34".
std::string PillTooltip::title(double at) const {
    if (reason) return *reason;
    std::string time = clock.text(at);
    if (paused) return Copy::pausedTooltip(time);
    return appName + " · " + time;
}

} // namespace zelto
