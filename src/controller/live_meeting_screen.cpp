/*
 * Drives the windows of the live panel for the meeting controller and carries what the user does
 * in them back as actions. Calls come down as models, such as a MeetingPanel, which are turned
 * into views and placed by the pill's frame, edge and visible area. On the way back, setActions
 * wires the callbacks of the long-lived windows, while a view built for a show brings its own.
 * Both kinds read actions_ when they fire and hold a weak pointer to alive_, so they do nothing
 * once the screen is gone.
 */
#include "controller/live_meeting_screen.h"

#include "platform/platform.h"
#include "ui/model/panel_layout.h"
#include "ui/views/card_views.h"

namespace zelto {

using Edge = PillPlacement::Edge;

// live_ is declared before ask_ in the class and so is built first, which the ask area needs
// because it is given *live_. platform.windows must be set by now, as it is dereferenced for
// dismissal_.
LiveMeetingScreen::LiveMeetingScreen(Platform& platform, std::shared_ptr<UserDefaults> defaults,
                                     std::filesystem::path pasteFolder)
    : PanelMeetingScreen(platform, std::move(defaults)),
      live_(std::make_unique<LivePanelController>(platform)),
      ask_(std::make_unique<AskArea>(*live_, platform, std::move(pasteFolder))),
      audioCheck_(platform, "audioCheck"),
      ending_(platform, "capsule"),
      menu_(platform),
      dismissal_(*platform.windows) {}

// alive_ is the last member declared, so it is destroyed first, and callbacks that fire while the
// other members go find it expired. During this body it is still held.
LiveMeetingScreen::~LiveMeetingScreen() {
    dismissal_.stop();
    ask_.reset(); // before the panel it is wired to
}

void LiveMeetingScreen::setActions(Actions actions) {
    PanelMeetingScreen::setActions(std::move(actions));
    std::weak_ptr<int> alive = alive_;
    // Turns a pointer to a member of Actions into a callback that passes on whatever arguments it
    // gets, so one helper serves callbacks of different shapes. alive is tested before actions_ is
    // touched, as this may dangle by then, and an action left unset is skipped.
    auto act = [this, alive](auto member) {
        return [this, alive, member](auto&&... args) {
            if (!alive.expired() && actions_.*member) (actions_.*member)(args...);
        };
    };
    live_->onDropped = act(&Actions::panelDropped);
    live_->onResized = act(&Actions::panelResized);
    live_->onHover = act(&Actions::endingHover);
    // The ended meeting can stand in the panel or in this capsule, so a pointer over either one
    // reports to the same action and holds the ending back.
    ending_.onHover = act(&Actions::endingHover);
    live_->notes()->onEdit = act(&Actions::notesEdit);
    live_->onResignKey = act(&Actions::panelResignedKey);
    ask_->onAskSubmit = act(&Actions::askSubmit);
    ask_->onAskPaste = act(&Actions::askPaste);
    ask_->onAskEscape = act(&Actions::askEscape);
}

AskInput* LiveMeetingScreen::askField() { return ask_->askField().get(); }
AskInput* LiveMeetingScreen::followUp() { return ask_->followUp().get(); }
void LiveMeetingScreen::giveBackKeys() { live_->giveBackKeys(); }

LivePanelView LiveMeetingScreen::view(const MeetingPanel& panel, bool faded) {
    std::weak_ptr<int> alive = alive_;
    // Each callback reaches the action current when it fires, with the model
    // the view was built from; nothing once the screen is gone.
    auto with = [this, alive, panel](auto member) {
        // The view's own arguments come first and the captured panel last: onTab(tab) arrives as
        // panelTab(tab, panel).
        return [this, alive, member, panel](auto&&... args) {
            if (!alive.expired() && actions_.*member) (actions_.*member)(args..., panel);
        };
    };
    LivePanelView v;
    v.panel = panel;
    v.edge = panelEdge();
    v.faded = faded;
    v.onAction = with(&Actions::panelAction);
    v.onTab = with(&Actions::panelTab);
    v.onAddToNotes = with(&Actions::panelAddToNotes);
    v.onMissed = with(&Actions::panelMissed);
    v.onDiscardAnswer = with(&Actions::panelDiscardAnswer);
    v.onFix = [this, alive](PillMenuItem item) {
        if (!alive.expired() && actions_.panelFix) actions_.panelFix(item);
    };
    v.onCaughtUp = [this, alive] {
        if (!alive.expired() && actions_.panelCaughtUp) actions_.panelCaughtUp();
    };
    // The window follows the pointer while the title row or the strip is dragged.
    v.onDrag = [this, alive](bool ended) {
        if (alive.expired()) return;
        if (ended)
            live_->dragEnded();
        else
            live_->dragChanged();
    };
    v.onResize = [this, alive](bool ended) {
        if (alive.expired()) return;
        if (ended)
            live_->resizeEnded();
        else
            live_->resizeChanged(pill().visibleFrame());
    };
    v.askField = live_->askField;
    v.followUp = live_->followUp;
    v.onAsk = [this, alive](const AskAction& action) {
        if (!alive.expired() && actions_.askAction) actions_.askAction(action);
    };
    return v;
}

void LiveMeetingScreen::showPanel(const MeetingPanel& panel, bool faded) {
    // The saved placement is adjusted to the Stage Manager strip first. Its panelHeight is what a
    // resize stored; without one the default height applies.
    const PillPlacement placement = PanelLayout::shown(pill().saved(), pill().strip());
    const double height = placement.panelHeight.value_or(PanelLayout::panelHeight);
    const Rect frame =
        PanelLayout::panelFrame(height, pill().frame(), placement.edge, pill().visibleFrame(), panel.ask.wide);
    live_->show(view(panel, faded), frame, pill().frame());
    ask_->shown(panel);
}

void LiveMeetingScreen::hidePanel(bool shrinking) {
    // Notes are sent before the window starts to hide. Shrinking gives the pill's frame as the
    // place to shrink to, and nullopt means there is none.
    live_->notes()->send();
    if (shrinking)
        live_->hide(pill().frame());
    else
        live_->hide(std::nullopt);
    ask_->hidden();
}

std::optional<Rect> LiveMeetingScreen::panelFrame() {
    auto& panel = live_->panel();
    if (!panel.isVisible()) return std::nullopt;
    return live_->targetFrame();
}

Rect LiveMeetingScreen::hintAnchor() {
    if (auto frame = panelFrame()) return *frame;
    return pill().frame();
}

void LiveMeetingScreen::showAudioCheck(const AudioCheck& check) {
    std::weak_ptr<int> alive = alive_;
    AudioCheckView v;
    v.check = check;
    v.onAction = [this, alive](AudioCheck::Action a) {
        if (!alive.expired() && actions_.audioCheckAction) actions_.audioCheckAction(a);
    };
    // The view is captured by value because the card may draw it after this call has returned. The
    // anchor is worked out once here, so after the panel has moved the card has to be shown again.
    showCard(audioCheck_, [v](const kit::Environment& env) { return v.body(env); }, hintAnchor());
}

void LiveMeetingScreen::hideAudioCheck() { audioCheck_.hide(0); }

void LiveMeetingScreen::showEnding(NotesEnding ending) {
    std::weak_ptr<int> alive = alive_;
    NotesEndingCapsule c;
    c.ending = ending;
    c.blur = true;
    c.onOpen = [this, alive] {
        if (!alive.expired() && actions_.endingOpen) actions_.endingOpen();
    };
    c.onClose = [this, alive] {
        if (!alive.expired() && actions_.endingClose) actions_.endingClose();
    };
    showCard(ending_, [c](const kit::Environment& env) { return c.body(env); }, pill().frame());
}

void LiveMeetingScreen::hideEnding(double fadingFor) { ending_.hide(fadingFor); }

void LiveMeetingScreen::showMenu(std::vector<PopUpMenuItem> items) {
    std::weak_ptr<int> alive = alive_;
    Point at = platform_.windows ? platform_.windows->mouseLocation() : Point{};
    // A menu closed without a choice gives no name, and menuChosen is then not called.
    menu_.open(std::move(items), at, pill().visibleFrame(), [this, alive](std::optional<std::string> picked) {
        if (!alive.expired() && picked && actions_.menuChosen) actions_.menuChosen(*picked);
    });
}

void LiveMeetingScreen::receiveNotes(const std::string& meetingID, int64_t rev, const std::string& text) {
    live_->notes()->receive(meetingID, rev, text);
}

void LiveMeetingScreen::sendNotes() { live_->notes()->send(); }

bool LiveMeetingScreen::notesWaiting() { return live_->notes()->waiting(); }

Rect LiveMeetingScreen::pillFrame() { return pill().frame(); }

Rect LiveMeetingScreen::pillVisibleFrame() { return pill().visibleFrame(); }

void LiveMeetingScreen::rememberPlacement(const PillPlacement& placement, std::optional<ScreenInfo> screen) {
    pill().remember(placement, screen);
}

PillPlacement LiveMeetingScreen::savedPlacement() { return pill().saved(); }

std::optional<StageManagerStrip::Edge> LiveMeetingScreen::strip() { return pill().strip(); }

// The discard question starts this watch; an answer stops it through stopDismissal, and so does
// the destructor.
void LiveMeetingScreen::watchDismissal(std::function<void()> dismissed) { dismissal_.start(std::move(dismissed)); }

void LiveMeetingScreen::stopDismissal() { dismissal_.stop(); }

} // namespace zelto
