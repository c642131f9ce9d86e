/*
 * Keeps the state of the live panel and decides what stands on screen. showMeeting fills a model
 * from what is stored per meeting, and show draws it unless it equals the last one;
 * showWithoutMeeting chooses between an open discard question, the ended meeting and nothing.
 * installActions brings the user's presses in, and where one changes what is drawn, onChange lets
 * the owner refresh. Lines that arrive while the panel is hidden are noted and can be marked when
 * it returns. An ended meeting is held in ended_ with one timer until it expires, is closed or is
 * replaced.
 */
#include "controller/live_panel_coordinator.h"

#include <algorithm>

#include "controller/weakly.h"
#include "platform/platform.h"
#include "platform/screens.h"
#include "platform/sound.h"
#include "platform/workspace.h"
#include "support/raw_enum.h"
#include "support/user_defaults.h"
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
// With these limits an ending whose meeting stopped at 2000 is due at 2600, or at 2105 once its
// notes became ready at 2100.
constexpr double kEndingUnready = 600;
constexpr double kEndingFade = 0.3;
// The audio check's test sound: the system sound Glass at 0.4.
constexpr const char* kTestSound = "/System/Library/Sounds/Glass.aiff";
constexpr double kTestSoundVolume = 0.4;

// The more menu's item names, as the simulator presses them.
std::string itemName(PillMenuItem item) {
    // These names are kept apart from title(), so a change of the shown text does not change what
    // the simulator presses.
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

LivePanelCoordinator::LivePanelCoordinator(std::shared_ptr<LivePanelFace> screen, Platform& platform,
                                           CaptureSession& capture, std::shared_ptr<UserDefaults> defaults)
    : screen_(std::move(screen)), platform_(platform), capture_(capture), defaults_(std::move(defaults)) {
    // The panel comes back open if it was left open; a missing key counts as folded.
    if (defaults_) open_ = defaults_->boolValue(kPanelOpen).value_or(false);
}

LivePanelCoordinator::~LivePanelCoordinator() { endedTimer_.cancel(); }

// This is wall time, so stored times such as since, readyAt and hiddenSince_ must come from the
// same clock to be compared with it.
double LivePanelCoordinator::now() const { return platform_.runtime->clock().wall(); }

// The handlers passed to the screen, the menus and the timers capture this, so each goes through
// here and is tied to alive_.
template <class F>
auto LivePanelCoordinator::guarded(F fn) {
    return weakly(alive_, std::move(fn));
}

// Writes into the caller's struct, so fields not named here keep their values. Handlers that
// concern a panel use the model passed with the press, not shownPanel_, which may have changed or
// be empty.
void LivePanelCoordinator::installActions(LivePanelActions& a) {
    a.panelAction = guarded([this](PanelAction action, const MeetingPanel& panel) { panelAction(action, panel); });
    // A fix pressed in the panel takes the same path as the more menu, so it too does nothing when
    // no capture is running.
    a.panelFix = guarded([this](PillMenuItem item) { moreSelected(item); });
    a.panelTab = guarded([this](PanelTab tab, const MeetingPanel& panel) { select(tab, panel.meetingID); });
    a.panelAddToNotes = guarded([this](const std::string& lineID, const MeetingPanel& panel) {
        added_[panel.meetingID].insert(lineID);
        if (onAddToNotes) onAddToNotes(panel.meetingID, lineID);
        onChange();
    });
    a.panelMissed = guarded([this](const MeetingPanel& panel) {
        missedFrom_.reset();
        onAskMissed(panel.meetingID);
    });
    a.panelCaughtUp = guarded([this] {
        if (!missedFrom_) return;
        missedFrom_.reset();
        onChange();
    });
    a.panelDiscardAnswer =
        guarded([this](bool discard, const MeetingPanel& panel) { answerDiscard(discard, panel.meetingID); });
    a.panelDropped = guarded([this](const Rect& frame) { dropped(frame); });
    a.panelResized = guarded([this](const Rect& frame) { resized(frame); });
    a.notesEdit = guarded([this](const std::string& meetingID, int64_t rev, const std::string& text) {
        if (onNotesEdit) onNotesEdit(meetingID, rev, text);
    });
    a.menuChosen = guarded([this](const std::string& name) {
        // Held in a local copy because the choice may open the device menu, and that replaces
        // menuTarget_ before choose() has returned.
        if (auto target = menuTarget_) target->choose(name);
    });
    a.audioCheckAction = guarded([this](AudioCheck::Action action) { audioCheckAction(action); });
    a.endingOpen = guarded([this] {
        if (onOpenZelto) onOpenZelto(std::nullopt);
        endEnding(false);
        onChange();
    });
    a.endingClose = guarded([this] {
        endingNoticeEnabled_ = false;
        if (onEndingClosed) onEndingClosed();
        endEnding(false);
        onChange();
    });
    a.endingHover = guarded([this](bool hovered) {
        endingHovered_ = hovered;
        // An ending that fell due under the pointer ends once it leaves.
        if (!hovered && ended_) expireEnding(now());
    });
}

std::optional<std::string> LivePanelCoordinator::shownMeeting() const {
    // After a drop or an accepted discard shownPanel_ is empty while shown_ can still be true, so
    // both are tested.
    if (!shown_ || !shownPanel_) return std::nullopt;
    return shownPanel_->meetingID;
}

// Open, folded, in front

void LivePanelCoordinator::open() {
    // The defaults are written only on a change. Unlike fold, open does not call onChange, so a
    // refresh is left to the caller.
    if (!open_ && defaults_) defaults_->set(kPanelOpen, true);
    open_ = true;
    pageInFront_ = false;
}

void LivePanelCoordinator::fold() {
    if (open_ && defaults_) defaults_->set(kPanelOpen, false);
    open_ = false;
    onChange();
}

bool LivePanelCoordinator::setPageInFront(bool front) {
    if (front == pageInFront_) return false;
    pageInFront_ = front;
    return true;
}

// Showing and hiding

void LivePanelCoordinator::showMeeting(MeetingPanel panel, bool faded) {
    // Where a map has no entry for this meeting, the value that came with the panel stands. The
    // unseen count and the missed marks are not kept per meeting and always overwrite it.
    const std::string& id = panel.meetingID;
    if (auto it = tabs_.find(id); it != tabs_.end()) panel.tab = it->second;
    panel.unseenWhileNotes = unseenWhileNotes_;
    if (auto it = added_.find(id); it != added_.end()) panel.added = it->second;
    if (auto it = shades_.find(id); it != shades_.end()) panel.shades = it->second;
    panel.missedFrom = missedFrom_;
    panel.missedSpan = missedSpan_;
    if (auto* ask = askOf(id)) panel.ask = *ask;
    show(panel, faded);
}

void LivePanelCoordinator::show(const MeetingPanel& panel, bool faded) {
    // An equal model with the same fading is not drawn twice; redrawNext_ forces one draw all the
    // same.
    if (!redrawNext_ && shown_ && shownPanel_ == panel && shownFaded_ == faded) return;
    redrawNext_ = false;
    // A copy is needed because the missed marks are added to it, and because showWithoutMeeting
    // passes *shownPanel_ itself, which is assigned below.
    MeetingPanel shown = panel;
    // Hidden at 1000 with a first new line at 1030, the panel marks from that line when shown at
    // 1120, as 120 is enough; at 1119 it marks nothing. meetingStarted sets hiddenSince_ too, so a
    // panel first opened late in a meeting is treated alike.
    if (!shown_) {
        // Lines that arrived while the panel was away long enough are marked as missed.
        if (hiddenSince_ && now() - *hiddenSince_ >= kMissedAfter && firstUnseen_ && capture_.running()) {
            missedFrom_ = firstUnseen_;
            missedSpan_ = MissedSpan::from(firstUnseenAt_, panel.lines);
            shown.missedFrom = missedFrom_;
            shown.missedSpan = missedSpan_;
        }
        // Cleared whether or not anything was marked, so lines from a short absence do not count
        // towards the next one.
        hiddenSince_.reset();
        firstUnseen_.reset();
        firstUnseenAt_.reset();
    }
    shownPanel_ = shown;
    shownFaded_ = faded;
    shown_ = true;
    screen_->showPanel(shown, faded);
}

void LivePanelCoordinator::hide(bool shrinking) {
    // A second hide must not move hiddenSince_ forward, or the time away would come out too short.
    if (!shown_) return;
    // An open question field closes with the panel; a card stays for later.
    if (shownPanel_) onHidden(shownPanel_->meetingID);
    shown_ = false;
    shownPanel_.reset();
    hiddenSince_ = now();
    missedFrom_.reset();
    screen_->hidePanel(shrinking);
}

// The order of the tests decides: an open question first, then the ended meeting as panel or
// capsule, then an empty screen. With the mistake card open neither of the first two is shown.
void LivePanelCoordinator::showWithoutMeeting(bool discardAsked, bool mistakeOpen) {
    // A discard question stays on screen after its meeting ended.
    if (discardAsked && !mistakeOpen && shownPanel_) {
        show(*shownPanel_, false);
        return;
    }
    if (ended_ && !mistakeOpen) {
        if (wanted()) {
            screen_->hideEnding(0);
            show(endedPanel(), false);
            return;
        }
        hide(false);
        if (endingNoticeEnabled_)
            screen_->showEnding(ended_->ending);
        else
            screen_->hideEnding(0);
        return;
    }
    hide(false);
    screen_->hideEnding(0);
}

// The meeting's lines

void LivePanelCoordinator::meetingStarted() { hiddenSince_ = now(); }

void LivePanelCoordinator::meetingEnded(std::optional<EndedMeeting> ended) {
    // Without an ended meeting to keep, an earlier one in ended_ and its timer are left alone.
    if (ended) {
        ended_ = std::move(ended);
        scheduleEnding();
    }
    missedFrom_.reset();
    firstUnseen_.reset();
    firstUnseenAt_.reset();
    unseenWhileNotes_ = 0;
    // Clearing this also makes a test sound that is still being listened for end without a result.
    audioCheck_.reset();
    screen_->sendNotes();
    screen_->hideAudioCheck();
}

void LivePanelCoordinator::linesArrived(const std::string& meetingID, const std::vector<LiveLine>& lines,
                                        const std::vector<const LiveLine*>& fresh) {
    // Shades take in the lines passed even when none is fresh, so this stands before the early
    // return.
    shades_[meetingID] = MeetingPanel::shadesAdding(shades_[meetingID], lines);
    if (fresh.empty()) return;
    if (!shown_) {
        // Only the first unseen line is kept, as the mark starts there and MissedSpan gets the
        // panel's own lines for the rest.
        if (!firstUnseen_) {
            firstUnseen_ = fresh.front()->id;
            firstUnseenAt_ = fresh.front()->startAt;
        }
    } else if (auto it = tabs_.find(meetingID); it != tabs_.end() && it->second == PanelTab::notes) {
        // Counts only while the notes tab is chosen: three fresh lines raise 2 to 5. A meeting
        // with no stored tab is not counted.
        unseenWhileNotes_ += static_cast<int>(fresh.size());
    }
}

bool LivePanelCoordinator::notesOutcome(const std::string& meetingID, NotesOutcome outcome) {
    // False means the outcome is not for the meeting held here. On true the panel has not been
    // redrawn yet; that is left to the caller.
    if (!ended_ || ended_->meetingID != meetingID) return false;
    if (outcome == NotesOutcome::ready) {
        ended_->ending = NotesEnding::ready;
        ended_->readyAt = now();
        // The pending timer was set for the longer limit, so it is set again now that readyAt is
        // known.
        scheduleEnding();
    } else {
        endEnding(false);
    }
    return true;
}

// Actions of the panel

void LivePanelCoordinator::panelAction(PanelAction action, const MeetingPanel& panel) {
    switch (action) {
    case PanelAction::pause: onPause(true); break;
    case PanelAction::resume: onPause(false); break;
    case PanelAction::openZelto:
        if (onOpenZelto) onOpenZelto(panel.tab);
        break;
    case PanelAction::more: showMoreMenu(panel); break;
    case PanelAction::end: onEndMeeting(); break;
    case PanelAction::fold: fold(); break;
    case PanelAction::open:
        if (onOpenZelto) onOpenZelto(std::nullopt);
        endEnding(false);
        onChange();
        break;
    case PanelAction::closeEnding:
        endEnding(false);
        onChange();
        break;
    case PanelAction::alwaysAfter:
        // The flag tells this choice from hintSwitch and from the more menu's useNotesAfter, which
        // call the same function with false.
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

void LivePanelCoordinator::select(PanelTab tab, const std::string& meetingID) {
    tabs_[meetingID] = tab;
    // The counted lines came in while the notes tab hid them; on the transcript tab they can be
    // seen, so the count starts over.
    if (tab == PanelTab::transcript) unseenWhileNotes_ = 0;
    onChange();
}

// The discard question

void LivePanelCoordinator::askDiscard(const std::string& meetingID) {
    onDiscardAsk(meetingID);
    // Dismissing the question answers no, and the watch is stopped first. shownPanel_ is looked up
    // when that happens, as the panel may have been redrawn or hidden since the question was put.
    screen_->watchDismissal(guarded([this] {
        screen_->stopDismissal();
        onDiscardAsk(std::nullopt);
        redraw(shownPanel_ ? std::optional<MeetingPanel>(shownPanel_->confirming(false)) : std::nullopt);
    }));
    redraw(shownPanel_ ? std::optional<MeetingPanel>(shownPanel_->confirming(true)) : std::nullopt);
}

void LivePanelCoordinator::answerDiscard(bool discard, const std::string& meetingID) {
    screen_->stopDismissal();
    if (!discard) {
        onDiscardAsk(std::nullopt);
        redraw(shownPanel_ ? std::optional<MeetingPanel>(shownPanel_->confirming(false)) : std::nullopt);
        return;
    }
    onDiscard(meetingID);
    if (ended_ && ended_->meetingID == meetingID) endEnding(false);
    // Both the question and shownPanel_ go before onChange, or a refresh through
    // showWithoutMeeting could bring the discarded meeting back.
    onDiscardAsk(std::nullopt);
    shownPanel_.reset();
    onChange();
}

void LivePanelCoordinator::redraw(std::optional<MeetingPanel> panel) {
    if (!panel) {
        onChange();
        return;
    }
    // show returns early for an equal model that is already up; with shown_ false it draws in any
    // case.
    shownPanel_.reset();
    shown_ = false;
    show(*panel, false);
}

// Drops and resizes

void LivePanelCoordinator::dropped(const Rect& frame) {
    if (!platform_.screens) return;
    auto screen = PanelLayout::screenContaining(frame, platform_.screens->screens());
    if (!screen) return;
    const Rect v = screen->visible;
    const bool right = frame.midX() >= v.midX();
    const auto strip = screen_->strip();
    const bool stripSide = strip && (*strip == StageManagerStrip::Edge::right) == right;
    PillPlacement placement = screen_->savedPlacement();
    // With a strip on the left, a panel centred at 360 on a screen 1440 wide starting at 0 goes to
    // the bottom edge with along = 360 / 1440 = 0.25, even if it was dropped high up.
    if (frame.minY() - v.minY() <= PanelLayout::bottomSnapZone || stripSide) {
        placement.edge = PillPlacement::Edge::bottom;
        placement.along = v.width > 0 ? std::clamp((frame.midX() - v.minX()) / v.width, 0.0, 1.0) : 0;
    } else {
        placement.edge = right ? PillPlacement::Edge::right : PillPlacement::Edge::left;
        // The panel's top sets the pill's place along the side.
        placement.along = v.height > 0 ? std::clamp((v.maxY() - frame.maxY()) / v.height, 0.0, 1.0) : 0;
    }
    screen_->rememberPlacement(placement, screen);
    // Empties the record so that the next show draws even an equal model, now at the new place.
    // shown_ is left alone, so the move does not count as a return after being hidden.
    shownPanel_.reset();
    onMoved();
}

void LivePanelCoordinator::resized(const Rect& frame) {
    const Rect p = screen_->pillVisibleFrame();
    PillPlacement placement = screen_->savedPlacement();
    placement.along = p.height > 0 ? std::clamp((p.maxY() - frame.maxY()) / p.height, 0.0, 1.0) : 0;
    placement.panelHeight = frame.height;
    screen_->rememberPlacement(placement, std::nullopt);
}

// After a meeting

MeetingPanel LivePanelCoordinator::endedPanel() const {
    // Call this only with ended_ set, as showWithoutMeeting does; there is no test here.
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
    if (auto* ask = askOf(e.meetingID)) p.ask = *ask;
    return p;
}

void LivePanelCoordinator::scheduleEnding() {
    // An earlier timer is replaced, not joined by a second one. An overdue ending gets a delay of
    // 0.
    endedTimer_.cancel();
    if (!ended_) return;
    const double due = ended_->readyAt ? *ended_->readyAt + kEndingAfterReady : ended_->since + kEndingUnready;
    endedTimer_ = platform_.runtime->main().postAfter(std::max(0.0, due - now()),
                                                      guarded([this] { expireEnding(now()); }));
}

void LivePanelCoordinator::expireEnding(double at) {
    // Under the pointer the ending just stays, with no new timer; endingHover checks again once
    // the pointer has left.
    if (!ended_ || endingHovered_) return;
    const double due = ended_->readyAt ? *ended_->readyAt + kEndingAfterReady : ended_->since + kEndingUnready;
    if (at < due) {
        scheduleEnding();
        return;
    }
    endEnding(true);
    onChange();
}

void LivePanelCoordinator::endEnding(bool fading) {
    // With no ending held, the capsule and the timer are left alone. The panel is not redrawn
    // here, so callers that need that follow with onChange.
    if (!ended_) return;
    ended_.reset();
    endingHovered_ = false;
    endedTimer_.cancel();
    screen_->hideEnding(fading ? kEndingFade : 0);
}

// The hint card and the audio check

void LivePanelCoordinator::fix(const HealthProblem::Action& action) {
    // A microphone problem leads to the device menu; other kinds open their URL, or do nothing
    // without a workspace.
    if (action.kind == HealthProblem::Action::Kind::chooseMicrophone)
        showDeviceMenu();
    else if (platform_.workspace)
        platform_.workspace->openURL(action.url);
}

void LivePanelCoordinator::showAudioCheck(AudioCheck::State state) {
    AudioCheck check;
    check.state = state;
    audioCheck_ = check;
    screen_->showAudioCheck(check);
}

void LivePanelCoordinator::audioCheckAction(AudioCheck::Action action) {
    switch (action) {
    case AudioCheck::Action::playTestSound: playTestSound(); break;
    case AudioCheck::Action::openSettings:
        if (platform_.workspace) platform_.workspace->openURL(HealthProblem::systemAudioSettings);
        break;
    case AudioCheck::Action::done:
    case AudioCheck::Action::notNow: hideAudioCheck(); break;
    }
}

void LivePanelCoordinator::hideAudioCheck() {
    audioCheck_.reset();
    screen_->hideAudioCheck();
}

void LivePanelCoordinator::redrawAudioCheck() {
    // Shows the card again from its stored state, as its anchor is worked out at each show; a
    // closed card stays closed.
    if (audioCheck_) screen_->showAudioCheck(*audioCheck_);
}

void LivePanelCoordinator::playTestSound() {
    // Taken before the sound starts: a sample heard since then is the sound.
    const double startedAt = now();
    if (!platform_.sound || !platform_.sound->play(kTestSound, kTestSoundVolume)) {
        showAudioCheck(AudioCheck::State::notHeard);
        return;
    }
    showAudioCheck(AudioCheck::State::listening);
    platform_.runtime->main().postAfter(AudioCheck::listenFor, guarded([this, startedAt] {
        // The card may have been closed or started over while the sound was awaited, so the result
        // is shown only on a card still in the listening state and with capture running.
        if (!audioCheck_ || audioCheck_->state != AudioCheck::State::listening || !capture_.running()) return;
        showAudioCheck(AudioCheck::result(capture_.status().system.lastNonZeroAt, startedAt).state);
    }));
}

// Menus

void LivePanelCoordinator::showDeviceMenu() {
    auto target = std::make_shared<MenuTarget>(guarded([this](const MenuTarget::Choice& c) { chose(c); }));
    const DeviceMenu model = deviceMenu();

    std::vector<PopUpMenuItem> items{PopUpMenuItem::header(Copy::microphone())};
    for (const auto& row : model.microphones) {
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
    menuTarget_ = target;
    screen_->showMenu(std::move(items));
}

void LivePanelCoordinator::showMoreMenu(const MeetingPanel& panel) {
    auto target = std::make_shared<MenuTarget>(guarded([this](const MenuTarget::Choice& c) { chose(c); }));
    std::vector<PopUpMenuItem> items;
    for (PillMenuItem more : panel.more) {
        if (more == PillMenuItem::useNotesAfter || more == PillMenuItem::discard)
            items.push_back(PopUpMenuItem::separator());
        auto item = target->item(itemName(more), title(more), more);
        // The flag only marks the item; its menu is built when chose gets the pick.
        item.submenu = more == PillMenuItem::microphone;
        item.destructive = more == PillMenuItem::discard;
        if (more == PillMenuItem::useNotesAfter) item.subtitle = Copy::useNotesAfterSubtitle();
        items.push_back(std::move(item));
    }
    menuTarget_ = target;
    screen_->showMenu(std::move(items));
}

void LivePanelCoordinator::chose(const MenuTarget::Choice& choice) {
    if (auto* mic = std::get_if<MenuTarget::Microphone>(&choice)) {
        // Device picks leave through callbacks for the owner to apply; nothing is stored here.
        onMicrophoneChosen(mic->uid);
    } else if (auto* audio = std::get_if<MeetingAudio>(&choice)) {
        onMeetingAudioChosen(*audio);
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

void LivePanelCoordinator::moreSelected(PillMenuItem item) {
    // A menu or panel can outlast its meeting, and a late pick is then ignored.
    if (!capture_.running()) return;
    const std::string meetingID = capture_.meeting().id;
    switch (item) {
    case PillMenuItem::microphone: break;
    case PillMenuItem::startNew: onStartNewMeeting(); break;
    case PillMenuItem::checkAudio: showAudioCheck(AudioCheck::State::ready); break;
    case PillMenuItem::useNotesAfter:
        if (onUseAfterMeeting) onUseAfterMeeting(meetingID, false);
        break;
    case PillMenuItem::useAllSound:
        capture_.useAllSound();
        onChange();
        break;
    case PillMenuItem::useBuiltInMicrophone:
        capture_.useBuiltInMicrophone();
        onChange();
        break;
    case PillMenuItem::discard: askDiscard(meetingID); break;
    }
}

} // namespace zelto
