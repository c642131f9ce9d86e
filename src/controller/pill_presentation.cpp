/*
 * Turns the capture's status into what the pill, its tooltip and the health hint show, and
 * remembers what went out last so that an unchanged report, tooltip, hint or meeting is not sent
 * twice. report() gives the health that state() and followHealth() take in. The remembered values
 * are the shared state: resetting one makes the next value go out even when it equals the last.
 */
#include "controller/pill_presentation.h"

#include <algorithm>

namespace zelto {

PillPresentation::PillPresentation(std::shared_ptr<MeetingScreen> screen) : screen_(std::move(screen)) {}

PillState PillPresentation::state(const Meeting& m, const CaptureStatus& s, const CaptureHealth& health,
                                  const PillFacts& facts) {
    PillState state(PillState::Phase::active, m.app, m.startedAt);
    // Finishing wins over a pause: a meeting that is paused when it finishes shows as finishing.
    if (facts.finishing)
        state.phase = PillState::Phase::finishing;
    else if (facts.clock && facts.clock->pausedAt)
        state.phase = PillState::Phase::paused;
    if (facts.clock) state.clock = *facts.clock;
    state.health = health;
    state.othersQuietSinceStart = !s.system.sinceSound && s.capturingFor >= 30;
    state.onlyMeetingApp = s.onlyMeetingApp;
    state.waitingForMeetingApp = s.waitingForMeetingApp && s.capturingFor >= 3;
    state.microphoneLevel = s.microphone.level;
    state.systemLevel = s.system.level;
    state.microphone = s.microphoneSelection;
    state.meetingID = m.id;
    state.discardAsked = facts.discardAsked;
    // The time since either track was last heard. A track never heard counts as quiet for the
    // whole capture: microphone 12, system unset and capturingFor 40 give min(12, 40) = 12.
    state.quietFor = std::min(s.microphone.sinceSound.value_or(s.capturingFor),
                              s.system.sinceSound.value_or(s.capturingFor));
    if (facts.live) {
        state.liveLines = facts.live->lines;
        state.liveText = facts.live->status;
        state.liveHint = facts.live->hint;
    }
    state.pauses = facts.pauses;
    state.builtInMicrophoneSuggestionUsed = facts.builtInMicrophoneSuggestionUsed;
    return state;
}

CaptureHealth PillPresentation::report(const CaptureStatus& s, MeetingRecording& recording) {
    auto health = CaptureHealth::derive(s);
    // Must run before report_ is overwritten below, since it compares with the last health. A
    // change in track activity alone is reported but not recorded.
    if (!report_ || report_->health != health) recording.recordHealth(health);
    CaptureReport r{health, trackActivity(s.microphone), trackActivity(s.system)};
    if (!report_ || *report_ != r) {
        // Stored before the callback, so lastReport() already gives the new report inside it.
        report_ = r;
        if (onReportChange) onReportChange(r);
    }
    return health;
}

void PillPresentation::clear() {
    if (report_) {
        report_.reset();
        if (onReportChange) onReportChange(std::nullopt);
    }
    shownTooltip_.reset();
    screen_->hideTooltip();
    screen_->hideHint();
    shownProblem_.reset();
}

void PillPresentation::showPill(const PillState& state, bool panelShown) {
    screen_->showPill(state);
    if (screen_->pillHovered() && !panelShown) {
        auto tooltip = state.tooltip();
        if (shownTooltip_ == tooltip) return;
        shownTooltip_ = tooltip;
        screen_->showTooltip(tooltip);
        return;
    }
    hideTooltip();
}

void PillPresentation::hidePill() {
    screen_->hidePill();
    hideTooltip();
}

void PillPresentation::hideTooltip() {
    shownTooltip_.reset();
    screen_->hideTooltip();
}

void PillPresentation::followHealth(const PillState& state, const CaptureHealth& health) {
    std::optional<HealthProblem> problem;
    if (state.phase == PillState::Phase::active) problem = HealthProblem::from(health);
    // With no problem, or outside the active phase, a "Not now" is forgotten. So a problem put off
    // before a pause shows again after it.
    if (!problem) dismissedProblem_.reset();
    // Only the very problem put off is held back; a different one shows at once.
    std::optional<HealthProblem> toShow = problem == dismissedProblem_ ? std::nullopt : problem;
    if (toShow == shownProblem_) return;
    shownProblem_ = toShow;
    if (!toShow) {
        screen_->hideHint();
    } else {
        if (onHintShown) onHintShown();
        screen_->showHint(*toShow);
    }
}

void PillPresentation::redrawHint() {
    if (shownProblem_) screen_->showHint(*shownProblem_);
}

void PillPresentation::reportActiveMeeting(const std::optional<std::pair<Meeting, bool>>& current) {
    // Only the id and the paused flag count, so a meeting whose other fields changed is not
    // reported again unless forgetReportedMeeting() ran first.
    bool same = (!current && !reportedMeeting_) ||
                (current && reportedMeeting_ && current->first.id == reportedMeeting_->first.id &&
                 current->second == reportedMeeting_->second);
    if (same) return;
    reportedMeeting_ = current;
    if (onActiveMeetingChange)
        onActiveMeetingChange(current ? std::optional<Meeting>(current->first) : std::nullopt,
                              current && current->second);
}

} // namespace zelto
