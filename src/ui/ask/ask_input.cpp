/*
 * Turns the text field's events into the owner's callbacks and settles when the field asks for the
 * keyboard. The constructor hooks lambdas that capture the input into the shared field, and the
 * destructor unhooks them. A paste tries pasteFiles first, and the text path through readClipboard
 * serves when that returns false. A request for the keyboard made outside a window waits in
 * focusWhenShown until setInWindow(true).
 */
#include "ui/ask/ask_input.h"

#include "platform/pasteboard.h"
#include "ui/ask/pasted_files.h"
#include "ui/theme.h"

namespace zelto {

AskInput::AskInput(double fontSize) : fontSize_(fontSize) {
    kit::TextFieldStyle style;
    style.font = Theme::inter(fontSize);
    style.ink = Theme::ink;
    style.caret = Theme::accent;
    style.selection = Theme::accent.opacity(0.2);
    field_ = std::make_shared<kit::TextField>(style);
    // The field may outlive the input inside a view tree: the destructor
    // takes these back.
    field_->onMouseDown = [this] {
        if (onFocus) onFocus();
    };
    field_->onTextChange = [this] {
        bool empty = field_->isEmpty();
        // Typing a second letter finds false on both sides, so only a step between empty and
        // filled gets through.
        if (empty == isEmpty) return;
        isEmpty = empty;
        // Called through a copy, so the callback may replace onEmptyChange while it runs.
        if (auto changed = onEmptyChange) changed();
    };
    // Return and Escape are consumed even with nobody listening: the field
    // is one line and never beeps.
    field_->onReturn = [this] {
        if (auto submit = onSubmit) submit(field_->text());
        return true;
    };
    field_->onCancel = [this] {
        if (auto escape = onEscape) escape();
    };
    field_->onPaste = [this] { return pasteFiles(); };
    field_->readClipboard = [this]() -> std::optional<std::string> {
        if (!pasteboard) return std::nullopt;
        for (const PasteboardItem& item : pasteboard->items()) {
            if (item.kind != PasteboardItem::Kind::text) continue;
            std::string line = item.text;
            // One space per character: "a\r\nb" becomes "a", two spaces, "b".
            for (char& c : line)
                if (c == '\n' || c == '\r') c = ' ';
            return line;
        }
        return std::nullopt;
    };
    field_->writeClipboard = [this](const std::string& text) {
        if (pasteboard) pasteboard->writeText(text);
    };
}

AskInput::~AskInput() {
    field_->onMouseDown = nullptr;
    field_->onTextChange = nullptr;
    field_->onReturn = nullptr;
    field_->onCancel = nullptr;
    field_->onPaste = nullptr;
    field_->readClipboard = nullptr;
    field_->writeClipboard = nullptr;
}

void AskInput::clear() {
    field_->setText("");
    // Set by hand because setText does not report a change; onEmptyChange is not called either.
    isEmpty = true;
    focusWhenShown = false;
}

bool AskInput::pasteFiles() {
    if (!pasteboard) return false;
    std::vector<AskFile> files = PastedFiles::read(pasteboard->items(), pasteFolder);
    if (files.empty()) return false;
    if (auto paste = onPasteFiles) {
        paste(files);
    } else {
        // Nobody takes them: the copies must not stay behind.
        PastedFiles::discard(files, pasteFolder);
    }
    return true;
}

void AskInput::setInWindow(bool inWindow) {
    inWindow_ = inWindow;
    if (!focusWhenShown || !inWindow_) return;
    // Lowered before the callbacks run, so a nested setInWindow does not ask a second time.
    focusWhenShown = false;
    if (onFocus) onFocus();
    if (becomeFirstResponder) becomeFirstResponder();
}

void AskInput::takeKeyboard() {
    if (!inWindow_) {
        focusWhenShown = true;
        return;
    }
    if (onFocus) onFocus();
    if (becomeFirstResponder) becomeFirstResponder();
}

void AskInput::setPlaceholder(const std::string& text) {
    if (placeholder_ != text) placeholder_ = text;
}

} // namespace zelto
