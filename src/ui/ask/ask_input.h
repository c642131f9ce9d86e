// The input behind the Ask field and the follow-up field: a single-line text
// whose Return, Escape, typing, clicks, window changes and paste key become
// callbacks and flags. The owners write `focused` and clear the text; the
// input never decides anything about the meeting. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ui/model/ask_file.h"

namespace zelto {

class Pasteboard;

class AskInput {
public:
    // The editing commands a field hands to its delegate.
    enum class Command { insertNewline, cancelOperation, other };

    explicit AskInput(double fontSize);

    double fontSize() const { return fontSize_; }

    // True while the text is empty; follows the user's edits, not setText.
    bool isEmpty = true;
    // The panel has given this field the keyboard (written by the owners).
    bool focused = false;
    // Take the keyboard as soon as the field is in a window.
    bool focusWhenShown = false;

    std::function<void()> onFocus;
    std::function<void()> onEscape;
    std::function<void(const std::string&)> onSubmit;
    std::function<void(const std::vector<AskFile>&)> onPasteFiles;
    // Where the paste key reads, and where pasted images are copied.
    Pasteboard* pasteboard = nullptr;
    std::filesystem::path pasteFolder;

    const std::string& text() const { return text_; }
    // Replaces the text from code: as with a real field, no change is reported.
    void setText(std::string text) { text_ = std::move(text); }
    // The user typed: characters at the end of the text.
    void type(const std::string& characters);
    // The user deleted the last character.
    void deleteBackward();

    // Return and Escape are always consumed; other commands are not.
    bool doCommand(Command command);
    // The paste key: files or an image become attachments, else the text is
    // inserted.
    void paste();
    // A click on the field: ask for the keyboard before editing starts.
    void mouseDown();
    // The field entered (or left) a window.
    void setInWindow(bool inWindow);
    bool inWindow() const { return inWindow_; }
    // The field was made the window's first responder.
    bool isFirstResponder() const { return firstResponder_; }
    void resignFirstResponder() { firstResponder_ = false; }
    // Gives the field the keyboard now (it is in a window), or when it gets one.
    void takeKeyboard();

    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(const std::string& text);

private:
    void textDidChange() { isEmpty = text_.empty(); }

    double fontSize_;
    std::string text_;
    std::string placeholder_;
    bool inWindow_ = false;
    bool firstResponder_ = false;
};

} // namespace zelto
