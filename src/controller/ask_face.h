// Ask's face of the meeting screen: the live panel's two Ask inputs and the
// keyboard, with the actions the Ask views and inputs report. The Ask
// coordinator sees the screen through it alone.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/model/ask_state.h"

namespace zelto {

class AskInput;

struct AskActions {
    // The Ask views' actions; Return and the paste key in either Ask input
    // (with its text, or the files it brought); Escape in an input; the live
    // panel no longer taking the keyboard.
    std::function<void(const AskAction&)> askAction;
    std::function<void(const std::string&)> askSubmit;
    std::function<void(const std::vector<AskFile>&)> askPaste;
    std::function<void(AskInput*)> askEscape;
    std::function<void()> panelResignedKey;
};

class AskFace {
public:
    virtual ~AskFace() = default;

    // The question field and the follow-up field under an answer; none
    // without a live panel.
    virtual AskInput* askField() { return nullptr; }
    virtual AskInput* followUp() { return nullptr; }
    // The live panel stops taking the keyboard and hands it back to the
    // application the user was in.
    virtual void giveBackKeys() {}
};

} // namespace zelto
