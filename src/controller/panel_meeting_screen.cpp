/*
 * Turns the controller's show and hide calls into floating panels laid out around the pill. Each
 * card gets a view filled with its data and button handlers, and showCard places it using the
 * pill's edge and screen. Clicks and hovers travel back through forward(), which looks up the
 * handler in actions_ only when it fires. Panel positions are read from the pill at the moment of
 * showing, so a card must be shown again after the pill moves.
 */
#include "controller/panel_meeting_screen.h"

#include "detection/meeting_app_list.h"
#include "platform/platform.h"
#include "ui/model/copy.h"
#include "ui/model/panel_layout.h"
#include "ui/views/app_icon.h"
#include "ui/views/card_views.h"

namespace zelto {

PanelMeetingScreen::PanelMeetingScreen(Platform& platform, std::shared_ptr<UserDefaults> defaults)
    : platform_(platform), pill_(platform, std::move(defaults)), tooltip_(platform),
      prompt_(platform, "prompt", &PanelLayout::promptFrame), otherCall_(platform, "card"),
      mistake_(platform, "card", &PanelLayout::promptFrame), hint_(platform, "hint"),
      menu_(platform) {}

// Members are destroyed in reverse order of declaration. alive_ is declared last and so expires
// first: a callback that a panel fires during its own teardown finds it expired and does nothing.
// Keep it last when adding members.
PanelMeetingScreen::~PanelMeetingScreen() = default;

void PanelMeetingScreen::setActions(Actions actions) {
    // The handlers wired below read actions_ when they fire, so a later call here also changes
    // what the buttons of a card already on screen do.
    MeetingScreen::setActions(std::move(actions));
    pill_.onClick = forward(&Actions::pillClick);
    pill_.onStop = forward(&Actions::pillStop);
    pill_.onHover = forward(&Actions::pillHover);
    pill_.onMoved = forward(&Actions::pillMoved);
    std::weak_ptr<int> alive = alive_;
    // This callback returns a value, which forward() cannot do, so it makes the same alive check
    // itself. Without a screen service, an action or an application it reports no call window.
    pill_.callWindow = [this, alive]() -> std::optional<Rect> {
        if (alive.expired() || !actions_.callApp || !platform_.screens) return std::nullopt;
        auto app = actions_.callApp();
        if (!app) return std::nullopt;
        return CallWindow::frame(*platform_.screens, *app);
    };
    prompt_.onHover = forward(&Actions::promptHover);
    otherCall_.onHover = forward(&Actions::otherCallHover);
    mistake_.onHover = forward(&Actions::mistakeHover);
}

void PanelMeetingScreen::showCard(CardPanelController& card, CardPanelController::Content content,
                                  const Rect& anchor) {
    // The edge and the screen bounds come from the pill even when the anchor is something else, so
    // the cards all open towards the same side.
    card.show(std::move(content), anchor, pill_.shownEdge(), pill_.visibleFrame());
}

void PanelMeetingScreen::showPrompt(const MeetingPrompt& prompt) {
    // The content closure below takes its own copy of the view, because the card draws after this
    // local is gone.
    PromptView view;
    view.prompt = prompt;
    view.icon = platform_.appRegistry
                    ? appIconImage(MeetingAppList::icon(*platform_.appRegistry, prompt.app.bundleID))
                    : genericAppIcon();
    view.onStart = forward(&Actions::promptStart);
    view.onNotNow = forward(&Actions::promptNotNow);
    view.onContinue = forward(&Actions::promptContinue);
    view.onMore = forward(&Actions::promptMore);
    view.blur = true;
    // The countdown is read from the clock whenever the card is drawn.
    showCard(prompt_, [view](const kit::Environment& env) { return view.body(env); }, pill_.frame());
}

void PanelMeetingScreen::hidePrompt() { prompt_.hide(0); }

void PanelMeetingScreen::showPromptMenu(const MeetingApp& app) {
    // The item names are also the raw values that fromRaw reads back into a MeetingAppSetting on
    // closing, so the two must stay in step.
    std::vector<PopUpMenu::Item> items{{"always", Copy::alwaysTakeNotes(app)},
                                       {"never", Copy::neverAsk(app)}};
    Point at = platform_.windows ? platform_.windows->mouseLocation() : Point{};
    std::weak_ptr<int> alive = alive_;
    menu_.open(std::move(items), at, pill_.visibleFrame(),
               [this, alive](std::optional<std::string> picked) {
                   if (alive.expired() || !actions_.promptMenuClosed) return;
                   // Closing the menu without a pick is reported too, as an empty setting, so the
                   // controller learns that the menu is gone.
                   std::optional<MeetingAppSetting> setting;
                   if (picked) setting = fromRaw<MeetingAppSetting>(*picked);
                   actions_.promptMenuClosed(setting);
               });
}

void PanelMeetingScreen::showOtherCall(const OtherCall& call) {
    OtherCallView view;
    view.title = call.title;
    view.detail = call.detail;
    view.onSeparate = forward(&Actions::otherCallSwitch);
    view.onClose = forward(&Actions::otherCallClose);
    view.blur = true;
    showCard(otherCall_, [view](const kit::Environment& env) { return view.body(env); }, pill_.frame());
}

void PanelMeetingScreen::hideOtherCall() { otherCall_.hide(0); }

void PanelMeetingScreen::showMistakeCard() {
    StartedByMistakeView view;
    view.onDiscard = forward(&Actions::mistakeDiscard);
    view.onKeep = forward(&Actions::mistakeKeep);
    // Closing the card counts as keeping the meeting; only the discard button can throw it away.
    view.onClose = forward(&Actions::mistakeKeep);
    view.blur = true;
    showCard(mistake_, [view](const kit::Environment& env) { return view.body(env); }, pill_.frame());
}

void PanelMeetingScreen::hideMistakeCard() { mistake_.hide(0); }

void PanelMeetingScreen::showHint(const HealthProblem& problem) {
    HintView view;
    view.problem = problem;
    view.onAction = forward(&Actions::hintAction);
    view.onNotNow = forward(&Actions::hintNotNow);
    // The anchor is virtual, so a subclass can stand the hint beside another panel without
    // changing this method.
    showCard(hint_, [view](const kit::Environment& env) { return view.body(env); }, hintAnchor());
}

void PanelMeetingScreen::hideHint() { hint_.hide(0); }

void PanelMeetingScreen::showPill(const PillState& state) { pill_.show(state); }

void PanelMeetingScreen::hidePill() { pill_.hide(); }

bool PanelMeetingScreen::pillHovered() const { return pill_.hovered(); }

void PanelMeetingScreen::showTooltip(const PillTooltip& tooltip) {
    tooltip_.show(tooltip, pill_.frame(), pill_.shownEdge(), pill_.visibleFrame());
}

void PanelMeetingScreen::hideTooltip() { tooltip_.hide(); }

void PanelMeetingScreen::showWithoutMeeting() {
    pill_.hide();
    // The user's drop held only for that meeting's pill; a placement the
    // parent sent meanwhile applies now.
    pill_.droppedOn.reset();
    // The waiting placement is copied before the member is cleared, and cleared before place()
    // runs, so anything place() stores there is not wiped afterwards. The user's drop has to be
    // forgotten first, or the placement would go on waiting behind it.
    if (auto waiting = pill_.waiting) {
        pill_.waiting.reset();
        pill_.place(waiting->first, waiting->second, std::nullopt);
    }
}

bool PanelMeetingScreen::placePill(PillPlacement::Edge edge, double along, std::optional<Rect> display) {
    return pill_.place(edge, along, display);
}

void PanelMeetingScreen::setAppearance(bool dark) {
    if (platform_.windows) platform_.windows->setAppearance(dark);
}

void PanelMeetingScreen::avoidStrip(std::optional<StageManagerStrip::Edge> strip) { pill_.avoid(strip); }

} // namespace zelto
