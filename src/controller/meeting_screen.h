// What the controller puts on screen during and after a meeting: the pill
// with its tooltip, the live panel, and the prompt and cards beside them.
// The controller decides what shows; a screen draws it and reports what the
// person does through the actions the controller hands it. The base class
// shows nothing (a helper without windows).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "detection/meeting_session_machine.h"
#include "platform/geometry.h"
#include "platform/stage_manager_strip.h"
#include "protocol/pill_placement.h"
#include "ui/model/health.h"
#include "ui/model/meeting_panel.h"
#include "ui/model/pill_state.h"
#include "ui/model/panel_layout.h"
#include "ui/panels/pop_up_menu.h"

namespace zelto {
class AskInput;
}

namespace zelto {

using PopUpMenuItem = PopUpMenu::Item;

class MeetingScreen {
public:
    // Set once by the controller at start; each holds the controller weakly.
    struct Actions {
        // Prompt card.
        std::function<void()> promptStart, promptNotNow, promptContinue;
        std::function<void()> promptMore;
        std::function<void(bool)> promptHover;
        // Prompt menu: a setting was picked ("always" or "never"), or none.
        std::function<void(std::optional<MeetingAppSetting>)> promptMenuClosed;
        // Other-call card.
        std::function<void()> otherCallSwitch, otherCallClose;
        std::function<void(bool)> otherCallHover;
        // Live panel: its view's callbacks, each with the model the view was
        // built from; the window's drop and resize; the notes editor's edit.
        std::function<void(PanelAction, const MeetingPanel&)> panelAction;
        std::function<void(PillMenuItem)> panelFix;
        std::function<void(PanelTab, const MeetingPanel&)> panelTab;
        std::function<void(const std::string&, const MeetingPanel&)> panelAddToNotes;
        std::function<void(const MeetingPanel&)> panelMissed;
        std::function<void()> panelCaughtUp;
        std::function<void(bool, const MeetingPanel&)> panelDiscardAnswer;
        std::function<void(const Rect&)> panelDropped;
        std::function<void(const Rect&)> panelResized;
        std::function<void(const std::string&, int64_t, const std::string&)> notesEdit;
        // A choice in the device or more menu (the menu's item name).
        std::function<void(const std::string&)> menuChosen;
        // The audio-check card and the ending capsule.
        std::function<void(AudioCheck::Action)> audioCheckAction;
        std::function<void()> endingOpen, endingClose;
        // Started-by-mistake card.
        std::function<void()> mistakeDiscard, mistakeKeep;
        std::function<void(bool)> mistakeHover;
        // Hint card.
        std::function<void()> hintAction, hintNotNow;
        // Pill.
        std::function<void()> pillClick, pillStop;
        std::function<void(bool)> pillHover;
        // The pill moved (a drag, or away from the Stage Manager strip):
        // everything beside it is laid out again.
        std::function<void()> pillMoved;
        // The bundle id of the application whose call window places the pill:
        // the prompt's or the meeting's; none otherwise.
        std::function<std::optional<std::string>()> callApp;
        // Live panel and ending capsule hover.
        std::function<void(bool)> endingHover;
        // Ask: the Ask views' actions; Return and the paste key in either
        // Ask input (with its text, or the files it brought); Escape in an
        // input; the live panel no longer taking the keyboard.
        std::function<void(const AskAction&)> askAction;
        std::function<void(const std::string&)> askSubmit;
        std::function<void(const std::vector<AskFile>&)> askPaste;
        std::function<void(AskInput*)> askEscape;
        std::function<void()> panelResignedKey;
    };

    // What the other-call card says.
    struct OtherCall {
        std::string title;
        std::string detail;
        bool operator==(const OtherCall&) const = default;
    };

    virtual ~MeetingScreen() = default;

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
    virtual void hideAudioCheck() {}
    // The audio-check card beside the live panel when it shows, else the pill.
    virtual void showAudioCheck(const AudioCheck&) {}
    // The capsule beside the pill after a meeting; hidden over `fadingFor` s.
    virtual void showEnding(NotesEnding) {}
    virtual void hideEnding(double /*fadingFor*/) {}
    // A pop-up menu at the pointer: its items (named by what they report).
    virtual void showMenu(std::vector<PopUpMenuItem>) {}
    // The notes editor of the live panel: a revision, and sending the edit now.
    virtual void receiveNotes(const std::string&, int64_t, const std::string&) {}
    virtual void sendNotes() {}
    // The live panel's frame now (its target while it animates); none while hidden.
    virtual std::optional<Rect> panelFrame() { return std::nullopt; }
    // The pill's frame and visible frame, and the edge things stand at.
    virtual Rect pillFrame() { return {}; }
    virtual Rect pillVisibleFrame() { return {}; }
    // Remembers a new pill placement the user made (persisted); `screen`
    // names where the panel was dropped.
    virtual void rememberPlacement(const PillPlacement&, std::optional<ScreenInfo>) {}
    virtual PillPlacement savedPlacement() { return {}; }
    virtual std::optional<StageManagerStrip::Edge> strip() { return std::nullopt; }
    // The discard question waits for a click elsewhere, which calls `dismissed`.
    virtual void watchDismissal(std::function<void()>) {}
    virtual void stopDismissal() {}

    virtual void showPill(const PillState&) {}
    virtual void hidePill() {}
    // The pointer rests on the pill.
    virtual bool pillHovered() const { return false; }
    virtual void showTooltip(const PillTooltip&) {}
    virtual void hideTooltip() {}
    virtual void showPanel(const MeetingPanel&, bool /*faded*/) {}
    virtual void hidePanel(bool /*shrinking*/) {}
    // Nothing recorded: only what remains of the last meeting stays.
    virtual void showWithoutMeeting() {}
    // The live panel's two Ask inputs: the question field and the follow-up
    // field under an answer; none without a live panel.
    virtual AskInput* askField() { return nullptr; }
    virtual AskInput* followUp() { return nullptr; }
    // The live panel stops taking the keyboard and hands it back to the
    // application the user was in.
    virtual void giveBackKeys() {}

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
