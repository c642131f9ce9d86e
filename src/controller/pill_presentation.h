// What the pill says about the running meeting: its state for the pill and
// the panel, the capture report, the tooltip, the health hint and the
// active meeting reported to the parent. Each reaches the screen or the
// parent only when it changed. Lives on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture_health.h"
#include "controller/meeting_recording.h"
#include "controller/meeting_screen.h"
#include "detection/meeting.h"
#include "protocol/live_meeting.h"
#include "ui/model/health.h"
#include "ui/model/meeting_clock.h"
#include "ui/model/pill_state.h"

namespace zelto {

// The active meeting as the controller reports it.
using ActiveMeeting = Meeting;

// The capture's health and whether each track heard sound lately.
struct CaptureReport {
    CaptureHealth health;
    TrackActivity microphone = TrackActivity::quiet;
    TrackActivity system = TrackActivity::quiet;
    bool operator==(const CaptureReport&) const = default;
};

// The parent's transcript of a meeting, as its last lines gave it.
struct LiveFeed {
    std::string meetingID;
    std::vector<LiveLine> lines;
    LiveTextStatus status;
    bool hint = false;
};

// What the pill shows of a meeting besides its capture's status.
struct PillFacts {
    bool finishing = false;
    std::optional<MeetingClock> clock;
    bool discardAsked = false;
    // The meeting's transcript, when the parent sent one for it.
    const LiveFeed* live = nullptr;
    std::vector<PauseMark> pauses;
    bool builtInMicrophoneSuggestionUsed = false;
};

class PillPresentation {
public:
    explicit PillPresentation(std::shared_ptr<MeetingScreen> screen);

    std::function<void(const std::optional<CaptureReport>&)> onReportChange;
    std::function<void(const std::optional<ActiveMeeting>&, bool)> onActiveMeetingChange;
    // Just before the hint card shows: the audio check gives way to it.
    std::function<void()> onHintShown;

    // The pill's state for `meeting` recording with `status`.
    static PillState state(const Meeting& meeting, const CaptureStatus& status, const CaptureHealth& health,
                           const PillFacts& facts);

    // Reports the capture's health and activity when they changed, and
    // records a changed health with the recording; gives the health.
    CaptureHealth report(const CaptureStatus& status, MeetingRecording& recording);
    // No meeting on the pill: the report, the tooltip and the hint go.
    void clear();

    // The pill with its tooltip (while hovered and no panel shows), or
    // neither while the panel stands in for it.
    void showPill(const PillState& state, bool panelShown);
    void hidePill();
    void hideTooltip();
    // The next tooltip is drawn even when it is the same (the pill moved).
    void forgetTooltip() { shownTooltip_.reset(); }

    // Shows the state's health problem unless it was put off, or hides it.
    void followHealth(const PillState& state, const CaptureHealth& health);
    // Draws the shown hint again (the pill moved).
    void redrawHint();
    // "Not now": the problem shown stays off until it changes.
    void dismissHint() { dismissedProblem_ = shownProblem_; }
    // A new meeting shows every problem again.
    void newMeeting() { dismissedProblem_.reset(); }
    const std::optional<HealthProblem>& shownProblem() const { return shownProblem_; }

    // The active meeting and whether it is paused; reported when either changed.
    void reportActiveMeeting(const std::optional<std::pair<Meeting, bool>>& current);
    // The next report goes out even when unchanged (the words changed).
    void forgetReportedMeeting() { reportedMeeting_.reset(); }

    const std::optional<CaptureReport>& lastReport() const { return report_; }

private:
    std::shared_ptr<MeetingScreen> screen_;
    std::optional<CaptureReport> report_;
    std::optional<PillTooltip> shownTooltip_;
    std::optional<HealthProblem> shownProblem_;
    std::optional<HealthProblem> dismissedProblem_;
    std::optional<std::pair<Meeting, bool>> reportedMeeting_;
};

} // namespace zelto
