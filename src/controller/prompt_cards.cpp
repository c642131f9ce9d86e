/*
 * Links the prompt, its menu and the other-call card to the session machine. Pointer and menu
 * actions become events sent through onEvent; the machine itself is only read here, to learn which
 * application is being prompted for. hovered_ and menuOpen_ together decide whether the prompt is
 * held, so the code that changes either one also has to send the hold that follows from it.
 */
#include "controller/prompt_cards.h"

#include "controller/weakly.h"
#include "ui/model/copy.h"

namespace zelto {

PromptCards::PromptCards(std::shared_ptr<MeetingScreen> screen, const MeetingSessionMachine& machine)
    : screen_(std::move(screen)), machine_(machine) {}

template <class F>
auto PromptCards::guarded(F fn) {
    // The actions capture this and may outlive the object. alive_ goes with it, and from then on
    // they do nothing.
    return weakly(alive_, std::move(fn));
}

void PromptCards::send(const MeetingEvent& event) {
    if (onEvent) onEvent(event);
}

void PromptCards::installActions(CardActions& a) {
    a.promptStart = guarded([this] { send(MeetingEvent::startNow()); });
    a.promptNotNow = guarded([this] { send(MeetingEvent::notNow()); });
    a.promptContinue = guarded([this] { send(MeetingEvent::continuePrevious()); });
    a.promptMore = guarded([this] {
        if (machine_.phase().kind == MeetingSessionMachine::Phase::Kind::prompting)
            showMenu(machine_.phase().prompt.app);
    });
    a.promptMenuClosed = guarded([this](std::optional<MeetingAppSetting> setting) { menuClosed(setting); });
    a.promptHover = guarded([this](bool hovered) {
        hovered_ = hovered;
        // Moving from the card to its open menu ends the hover, so the menu alone must keep the
        // hold: false || true is still true.
        send(MeetingEvent::holdPrompt(hovered_ || menuOpen_));
    });
    a.otherCallSwitch = guarded([this] { send(MeetingEvent::switchToOtherCall()); });
    a.otherCallClose = guarded([this] { send(MeetingEvent::dismissOtherCall()); });
    a.otherCallHover = guarded([this](bool hovered) { send(MeetingEvent::holdOtherCall(hovered)); });
}

void PromptCards::showPrompt(const MeetingPrompt& prompt) { screen_->showPrompt(prompt); }

void PromptCards::hidePrompt() {
    // The next prompt must not start as hovered. The menu's state stays, so a choice made after
    // the prompt has gone still reaches onChoose.
    hovered_ = false;
    screen_->hidePrompt();
}

void PromptCards::showOtherCall(const MeetingApp& app, bool leftOut) {
    otherCall_ = app;
    screen_->showOtherCall({Copy::otherCallTitle(app),
                            leftOut ? Copy::otherCallLeftOut(app) : Copy::otherCallIncluded()});
}

void PromptCards::hideOtherCall() {
    otherCall_.reset();
    screen_->hideOtherCall();
}

void PromptCards::redrawOtherCall(bool leftOut) {
    if (otherCall_) showOtherCall(*otherCall_, leftOut);
}

void PromptCards::showMenu(const MeetingApp& app) {
    menuOpen_ = true;
    menuApp_ = app;
    send(MeetingEvent::holdPrompt(true));
    screen_->showPromptMenu(app);
}

void PromptCards::menuClosed(std::optional<MeetingAppSetting> setting) {
    // A second close finds menuOpen_ false and is ignored, so one menu gives at most one answer.
    if (!menuOpen_ || !menuApp_) return;
    menuOpen_ = false;
    auto app = *menuApp_;
    menuApp_.reset();
    if (setting && onChoose) onChoose(*setting, app.bundleID);
    // The prompt may have gone or changed application while the menu was open. The setting has
    // been passed on by then, but it must not answer another prompt.
    auto& phase = machine_.phase();
    if (phase.kind != MeetingSessionMachine::Phase::Kind::prompting || !(phase.prompt.app == app))
        return;
    if (setting == MeetingAppSetting::always)
        send(MeetingEvent::startNow());
    else if (setting == MeetingAppSetting::never)
        send(MeetingEvent::notNow());
    else
        send(MeetingEvent::holdPrompt(hovered_));
}

} // namespace zelto
