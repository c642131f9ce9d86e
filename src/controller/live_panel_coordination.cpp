// The controller's side of the live panel: what its buttons, tabs, chips and
// the discard question do, drops and resizes of its window, what stays on
// screen after a meeting (the ended meeting in the panel or the ending
// capsule) and for how long, the device and more menus, the hint card's fix
// and the audio check.
#include <algorithm>

#include "controller/meeting_notes_controller.h"
#include "platform/platform.h"
#include "platform/screens.h"
#include "platform/sound.h"
#include "platform/workspace.h"
#include "support/raw_enum.h"
#include "support/user_defaults.h"
#include "ui/live/device_menu.h"
#include "ui/model/copy.h"
#include "ui/model/panel_layout.h"

namespace zelto {

namespace {

constexpr const char* kPanelOpen = "ZeltoMeetingPanelOpen";
// A panel hidden at least this long marks the lines that arrived meanwhile.
constexpr double kMissedAfter = 120;
// The ending goes this long after the notes became ready, or after the
// meeting ended when they never did.
constexpr double kEndingAfterReady = 5;
// Both limits count on the clock of now(). A meeting that ended at 1000 goes at 1600 without
// notes; notes ready at 1200 bring that forward to 1205.
constexpr double kEndingUnready = 600;
constexpr double kEndingFade = 0.3;
// The audio check's test sound: the system sound Glass at 0.4.
constexpr const char* kTestSound = "/System/Library/Sounds/Glass.aiff";
constexpr double kTestSoundVolume = 0.4;

// The more menu's item names, as the simulator presses them.
std::string itemName(PillMenuItem item) {
    // There is no default case, so a compiler that warns about unhandled enumerators points at a
    // new item that has no name yet. A value outside the enumerators gets an empty name.
    switch (item) {
    case PillMenuItem::microphone: return "microphone";
    case PillMenuItem::startNew: return "startNew";
    case PillMenuItem::checkAudio: return "checkAudio";
    case PillMenuItem::useNotesAfter: return "useNotesAfter";
    case PillMenuItem::useAllSound: return "useAllSound";
    case PillMenuItem::useBuiltInMicrophone: return "useBuiltInMicrophone";
    case PillMenuItem::discard: return "discard";
    }
    return {};
}

} // namespace

// Copies the screen's current actions, fills in the panel's and sets the whole struct back.
// Starting from an empty struct would wipe actions that were installed before.
void MeetingNotesController::installPanelActions() {
    MeetingScreen::Actions a = screen_->actions();
    a.panelAction = guarded([this](PanelAction action, const MeetingPanel& panel) { panelAction(action, panel); });
    a.panelFix = guarded([this](PillMenuItem item) { moreSelected(item); });
    a.panelTab = guarded([this](PanelTab tab, const MeetingPanel& panel) { select(tab, panel.meetingID); });
    a.panelAddToNotes = guarded([this](const std::string& lineID, const MeetingPanel& panel) {
        // Recorded before refreshPill, so the redraw can already mark the line as added. The entry
        // is kept by meeting id and still serves endedPanel after the meeting.
        added_[panel.meetingID].insert(lineID);
        if (onAddToNotes) onAddToNotes(panel.meetingID, lineID);
        refreshPill();
    });
    a.panelMissed = guarded([this](const MeetingPanel& panel) {
        missedFrom_.reset();
        askWhatWasMissed(panel.meetingID);
    });
    a.panelCaughtUp = guarded([this] {
        // Without a mark there is nothing to clear, so a repeated report causes no redraw.
        if (!missedFrom_) return;
        missedFrom_.reset();
        refreshPill();
    });
    a.panelDiscardAnswer =
        guarded([this](bool discard, const MeetingPanel& panel) { answerDiscard(discard, panel.meetingID); });
    a.panelDropped = guarded([this](const Rect& frame) { panelDropped(frame); });
    a.panelResized = guarded([this](const Rect& frame) { panelResized(frame); });
    a.notesEdit = guarded([this](const std::string& meetingID, int64_t rev, const std::string& text) {
        if (onNotesEdit) onNotesEdit(meetingID, rev, text);
    });
    a.menuChosen = guarded([this](const std::string& name) {
        // The local copy keeps the target alive during choose(): picking the microphone item opens
        // the device menu, which replaces menuTarget_ while the old target is still running.
        if (auto target = menuTarget_) target->choose(name);
    });
    a.audioCheckAction = guarded([this](AudioCheck::Action action) { audioCheckAction(action); });
    a.endingOpen = guarded([this] {
        if (onOpenZelto) onOpenZelto(std::nullopt);
        endEnding(false);
        refreshPill();
    });
    a.endingClose = guarded([this] {
        // Closing the capsule also turns the notice off, so showWithoutMeeting shows no capsule
        // for an ending while the flag stays false. closeEnding in the panel leaves the flag
        // alone.
        endingNoticeEnabled_ = false;
        if (onEndingClosed) onEndingClosed();
        endEnding(false);
        refreshPill();
    });
    a.endingHover = guarded([this](bool hovered) {
        endingHovered_ = hovered;
        // An ending that fell due under the pointer ends once it leaves.
        if (!hovered && ended_) expireEnding(now());
    });
    a.hintAction = guarded([this] { hintAction(); });
    screen_->setActions(std::move(a));
}

void MeetingNotesController::askWhatWasMissed(const std::string& meetingID) {
    ask(Copy::whatDidIMiss(), meetingID);
}

// MARK: actions of the panel

void MeetingNotesController::panelAction(PanelAction action, const MeetingPanel& panel) {
    switch (action) {
    case PanelAction::pause: setPaused(true); break;
    case PanelAction::resume: setPaused(false); break;
    case PanelAction::openZelto:
        if (onOpenZelto) onOpenZelto(panel.tab);
        break;
    case PanelAction::more: showMoreMenu(panel); break;
    case PanelAction::end: send(MeetingEvent::endMeeting()); break;
    case PanelAction::fold:
        // Written only when the panel was open, so folding twice does not touch the defaults
        // again. panelOpen_ changes even when there are no defaults to write to.
        if (panelOpen_ && configuration_.defaults) configuration_.defaults->set(kPanelOpen, false);
        panelOpen_ = false;
        refreshPill();
        break;
    case PanelAction::open:
        if (onOpenZelto) onOpenZelto(std::nullopt);
        endEnding(false);
        refreshPill();
        break;
    case PanelAction::closeEnding:
        endEnding(false);
        refreshPill();
        break;
    case PanelAction::alwaysAfter:
        if (onUseAfterMeeting) onUseAfterMeeting(panel.meetingID, true);
        break;
    case PanelAction::settings:
        if (onOpenSettings) onOpenSettings();
        break;
    case PanelAction::backToLive:
        if (onUseLiveText) onUseLiveText(panel.meetingID);
        break;
    case PanelAction::hintSwitch:
        if (onUseAfterMeeting) onUseAfterMeeting(panel.meetingID, false);
        break;
    case PanelAction::hintDismiss:
        if (onDismissLanguageHint) onDismissLanguageHint(panel.meetingID);
        break;
    }
}

void MeetingNotesController::select(PanelTab tab, const std::string& meetingID) {
    tabs_[meetingID] = tab;
    if (tab == PanelTab::transcript) unseenWhileNotes_ = 0;
    refreshPill();
}

// MARK: the discard question

void MeetingNotesController::askDiscard(const std::string& meetingID) {
    setDiscardAsk(meetingID);
    // A dismissal counts as no. The callback reads shownPanel_ when it fires, not now, so it
    // redraws the panel as it stands then; with no panel shown, redraw falls back to refreshPill.
    screen_->watchDismissal(guarded([this] {
        screen_->stopDismissal();
        setDiscardAsk(std::nullopt);
        redraw(shownPanel_ ? std::optional<MeetingPanel>(shownPanel_->confirming(false)) : std::nullopt);
    }));
    redraw(shownPanel_ ? std::optional<MeetingPanel>(shownPanel_->confirming(true)) : std::nullopt);
}

void MeetingNotesController::answerDiscard(bool discard, const std::string& meetingID) {
    screen_->stopDismissal();
    if (!discard) {
        setDiscardAsk(std::nullopt);
        redraw(shownPanel_ ? std::optional<MeetingPanel>(shownPanel_->confirming(false)) : std::nullopt);
        return;
    }
    discardMeeting(meetingID);
    // ended_ can hold a different meeting from the one asked about, and that ending must stay.
    if (ended_ && ended_->meetingID == meetingID) endEnding(false);
    // The question and shownPanel_ are cleared before refreshPill, since showWithoutMeeting puts
    // shownPanel_ back on screen as long as a question is open.
    setDiscardAsk(std::nullopt);
    shownPanel_.reset();
    refreshPill();
}

// The panel is this function's own copy, so resetting shownPanel_ does not touch it. Both records
// of what is shown are cleared first, and showPanel then starts as if no panel were up.
void MeetingNotesController::redraw(std::optional<MeetingPanel> panel) {
    if (!panel) {
        refreshPill();
        return;
    }
    shownPanel_.reset();
    panelShown_ = false;
    showPanel(*panel, false);
}

// MARK: drops and resizes

void MeetingNotesController::panelDropped(const Rect& frame) {
    // With no screens to ask, or none found for the frame, the saved placement is left as it was.
    if (!platform_.screens) return;
    auto screen = PanelLayout::screenContaining(frame, platform_.screens->screens());
    if (!screen) return;
    const Rect v = screen->visible;
    const bool right = frame.midX() >= v.midX();
    const auto strip = screen_->strip();
    // True when the panel was dropped on the strip's half: strip and drop both on the right, or
    // both on the left. Without a strip it is false.
    const bool stripSide = strip && (*strip == StageManagerStrip::Edge::right) == right;
    PillPlacement placement = screen_->savedPlacement();
    // Coordinates grow upwards, so minY is the lower edge. A drop close to the bottom, or on the
    // strip's side, goes to the bottom edge, and along then runs from left to right: a centre at
    // 300 in a width of 1200 starting at 0 gives 0.25.
    if (frame.minY() - v.minY() <= PanelLayout::bottomSnapZone || stripSide) {
        placement.edge = PillPlacement::Edge::bottom;
        placement.along = v.width > 0 ? std::clamp((frame.midX() - v.minX()) / v.width, 0.0, 1.0) : 0;
    } else {
        // On a side edge along runs from the top down: in a visible area from 0 to 800, a panel
        // whose top is at 600 gets (800 - 600) / 800 = 0.25. The clamp keeps a frame that sticks
        // out within 0 to 1.
        placement.edge = right ? PillPlacement::Edge::right : PillPlacement::Edge::left;
        // The panel's top sets the pill's place along the side.
        placement.along = v.height > 0 ? std::clamp((v.maxY() - frame.maxY()) / v.height, 0.0, 1.0) : 0;
    }
    screen_->rememberPlacement(placement, screen);
    shownPanel_.reset();
    pill_.forgetTooltip();
    refreshPill();
    redrawCards();
}

void MeetingNotesController::panelResized(const Rect& frame) {
    const Rect p = screen_->pillVisibleFrame();
    PillPlacement placement = screen_->savedPlacement();
    placement.along = p.height > 0 ? std::clamp((p.maxY() - frame.maxY()) / p.height, 0.0, 1.0) : 0;
    // The height kept here is what the screen's showPanel later uses in place of the default. The
    // edge stays as it was.
    placement.panelHeight = frame.height;
    screen_->rememberPlacement(placement, std::nullopt);
}

// MARK: after a meeting

MeetingPanel MeetingNotesController::endedPanel() const {
    // ended_ must be set: it is dereferenced without a test, and showWithoutMeeting checks it
    // first. The maps are keyed by meeting id, so added lines, shades and the ask can be found
    // again after the meeting.
    const EndedMeeting& e = *ended_;
    MeetingPanel p;
    p.meetingID = e.meetingID;
    p.appName = e.appName.value_or(Copy::meeting());
    p.clock = e.clock;
    p.phase = PillState::Phase::finishing;
    p.ending = e.ending;
    p.lines = e.lines;
    p.pauses = e.pauses;
    p.liveText = e.lines.empty() ? LiveTextStatus::off() : LiveTextStatus::on();
    if (auto it = added_.find(e.meetingID); it != added_.end()) p.added = it->second;
    if (auto it = shades_.find(e.meetingID); it != shades_.end()) p.shades = it->second;
    if (auto it = asks_.find(e.meetingID); it != asks_.end()) p.ask = it->second;
    return p;
}

// Picks one thing to show, in this order: the panel with an open discard question, the ended
// meeting, nothing. An open mistake card rules out the first two.
void MeetingNotesController::showWithoutMeeting() {
    screen_->hidePill();
    screen_->showWithoutMeeting();
    // A discard question stays on screen after its meeting ended.
    if (discardAsk_ && !mistakeCard_.isOpen() && shownPanel_) {
        showPanel(*shownPanel_, false);
        return;
    }
    if (ended_ && !mistakeCard_.isOpen()) {
        if (panelOpen_ && !pageInFront_) {
            screen_->hideEnding(0);
            showPanel(endedPanel(), false);
            return;
        }
        hidePanel(false);
        // With the notice off, ended_ still stays set until its timer runs out, so opening the
        // panel can show it meanwhile.
        if (endingNoticeEnabled_)
            screen_->showEnding(ended_->ending);
        else
            screen_->hideEnding(0);
        return;
    }
    hidePanel(false);
    screen_->hideEnding(0);
}

void MeetingNotesController::scheduleEnding() {
    // Cancelled first so that at most one timer is pending. A due time already past gives a delay
    // of 0 instead of a negative one.
    endedTimer_.cancel();
    if (!ended_) return;
    const double due = ended_->readyAt ? *ended_->readyAt + kEndingAfterReady : ended_->since + kEndingUnready;
    endedTimer_ = platform_.runtime->main().postAfter(std::max(0.0, due - now()),
                                                      guarded([this] { expireEnding(now()); }));
}

void MeetingNotesController::expireEnding(double at) {
    // A timer that fires under the pointer is simply dropped; the endingHover action calls again
    // when the pointer leaves.
    if (!ended_ || endingHovered_) return;
    const double due = ended_->readyAt ? *ended_->readyAt + kEndingAfterReady : ended_->since + kEndingUnready;
    // Reached when the pointer leaves before the time is up. With due at 1600 and the pointer gone
    // at 1100, the timer is set for the remaining 500.
    if (at < due) {
        scheduleEnding();
        return;
    }
    endEnding(true);
    refreshPill();
}

void MeetingNotesController::endEnding(bool fading) {
    if (!ended_) return;
    ended_.reset();
    // Cleared with the ending, or a pointer that was over it would hold back the next one.
    endingHovered_ = false;
    endedTimer_.cancel();
    screen_->hideEnding(fading ? kEndingFade : 0);
}

// MARK: hint card and audio check

void MeetingNotesController::hintAction() {
    if (!pill_.shownProblem()) return;
    const HealthProblem::Action& action = pill_.shownProblem()->action;
    if (action.kind == HealthProblem::Action::Kind::chooseMicrophone)
        showDeviceMenu();
    else if (platform_.workspace)
        platform_.workspace->openURL(action.url);
}

void MeetingNotesController::showAudioCheck(AudioCheck::State state) {
    AudioCheck check;
    check.state = state;
    audioCheck_ = check;
    screen_->showAudioCheck(check);
}

void MeetingNotesController::audioCheckAction(AudioCheck::Action action) {
    switch (action) {
    case AudioCheck::Action::playTestSound: playTestSound(); break;
    case AudioCheck::Action::openSettings:
        if (platform_.workspace) platform_.workspace->openURL(HealthProblem::systemAudioSettings);
        break;
    case AudioCheck::Action::done:
    case AudioCheck::Action::notNow:
        audioCheck_.reset();
        screen_->hideAudioCheck();
        break;
    }
}

void MeetingNotesController::playTestSound() {
    // Taken before the sound starts: a sample heard since then is the sound.
    const double startedAt = now();
    // A sound that cannot be played goes straight to notHeard, without the wait.
    if (!platform_.sound || !platform_.sound->play(kTestSound, kTestSoundVolume)) {
        showAudioCheck(AudioCheck::State::notHeard);
        return;
    }
    showAudioCheck(AudioCheck::State::listening);
    platform_.runtime->main().postAfter(AudioCheck::listenFor, guarded([this, startedAt] {
        // By now the card may have been closed, or opened anew in the ready state; the result
        // belongs to a card that is still listening. The status is read only while capture runs.
        if (!audioCheck_ || audioCheck_->state != AudioCheck::State::listening || !capture_.running()) return;
        showAudioCheck(AudioCheck::result(capture_.status().system.lastNonZeroAt, startedAt).state);
    }));
}

// MARK: menus

void MeetingNotesController::showDeviceMenu() {
    // The screen hands back the name of the picked item, and the target turns it into the choice
    // stored with it, which ends up in chose.
    auto target = std::make_shared<MenuTarget>(guarded([this](const MenuTarget::Choice& c) { chose(c); }));
    DevicePreferences shown = devices_;
    shown.meetingAudio = capture_.meetingAudio(devices_);
    std::optional<std::string> inUse;
    if (auto& selection = capture_.status().microphoneSelection) inUse = selection->uid;
    std::optional<MeetingApp> app;
    if (capture_.running()) app = capture_.meeting().app;
    const DeviceMenu model(deviceWatch_.inputs(), shown, inUse, capture_.meetingMicrophones(), app);

    std::vector<PopUpMenuItem> items{PopUpMenuItem::header(Copy::microphone())};
    for (const auto& row : model.microphones) {
        // A row without a uid is named "microphone:" with nothing after the colon and carries an
        // empty uid as its choice.
        auto item = target->item("microphone:" + row.uid.value_or(""), row.title, MenuTarget::Microphone{row.uid});
        item.checked = row.checked;
        item.badge = row.note;
        items.push_back(std::move(item));
    }
    items.push_back(PopUpMenuItem::separator());
    items.push_back(PopUpMenuItem::header(Copy::meetingAudio()));
    for (const auto& row : model.audio) {
        auto item = target->item(std::string("audio:") + rawValue(row.audio), row.title, row.audio);
        item.checked = row.checked;
        items.push_back(std::move(item));
    }
    items.push_back(PopUpMenuItem::separator());
    items.push_back(target->item("settings", Copy::meetingNotesSettings(), MenuTarget::Settings{}));
    // Stored before the menu opens, so that a choice finds this target and not that of the menu
    // before.
    menuTarget_ = target;
    screen_->showMenu(std::move(items));
}

void MeetingNotesController::showMoreMenu(const MeetingPanel& panel) {
    auto target = std::make_shared<MenuTarget>(guarded([this](const MenuTarget::Choice& c) { chose(c); }));
    std::vector<PopUpMenuItem> items;
    for (PillMenuItem more : panel.more) {
        if (more == PillMenuItem::useNotesAfter || more == PillMenuItem::discard)
            items.push_back(PopUpMenuItem::separator());
        auto item = target->item(itemName(more), title(more), more);
        item.submenu = more == PillMenuItem::microphone;
        item.destructive = more == PillMenuItem::discard;
        if (more == PillMenuItem::useNotesAfter) item.subtitle = Copy::useNotesAfterSubtitle();
        items.push_back(std::move(item));
    }
    menuTarget_ = target;
    screen_->showMenu(std::move(items));
}

void MeetingNotesController::chose(const MenuTarget::Choice& choice) {
    if (auto* mic = std::get_if<MenuTarget::Microphone>(&choice)) {
        // capture_ drops its own choice before the new devices are set. The preferences hold two
        // values, so the one not picked is carried over from devices_.
        capture_.forgetMicrophoneChoice();
        DevicePreferences p{mic->uid, devices_.meetingAudio};
        setDevices(p);
        if (onDevicesChange) onDevicesChange(p);
    } else if (auto* audio = std::get_if<MeetingAudio>(&choice)) {
        capture_.forgetMeetingAudioChoice();
        DevicePreferences p{devices_.microphoneUID, *audio};
        setDevices(p);
        if (onDevicesChange) onDevicesChange(p);
        // A running recording is switched at once, besides the saved preference.
        if (capture_.running()) capture_.recording().setMeetingAudio(*audio);
        refreshPill();
    } else if (auto* item = std::get_if<PillMenuItem>(&choice)) {
        // The microphone item carries the device menu.
        if (*item == PillMenuItem::microphone)
            showDeviceMenu();
        else
            moreSelected(*item);
    } else if (onOpenSettings) {
        onOpenSettings();
    }
}

void MeetingNotesController::moreSelected(PillMenuItem item) {
    // The meeting may have ended while the menu was open, and the pick is then ignored.
    if (!capture_.running()) return;
    const std::string meetingID = capture_.meeting().id;
    switch (item) {
    case PillMenuItem::microphone: break;
    case PillMenuItem::startNew: send(MeetingEvent::startNewMeeting()); break;
    case PillMenuItem::checkAudio: showAudioCheck(AudioCheck::State::ready); break;
    case PillMenuItem::useNotesAfter:
        if (onUseAfterMeeting) onUseAfterMeeting(meetingID, false);
        break;
    case PillMenuItem::useAllSound:
        capture_.useAllSound();
        refreshPill();
        break;
    case PillMenuItem::useBuiltInMicrophone:
        capture_.useBuiltInMicrophone();
        refreshPill();
        break;
    case PillMenuItem::discard: askDiscard(meetingID); break;
    }
}

} // namespace zelto
