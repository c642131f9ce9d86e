// The meeting screen on the window layer: the pill with its hover tooltip,
// the prompt with its Always/Never menu, and the other-call,
// started-by-mistake and hint cards, each a floating panel placed beside the
// pill. The live panel, the audio check and the ending capsule are drawn by
// subclasses; here they show nothing.
#pragma once

#include <memory>

#include "controller/meeting_screen.h"
#include "ui/panels/card_panel_controller.h"
#include "ui/panels/pill_panel_controller.h"
#include "ui/panels/pop_up_menu.h"
#include "ui/panels/tooltip_panel_controller.h"

namespace zelto {

struct Platform;
class UserDefaults;

class PanelMeetingScreen : public MeetingScreen {
public:
    // Needs the platform's window service; `defaults` keeps the pill's placement.
    PanelMeetingScreen(Platform& platform, std::shared_ptr<UserDefaults> defaults);
    ~PanelMeetingScreen() override;

    void setActions(Actions actions) override;

    void showPrompt(const MeetingPrompt& prompt) override;
    void hidePrompt() override;
    void showPromptMenu(const MeetingApp& app) override;
    void showOtherCall(const OtherCall& call) override;
    void hideOtherCall() override;
    void showMistakeCard() override;
    void hideMistakeCard() override;
    void showHint(const HealthProblem& problem) override;
    void hideHint() override;

    void showPill(const PillState& state) override;
    void hidePill() override;
    bool pillHovered() const override;
    void showTooltip(const PillTooltip& tooltip) override;
    void hideTooltip() override;
    void showWithoutMeeting() override;
    bool placePill(PillPlacement::Edge edge, double along, std::optional<Rect> display) override;
    void setAppearance(bool dark) override;
    void avoidStrip(std::optional<StageManagerStrip::Edge> strip) override;

    PillPanelController& pill() { return pill_; }
    CardPanelController& promptCard() { return prompt_; }
    CardPanelController& otherCallCard() { return otherCall_; }
    CardPanelController& mistakeCard() { return mistake_; }
    CardPanelController& hintCard() { return hint_; }
    PopUpMenu& promptMenu() { return menu_; }

protected:
    // What the hint card stands beside: the pill; the live panel once it shows.
    virtual Rect hintAnchor() { return pill_.frame(); }
    // Shows a card beside `anchor` on the pill's shown edge, within its screen.
    void showCard(CardPanelController& card, CardPanelController::Content content, const Rect& anchor);

    Platform& platform_;

private:
    // Calls the action current when it fires; nothing once the screen is gone.
    template <class Group, class... Args>
    std::function<void(Args...)> forward(std::function<void(Args...)> Group::*member) {
        std::weak_ptr<int> alive = alive_;
        return [this, alive, member](Args... args) {
            if (!alive.expired() && actions_.*member) (actions_.*member)(args...);
        };
    }

    PillPanelController pill_;
    TooltipPanelController tooltip_;
    CardPanelController prompt_;
    CardPanelController otherCall_;
    CardPanelController mistake_;
    CardPanelController hint_;
    PopUpMenu menu_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace zelto
