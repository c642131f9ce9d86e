// The live panel's two Ask inputs, the question field and the follow-up
// field, wired to its window: a click or focus-when-shown makes the panel key
// and the field its first responder; Return, the paste key and Escape leave
// through the callbacks below. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/ask/ask_input.h"
#include "ui/model/meeting_panel.h"

namespace zelto {

class LivePanelController;
struct Platform;

class AskArea {
public:
    // Gives the panel its inputs; pasted images are copied into `pasteFolder`.
    AskArea(LivePanelController& panel, Platform& platform, std::filesystem::path pasteFolder);
    ~AskArea();
    AskArea(const AskArea&) = delete;
    AskArea& operator=(const AskArea&) = delete;

    const std::shared_ptr<AskInput>& askField() const { return askField_; }
    const std::shared_ptr<AskInput>& followUp() const { return followUp_; }

    // Return in either input, with its text.
    std::function<void(const std::string&)> onAskSubmit;
    // The paste key brought files or an image into either input.
    std::function<void(const std::vector<AskFile>&)> onAskPaste;
    // Escape in an input.
    std::function<void(AskInput*)> onAskEscape;

    // The panel now shows this model: each field is in the window while its
    // part of the Ask area is drawn.
    void shown(const MeetingPanel& panel);
    // The panel is gone from the screen.
    void hidden();

private:
    void wire(const std::shared_ptr<AskInput>& input, const std::string& fieldName);
    void redraw();

    LivePanelController& panel_;
    std::shared_ptr<AskInput> askField_;
    std::shared_ptr<AskInput> followUp_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace zelto
