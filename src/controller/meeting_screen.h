// What the controller puts on screen during and after a meeting: the pill
// with its tooltip, the live panel, and the prompt and cards beside them.
// The controller decides what shows; a screen draws it and reports what the
// person does through the actions the controller hands it. The live panel
// and Ask are faces of their own (live_panel_face.h, ask_face.h), each with
// its group of actions. The base class shows nothing (a helper without
// windows).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "controller/ask_face.h"
#include "controller/live_panel_face.h"
#include "detection/meeting_session_machine.h"
#include "platform/geometry.h"
#include "platform/stage_manager_strip.h"
#include "protocol/pill_placement.h"
#include "ui/model/health.h"
#include "ui/model/pill_state.h"

namespace zelto {

// The prompt and the cards beside the pill.
struct CardActions {
    // Prompt card.
    std::function<void()> promptStart, promptNotNow, promptContinue;
    std::function<void()> promptMore;
    std::function<void(bool)> promptHover;
    // Prompt menu: a setting was picked ("always" or "never"), or none.
    std::function<void(std::optional<MeetingAppSetting>)> promptMenuClosed;
    // Other-call card.
    std::function<void()> otherCallSwitch, otherCallClose;
    std::function<void(bool)> otherCallHover;
    // Started-by-mistake card.
    std::function<void()> mistakeDiscard, mistakeKeep;
    std::function<void(bool)> mistakeHover;
    // Hint card.
    std::function<void()> hintAction, hintNotNow;
};

struct PillActions {
    std::function<void()> pillClick, pillStop;
    std::function<void(bool)> pillHover;
    // The pill moved (a drag, or away from the Stage Manager strip):
    // everything beside it is laid out again.
    std::function<void()> pillMoved;
    // The bundle id of the application whose call window places the pill:
    // the prompt's or the meeting's; none otherwise.
    std::function<std::optional<std::string>()> callApp;
};

class MeetingScreen : public LivePanelFace, public AskFace {
public:
    // Set once by the controller at start; each holds its owner weakly.
    struct Actions : PillActions, CardActions, LivePanelActions, AskActions {};

    // What the other-call card says.
    struct OtherCall {
        std::string title;
        std::string detail;
        bool operator==(const OtherCall&) const = default;
    };

    ~MeetingScreen() override = default;

    virtual void setActions(Actions actions) { actions_ = std::move(actions); }
    const Actions& actions() const { return actions_; }

    virtual void showPrompt(const MeetingPrompt&) {}
    virtual void hidePrompt() {}
    // The Always/Never menu for one application; closing it calls
    // promptMenuClosed (later, never inside this call).
    virtual void showPromptMenu(const MeetingApp&) {}
    virtual void showOtherCall(const OtherCall&) {}
    virtual void hideOtherCall() {}
    virtual void showMistakeCard() {}
    virtual void hideMistakeCard() {}
    virtual void showHint(const HealthProblem&) {}
    virtual void hideHint() {}

    virtual void showPill(const PillState&) {}
    virtual void hidePill() {}
    // The pointer rests on the pill.
    virtual bool pillHovered() const { return false; }
    virtual void showTooltip(const PillTooltip&) {}
    virtual void hideTooltip() {}
    // Nothing recorded: only what remains of the last meeting stays.
    virtual void showWithoutMeeting() {}

    // The parent's placement of the pill (display in screen coordinates);
    // false when it waits behind a placement the user dropped.
    virtual bool placePill(PillPlacement::Edge, double /*along*/, std::optional<Rect> /*display*/) {
        return true;
    }
    virtual void setAppearance(bool /*dark*/) {}
    // The side the Stage Manager strip occupies, or none.
    virtual void avoidStrip(std::optional<StageManagerStrip::Edge>) {}

protected:
    Actions actions_;
};

} // namespace zelto
