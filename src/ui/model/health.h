// Capture problems, the audio check and the pill's tooltip model.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/capture_health.h"
#include "ui/model/meeting_clock.h"

namespace zelto {

// What the tooltip and the hint card say about one track in trouble.
struct HealthProblem {
    struct Action {
        enum class Kind { openSettings, chooseMicrophone };
        Kind kind = Kind::chooseMicrophone;
        // The System Settings pane, for openSettings.
        std::string url;

        static Action openSettings(std::string url) { return {Kind::openSettings, std::move(url)}; }
        static Action chooseMicrophone() { return {Kind::chooseMicrophone, {}}; }
        bool operator==(const Action&) const = default;
    };

    static const std::string microphoneSettings;
    static const std::string systemAudioSettings;

    std::string title;
    std::string message;
    Action action;

    // Nothing when the health is fine or names no track.
    static std::optional<HealthProblem> from(const CaptureHealth& health);
    std::string actionTitle() const;

    bool operator==(const HealthProblem&) const = default;
};

// The audio-check card: play a test sound and tell whether the system
// audio track heard it.
struct AudioCheck {
    enum class State { ready, listening, heard, notHeard };
    enum class Action { playTestSound, openSettings, done, notNow };

    // The wait between starting the test sound and judging it.
    static constexpr double listenFor = 2.5;

    State state = State::ready;

    std::string title() const;
    std::string message() const;
    std::vector<Action> actions() const;
    static std::string actionTitle(Action action);
    // Heard when the track carried a non-zero sample at or after the start.
    static AudioCheck result(std::optional<double> lastNonZeroAt, double soundStartedAt);

    bool operator==(const AudioCheck&) const = default;
};

// What the tooltip shows while the pointer rests on the pill.
struct PillTooltip {
    std::string appName;
    MeetingClock clock;
    bool paused = false;
    // The title of the current problem.
    std::optional<std::string> reason;
    // The newest transcript line, or a status text of the live text.
    std::optional<std::string> newestLine;
    // The newest line is still being spoken.
    bool inProgress = false;
    bool reconnecting = false;

    std::string title(double at) const;

    bool operator==(const PillTooltip&) const = default;
};

} // namespace zelto
