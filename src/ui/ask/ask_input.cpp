#include "ui/ask/ask_input.h"

#include "platform/pasteboard.h"
#include "support/text.h"
#include "ui/ask/pasted_files.h"

namespace zelto {

AskInput::AskInput(double fontSize) : fontSize_(fontSize) {}

void AskInput::type(const std::string& characters) {
    // One line only: line breaks typed or pasted become spaces.
    for (char c : characters) text_ += (c == '\n' || c == '\r') ? ' ' : c;
    textDidChange();
}

void AskInput::deleteBackward() {
    auto chars = graphemes(text_);
    if (chars.empty()) return;
    text_.resize(text_.size() - chars.back().size());
    textDidChange();
}

bool AskInput::doCommand(Command command) {
    switch (command) {
    case Command::insertNewline:
        if (onSubmit) onSubmit(text_);
        return true;
    case Command::cancelOperation:
        if (onEscape) onEscape();
        return true;
    case Command::other: return false;
    }
    return false;
}

void AskInput::paste() {
    if (!pasteboard) return;
    std::vector<PasteboardItem> items = pasteboard->items();
    std::vector<AskFile> files = PastedFiles::read(items, pasteFolder);
    if (!files.empty()) {
        if (onPasteFiles) onPasteFiles(files);
        return;
    }
    for (const PasteboardItem& item : items) {
        if (item.kind != PasteboardItem::Kind::text) continue;
        type(item.text);
        return;
    }
}

void AskInput::mouseDown() {
    if (onFocus) onFocus();
    if (inWindow_) firstResponder_ = true;
}

void AskInput::setInWindow(bool inWindow) {
    inWindow_ = inWindow;
    if (!inWindow) firstResponder_ = false;
    if (!focusWhenShown || !inWindow_) return;
    focusWhenShown = false;
    if (onFocus) onFocus();
    firstResponder_ = true;
}

void AskInput::takeKeyboard() {
    if (!inWindow_) {
        focusWhenShown = true;
        return;
    }
    if (onFocus) onFocus();
    firstResponder_ = true;
}

void AskInput::setPlaceholder(const std::string& text) {
    if (placeholder_ != text) placeholder_ = text;
}

} // namespace zelto
