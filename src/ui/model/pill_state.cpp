/*
 * Derives what the pill shows from the current state: its notes, menu, level and tooltip. Nothing
 * is stored here, so each answer reflects the fields at the time of the call. problemShows is the
 * shared gate: while it holds, the meter reads 0, the pill does not fade, and neither the note nor
 * the audio check is offered. Live text decides the tooltip's line and one of the menu entries.
 */
#include "ui/model/pill_state.h"

#include <algorithm>

#include "ui/model/copy.h"
#include "ui/model/wave_meter.h"

namespace zelto {

std::string title(PillMenuItem item) {
    switch (item) {
    case PillMenuItem::microphone:
        return Copy::microphone();
    case PillMenuItem::startNew:
        return Copy::startNew();
    case PillMenuItem::checkAudio:
        return Copy::checkAudio();
    case PillMenuItem::useNotesAfter:
        return Copy::useNotesAfter();
    case PillMenuItem::useAllSound:
        return Copy::switchToAllSound();
    case PillMenuItem::useBuiltInMicrophone:
        return Copy::useBuiltInMicrophone();
    case PillMenuItem::discard:
        // Leaves the switch for the return below it, so the function still returns a text if the
        // value matches no case.
        break;
    }
    return Copy::discard();
}

std::optional<std::string> subtitle(PillMenuItem item) {
    if (item == PillMenuItem::useNotesAfter) return Copy::useNotesAfterSubtitle();
    return std::nullopt;
}

bool PillState::problemShows() const {
    return phase == Phase::active && health.track && health.status != CaptureHealth::Status::ok;
}

bool PillState::offersAudioCheck() const {
    return othersQuietSinceStart && !problemShows() && !onlyMeetingApp;
}

bool PillState::suggestsBuiltInMicrophone() const {
    return microphone && microphone->transport == AudioDeviceInfo::Transport::bluetooth &&
           !builtInMicrophoneSuggestionUsed;
}

// A visible problem prevents fading however long it has been quiet.
bool PillState::fadesToQuiet() const {
    return phase == Phase::active && !problemShows() && quietFor >= fadeAfter;
}

double PillState::meterLevel() const {
    // Paused meetings and visible problems flatten the meter even if sound levels are still set.
    if (phase != Phase::active || problemShows()) return 0;
    return WaveMeter::level(microphoneLevel, systemLevel);
}

// At most one note is shown, in order of priority: a problem hides both, and waiting for the app's
// sound comes before silence from the others.
std::optional<PanelNote> PillState::panelNote() const {
    if (problemShows()) return std::nullopt;
    if (waitingForMeetingApp && app)
        return PanelNote{Copy::waitingForAppSound(*app), PillMenuItem::useAllSound};
    if (othersQuietSinceStart) {
        PanelNote note{Copy::noSoundFromOthersYet(), std::nullopt};
        // Problems were ruled out above, so the fix is missing only when onlyMeetingApp is set;
        // the note then stands without a button.
        if (offersAudioCheck()) note.fix = PillMenuItem::checkAudio;
        return note;
    }
    return std::nullopt;
}

// The order of the pushes is the order of the entries. Microphone, startNew and discard are always
// there, with discard last.
std::vector<PillMenuItem> PillState::moreMenu() const {
    std::vector<PillMenuItem> items{PillMenuItem::microphone};
    // Switching to notes afterwards is offered only while live text is on or reconnecting; in the
    // other states there is nothing to switch away from.
    if (std::holds_alternative<LiveTextStatus::On>(liveText.value) ||
        std::holds_alternative<LiveTextStatus::Reconnecting>(liveText.value))
        items.push_back(PillMenuItem::useNotesAfter);
    items.push_back(PillMenuItem::startNew);
    if (offersAudioCheck()) items.push_back(PillMenuItem::checkAudio);
    if (suggestsBuiltInMicrophone()) items.push_back(PillMenuItem::useBuiltInMicrophone);
    items.push_back(PillMenuItem::discard);
    return items;
}

std::optional<HealthProblem> PillState::problem() const {
    if (phase != Phase::active) return std::nullopt;
    return HealthProblem::from(health);
}

PillTooltip PillState::tooltip() const {
    PillTooltip t;
    t.appName = app ? app->name : Copy::meeting();
    t.clock = clock;
    t.paused = phase == Phase::paused;
    if (auto p = problem()) t.reason = p->title;

    bool on = std::holds_alternative<LiveTextStatus::On>(liveText.value);
    const LiveLine* partial = nullptr;
    // A paused meeting skips the partial line, so its tooltip shows the newest final line and is
    // not marked as in progress.
    if (phase == Phase::active && on) {
        auto it = std::find_if(liveLines.rbegin(), liveLines.rend(),
                               [](const LiveLine& l) { return l.partial; });
        if (it != liveLines.rend()) partial = &*it;
    }
    if (on) {
        // A partial line is preferred even if a final line follows it in the list. The pointers
        // refer into liveLines, which this method does not change.
        const LiveLine* line = partial;
        if (!line) {
            auto it = std::find_if(liveLines.rbegin(), liveLines.rend(),
                                   [](const LiveLine& l) { return !l.partial; });
            if (it != liveLines.rend()) line = &*it;
        }
        // The speaker is put in front only when known: "Speaker 2: Hello", or just "Hello".
        if (line) t.newestLine = line->speaker.empty() ? line->text : line->speaker + ": " + line->text;
    } else if (std::holds_alternative<LiveTextStatus::Reconnecting>(liveText.value)) {
        t.newestLine = Copy::liveTextReconnecting();
    } else if (auto* u = std::get_if<LiveTextStatus::Unavailable>(&liveText.value)) {
        t.newestLine = Copy::liveTextUnavailable(u->language);
    }
    t.inProgress = partial != nullptr;
    t.reconnecting = std::holds_alternative<LiveTextStatus::Reconnecting>(liveText.value);
    return t;
}

} // namespace zelto
