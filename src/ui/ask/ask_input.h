// The input behind the Ask field and the follow-up field: a single-line text
// field whose Return, Escape, typing, clicks, window changes and paste key
// become callbacks and flags. The owners write `focused` and clear the text;
// the input never decides anything about the meeting. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/kit/text_field.h"
#include "ui/model/ask_file.h"

namespace zelto {

class Pasteboard;

class AskInput {
public:
    explicit AskInput(double fontSize);
    ~AskInput();
    AskInput(const AskInput&) = delete;
    AskInput& operator=(const AskInput&) = delete;

    double fontSize() const { return fontSize_; }
    // The text field; the same object for the input's whole life, so text,
    // selection and undo survive every rebuild of the views around it.
    const std::shared_ptr<kit::TextField>& field() const { return field_; }

    // True while the text is empty; follows the user's edits, not setText.
    bool isEmpty = true;
    // The panel has given this field the keyboard (written by the owners).
    bool focused = false;
    // Take the keyboard as soon as the field is in a window.
    bool focusWhenShown = false;

    // The field asks for the keyboard (a click, or focus when shown).
    std::function<void()> onFocus;
    // The user's edit emptied the field or filled it (`isEmpty` changed).
    std::function<void()> onEmptyChange;
    std::function<void()> onEscape;
    // Return, with the field's text.
    std::function<void(const std::string&)> onSubmit;
    // The paste key brought files or an image.
    std::function<void(const std::vector<AskFile>&)> onPasteFiles;
    // Makes the field its window's first responder (set by the window's owner).
    std::function<void()> becomeFirstResponder;
    // Where the paste key reads, and where pasted images are copied.
    Pasteboard* pasteboard = nullptr;
    std::filesystem::path pasteFolder;

    const std::string& text() const { return field_->text(); }
    // Replaces the text from code: as with a real field, no change is reported.
    void setText(std::string text) { field_->setText(std::move(text)); }
    // Empties the field for a new question: text, flag and pending focus.
    void clear();

    // The paste key: true when files or an image became attachments; else
    // the field pastes the board's text itself.
    bool pasteFiles();
    // The field entered (or left) a window.
    void setInWindow(bool inWindow);
    bool inWindow() const { return inWindow_; }
    // Gives the field the keyboard now (it is in a window), or when it gets one.
    void takeKeyboard();

    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(const std::string& text);

private:
    double fontSize_;
    std::shared_ptr<kit::TextField> field_;
    std::string placeholder_;
    bool inWindow_ = false;
};

} // namespace zelto
