// The prompt with its Always/Never menu, and the card about another call:
// what they show, whether the pointer or the open menu holds the prompt, and
// their actions. Lives on the main thread; it reads the session machine and
// reports each answer as an event, and a setting picked in the menu, through
// the callbacks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "controller/meeting_screen.h"
#include "detection/meeting_app.h"
#include "detection/meeting_session_machine.h"

namespace zelto {

class PromptCards {
public:
    PromptCards(std::shared_ptr<MeetingScreen> screen, const MeetingSessionMachine& machine);
    PromptCards(const PromptCards&) = delete;
    PromptCards& operator=(const PromptCards&) = delete;

    // An answer on a card, for the machine.
    std::function<void(const MeetingEvent&)> onEvent;
    // A setting picked in the menu for an application (bundle id).
    std::function<void(MeetingAppSetting, const std::string&)> onChoose;

    // The prompt's, its menu's and the other-call card's actions.
    void installActions(CardActions& actions);

    void showPrompt(const MeetingPrompt& prompt);
    void hidePrompt();
    // `leftOut`: the meeting records its own application's sound only, so
    // the other call is not in it.
    void showOtherCall(const MeetingApp& app, bool leftOut);
    void hideOtherCall();
    // Shows the other-call card again, if it is up.
    void redrawOtherCall(bool leftOut);

private:
    template <class F>
    auto guarded(F fn);
    void send(const MeetingEvent& event);
    void showMenu(const MeetingApp& app);
    void menuClosed(std::optional<MeetingAppSetting> setting);

    std::shared_ptr<MeetingScreen> screen_;
    const MeetingSessionMachine& machine_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool hovered_ = false;
    bool menuOpen_ = false;
    std::optional<MeetingApp> menuApp_;
    std::optional<MeetingApp> otherCall_;
};

} // namespace zelto
