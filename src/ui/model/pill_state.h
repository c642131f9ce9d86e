// The view model of the floating pill during a meeting, rebuilt by the
// controller on every refresh; the panel, tooltip and problem derive from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "detection/meeting_app.h"
#include "detection/microphone_selection.h"
#include "capture/capture_health.h"
#include "ui/model/health.h"
#include "protocol/live_meeting.h"
#include "ui/model/meeting_clock.h"

namespace zelto {

struct MeetingPanel;

// The items of the more menu and the fix of the panel note.
enum class PillMenuItem {
    microphone,
    startNew,
    checkAudio,
    useNotesAfter,
    useAllSound,
    useBuiltInMicrophone,
    discard
};

// Read from the word table on every call.
std::string title(PillMenuItem item);
std::optional<std::string> subtitle(PillMenuItem item);

// One pause, drawn in the transcript after the line it names.
struct PauseMark {
    // The newest final line when the pause began; none: at the top.
    std::optional<std::string> afterLineID;
    // The clock's elapsed time when the pause began.
    double elapsed = 0;
    bool operator==(const PauseMark&) const = default;
};

// The one-line note at the top of the live panel, with an optional fix.
struct PanelNote {
    std::string text;
    std::optional<PillMenuItem> fix;
    bool operator==(const PanelNote&) const = default;
};

struct PillState {
    enum class Phase { active, paused, finishing };

    // Both tracks quiet this long fades the pill.
    static constexpr double fadeAfter = 60;
    static constexpr double fadedOpacity = 0.55;

    Phase phase = Phase::active;
    std::optional<MeetingApp> app;
    MeetingClock clock;
    CaptureHealth health;
    // No sound from the other side since the start, after at least 30 s.
    bool othersQuietSinceStart = false;
    bool onlyMeetingApp = false;
    // Waiting for the meeting application's sound, after at least 3 s.
    bool waitingForMeetingApp = false;
    float microphoneLevel = 0;
    float systemLevel = 0;
    std::optional<MicrophoneSelection> microphone;
    std::string meetingID;
    bool discardAsked = false;
    // Seconds since the newest sound on either track.
    double quietFor = 0;
    std::vector<LiveLine> liveLines;
    LiveTextStatus liveText = LiveTextStatus::off();
    bool liveHint = false;
    std::vector<PauseMark> pauses;
    bool builtInMicrophoneSuggestionUsed = false;

    PillState() = default;
    PillState(Phase phase, std::optional<MeetingApp> app, double startedAt)
        : phase(phase), app(std::move(app)), clock(startedAt) {}

    static std::string elapsedText(double seconds) { return elapsedClockText(seconds); }
    static std::string elapsedText(double from, double to) { return elapsedClockText(to - from); }

    bool fadesToQuiet() const;
    // The target level of the pill's meter, 0...1.
    double meterLevel() const;
    std::optional<PanelNote> panelNote() const;
    std::vector<PillMenuItem> moreMenu() const;
    // Present only while active and the health names a track in trouble.
    std::optional<HealthProblem> problem() const;
    PillTooltip tooltip() const;
    MeetingPanel panel() const;

    bool operator==(const PillState&) const = default;

private:
    bool problemShows() const;
    bool offersAudioCheck() const;
    bool suggestsBuiltInMicrophone() const;
};

} // namespace zelto
