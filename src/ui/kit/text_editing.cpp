/*
 * Turns key presses into editing commands and applies them to a text with a selection and an undo
 * history. perform() dispatches a command to a move or a deletion; the boundary functions use ICU
 * to keep positions on whole characters. Typing and deleting go through edit(), which changes the
 * text and records or extends a Change. The first done_ entries of history_ are in effect and the
 * rest can be redone. replace() writes the text without recording and therefore clears the
 * history.
 */
#include "ui/kit/text_editing.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

#include "support/text.h"

namespace zelto::kit {

namespace {

// A break iterator over UTF-8 text; its indexes are byte offsets.
class Breaks {
public:
    // Reads the caller's bytes in place, so `text` must outlive this object. When ICU reports an
    // error the iterator stays empty, and callers test for that before using it.
    Breaks(std::string_view text, bool words) {
        UErrorCode status = U_ZERO_ERROR;
        text_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        if (U_FAILURE(status)) return;
        const icu::Locale& root = icu::Locale::getRoot();
        iterator_.reset(words ? icu::BreakIterator::createWordInstance(root, status)
                              : icu::BreakIterator::createCharacterInstance(root, status));
        if (U_FAILURE(status)) {
            iterator_.reset();
            return;
        }
        iterator_->setText(text_, status);
        if (U_FAILURE(status)) iterator_.reset();
    }
    ~Breaks() {
        // The iterator works on text_, so it is destroyed before text_ is closed.
        iterator_.reset();
        if (text_) utext_close(text_);
    }
    Breaks(const Breaks&) = delete;
    Breaks& operator=(const Breaks&) = delete;

    icu::BreakIterator* operator->() const { return iterator_.get(); }
    explicit operator bool() const { return iterator_ != nullptr; }

private:
    UText* text_ = nullptr;
    std::unique_ptr<icu::BreakIterator> iterator_;
};

// `at` must be below the size. Only these ASCII characters count, so a multi-byte space is left to
// the word iterator.
bool isSpace(std::string_view text, size_t at) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The start of the code point holding `offset` (ICU pins an index inside a
// code point to its start before moving).
size_t codePointStart(std::string_view text, size_t offset) {
    while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
    // In "é", offset 1 is the second byte and becomes 0. An offset at the end of the text is
    // returned as it is.
    return offset;
}

// Looks before the offset only, so a newline at the offset still ends the current line: in
// "ab\ncd", offset 2 gives 0 and offset 3 gives 3.
size_t lineStart(std::string_view text, size_t offset) {
    size_t nl = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
}

// The end excludes the newline: in "ab\ncd", offset 0 gives 2 and offset 3 gives 5.
size_t lineEnd(std::string_view text, size_t offset) {
    size_t nl = text.find('\n', offset);
    return nl == std::string_view::npos ? text.size() : nl;
}

} // namespace

// Matches editing keys first, whatever the modifiers, then shortcuts with an exact set of them.
// Where Command and Option are both held, Command wins. A key that matches nothing gives a default
// KeyCommand.
KeyCommand keyCommand(const KeyPress& key) {
    const bool cmd = key.has(KeyPress::command), opt = key.has(KeyPress::option), ctrl = key.has(KeyPress::control);
    const bool shift = key.has(KeyPress::shift);
    using C = TextCommand;
    switch (key.keyCode) {
    case 51: return {cmd ? C::deleteToLineStart : opt ? C::deleteWordBackward : C::deleteBackward};
    case 117: return {C::deleteForward};
    case 123: return {cmd ? C::moveLineStart : opt ? C::moveWordLeft : C::moveLeft, shift};
    case 124: return {cmd ? C::moveLineEnd : opt ? C::moveWordRight : C::moveRight, shift};
    case 126: return {cmd ? C::moveDocumentStart : C::moveUp, shift};
    case 125: return {cmd ? C::moveDocumentEnd : C::moveDown, shift};
    case 115: return {C::moveDocumentStart, shift};
    case 119: return {C::moveDocumentEnd, shift};
    case 36:
    case 76: return {C::insertNewline};
    case 53: return {C::cancel};
    default: break;
    }
    // Shift is not excluded, because it tells redo from undo.
    if (cmd && !ctrl && !opt) {
        switch (key.keyCode) {
        case 0: return {C::selectAll};
        case 6: return {shift ? C::redo : C::undo};
        case 16: return {C::redo}; // Command-Y
        case 7: return {C::cut};
        case 8: return {C::copy};
        case 9: return {C::paste};
        default: break;
        }
    }
    if (ctrl && !cmd && !opt) {
        if (key.keyCode == 0) return {C::moveLineStart, shift};  // Control-A
        if (key.keyCode == 14) return {C::moveLineEnd, shift};   // Control-E
    }
    return {};
}

// Gives the start of the character before the offset, and 0 at the start of the text.
size_t previousBoundary(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    // In "aé", offset 2 is inside the é and gives 1. Passed to ICU directly it would be pinned to
    // 1 and then moved on to 0, skipping a character.
    if (size_t start = codePointStart(text, offset); start != offset) return boundaryAtOrBefore(text, start);
    if (offset == 0) return 0;
    Breaks b(text, false);
    if (!b) return offset - 1;
    int32_t p = b->preceding(static_cast<int32_t>(offset));
    return p == icu::BreakIterator::DONE ? 0 : static_cast<size_t>(p);
}

// The result lies strictly after the offset, up to the text's end. An "e" followed by a combining
// accent is one step of three bytes.
size_t nextBoundary(std::string_view text, size_t offset) {
    if (offset >= text.size()) return text.size();
    Breaks b(text, false);
    if (!b) return offset + 1;
    int32_t p = b->following(static_cast<int32_t>(offset));
    return p == icu::BreakIterator::DONE ? text.size() : static_cast<size_t>(p);
}

// Rounds down to a character boundary and leaves an offset already on one alone. Offsets past the
// end become the size, so callers may pass unchecked positions.
size_t boundaryAtOrBefore(std::string_view text, size_t offset) {
    if (offset >= text.size()) return text.size();
    offset = codePointStart(text, offset);
    if (offset == 0) return 0;
    Breaks b(text, false);
    if (!b || b->isBoundary(static_cast<int32_t>(offset))) return offset;
    int32_t p = b->preceding(static_cast<int32_t>(offset));
    return p == icu::BreakIterator::DONE ? 0 : static_cast<size_t>(p);
}

// In "one two  " from offset 9 the spaces take it back to 7, and the word boundary before that is
// 4. Without skipping them, the first stop would be among the spaces.
size_t previousWordStart(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    // Skip the spaces before the caret, then the word.
    while (offset > 0 && isSpace(text, offset - 1)) --offset;
    if (offset == 0) return 0;
    Breaks b(text, true);
    if (!b) return previousBoundary(text, offset);
    int32_t p = b->preceding(static_cast<int32_t>(offset));
    return p == icu::BreakIterator::DONE ? 0 : static_cast<size_t>(p);
}

// The mirror of previousWordStart: in "one  two" from offset 3 the spaces are skipped to 5 and the
// word ends at 8.
size_t nextWordEnd(std::string_view text, size_t offset) {
    while (offset < text.size() && isSpace(text, offset)) ++offset;
    if (offset >= text.size()) return text.size();
    Breaks b(text, true);
    if (!b) return nextBoundary(text, offset);
    int32_t p = b->following(static_cast<int32_t>(offset));
    return p == icu::BreakIterator::DONE ? text.size() : static_cast<size_t>(p);
}

// An offset inside a character is rounded down first, so that character is not counted.
long long charactersBefore(std::string_view text, size_t offset) {
    return static_cast<long long>(graphemeCount(text.substr(0, boundaryAtOrBefore(text, offset))));
}

size_t offsetOfCharacter(std::string_view text, long long characters) {
    if (characters <= 0) return 0;
    return graphemePrefix(text, static_cast<size_t>(characters)).size();
}

// The caret starts at the end. The text is sanitised on every way in, so the boundary functions
// work on valid UTF-8.
TextEditing::TextEditing(std::string text) : text_(sanitizeUtf8(text)) {
    selection_ = {text_.size(), text_.size()};
}

std::string TextEditing::selectedText() const {
    return text_.substr(selection_.start(), selection_.end() - selection_.start());
}

// Replaces the bytes from start to end and leaves the caret after the insertion. Both ends must
// lie in the text, in order and on character boundaries; the callers see to that. Neighbouring
// edits of the same kind are merged, so one undo takes back a run of typing.
void TextEditing::edit(size_t start, size_t end, std::string_view with, Change::Kind kind) {
    std::string inserted = sanitizeUtf8(with);
    std::string removed = text_.substr(start, end - start);
    // An edit that changes nothing returns before it touches the history, so Backspace at the
    // start of the text does not lose the redo steps.
    if (removed.empty() && inserted.empty()) return;
    const TextSelection before = selection_;
    text_.replace(start, end - start, inserted);
    const size_t caret = start + inserted.size();
    selection_ = {caret, caret};

    // Drops the undone changes: they were recorded against a text that this edit has just left
    // behind.
    history_.resize(done_);
    if (open_ && !history_.empty() && history_.back().kind == kind && kind != Change::Kind::other) {
        Change& last = history_.back();
        // After "a" typed at 4, a "b" at 5 equals 4 + 1 and extends the entry to "ab". The entry's
        // `before` is kept, so undo returns to the selection from before the run.
        if (kind == Change::Kind::typing && removed.empty() && start == last.start + last.inserted.size()) {
            last.inserted += inserted;
            last.after = selection_;
            return;
        }
        if (kind == Change::Kind::deleting && inserted.empty() && last.inserted.empty()) {
            // Deleting back through "abc" first records "c" at 2. The next deletion ends at 2, so
            // the entry becomes "bc" at 1.
            if (end == last.start) { // further back
                last.removed = removed + last.removed;
                last.start = start;
                last.after = selection_;
                return;
            }
            // A forward delete leaves the caret where it is, so the start stays the same and the
            // removed text grows at its end.
            if (start == last.start) { // forward, at the same place
                last.removed += removed;
                last.after = selection_;
                return;
            }
        }
    }
    history_.push_back({start, std::move(removed), std::move(inserted), before, selection_, kind});
    done_ = history_.size();
    // A change of kind `other` stays a step of its own, and nothing later is merged into it.
    open_ = kind != Change::Kind::other;
}

void TextEditing::insert(std::string_view s) {
    // Replacing a selection starts a new undo step.
    if (!selection_.empty()) closeGroup();
    // Recorded as typing even when it replaces a selection, so further characters join it: typing
    // "dog" over a selected "cat" is one step, and undo brings "cat" back.
    edit(selection_.start(), selection_.end(), s, Change::Kind::typing);
}

void TextEditing::deleteBackward() {
    if (!selection_.empty()) {
        closeGroup();
        // Removing a selection is its own undo step, apart from deletions of single characters
        // around it.
        edit(selection_.start(), selection_.end(), {}, Change::Kind::other);
        return;
    }
    size_t from = previousBoundary(text_, selection_.caret);
    edit(from, selection_.caret, {}, Change::Kind::deleting);
}

void TextEditing::deleteWordBackward() {
    if (!selection_.empty()) return deleteBackward();
    closeGroup();
    edit(previousWordStart(text_, selection_.caret), selection_.caret, {}, Change::Kind::other);
}

// Deletes to the start of the displayed line when `lines` can tell where that is, otherwise to the
// start after the last newline.
void TextEditing::deleteToLineStart(const LineMove& lines) {
    if (!selection_.empty()) return deleteBackward();
    size_t from = lineStart(text_, selection_.caret);
    if (lines) {
        // Capped at the caret, so that the range passed to edit() cannot run backwards.
        if (auto visual = lines(selection_.caret, TextCommand::moveLineStart)) from = std::min(*visual, selection_.caret);
    }
    // At the start of a line it joins the line above, as a plain delete would.
    if (from == selection_.caret) return deleteBackward();
    closeGroup();
    edit(from, selection_.caret, {}, Change::Kind::other);
}

void TextEditing::deleteForward() {
    if (!selection_.empty()) return deleteBackward();
    size_t to = nextBoundary(text_, selection_.caret);
    edit(selection_.caret, to, {}, Change::Kind::deleting);
}

// Ends the current undo group, so typing after a caret move is undone separately. Extending keeps
// the anchor and moves only the caret.
void TextEditing::move(size_t to, bool extend) {
    closeGroup();
    to = boundaryAtOrBefore(text_, to);
    selection_ = {extend ? selection_.anchor : to, to};
}

// Returns whether the text or the selection changed. Clipboard commands and cancel give false and
// do nothing here, which leaves them to the caller.
bool TextEditing::perform(TextCommand command, bool extend, const LineMove& lines) {
    using C = TextCommand;
    const TextSelection before = selection_;
    const std::string textBefore = text_;
    const size_t caret = selection_.caret;
    // Asks the caller's layout for the target of a line move. The fallback applies when there is
    // no callback or it has no answer.
    auto viaLines = [&](C c, size_t fallback) {
        if (lines) {
            if (auto to = lines(caret, c)) return *to;
        }
        return fallback;
    };
    switch (command) {
    case C::deleteBackward: deleteBackward(); break;
    case C::deleteWordBackward: deleteWordBackward(); break;
    case C::deleteToLineStart: deleteToLineStart(lines); break;
    case C::deleteForward: deleteForward(); break;
    case C::moveLeft:
        // A plain arrow key with a selection collapses it to that side instead of moving one
        // character further.
        if (!extend && !selection_.empty()) move(selection_.start(), false);
        else move(previousBoundary(text_, caret), extend);
        break;
    case C::moveRight:
        if (!extend && !selection_.empty()) move(selection_.end(), false);
        else move(nextBoundary(text_, caret), extend);
        break;
    // Without line information, up goes to the start of the text and down to its end.
    case C::moveUp: move(viaLines(C::moveUp, 0), extend); break;
    case C::moveDown: move(viaLines(C::moveDown, text_.size()), extend); break;
    case C::moveWordLeft: move(previousWordStart(text_, caret), extend); break;
    case C::moveWordRight: move(nextWordEnd(text_, caret), extend); break;
    case C::moveLineStart: move(viaLines(C::moveLineStart, lineStart(text_, caret)), extend); break;
    case C::moveLineEnd: move(viaLines(C::moveLineEnd, lineEnd(text_, caret)), extend); break;
    case C::moveDocumentStart: move(0, extend); break;
    case C::moveDocumentEnd: move(text_.size(), extend); break;
    case C::selectAll: selectAll(); break;
    case C::undo: return undo();
    case C::redo: return redo();
    case C::insertNewline: insert("\n"); break;
    case C::none:
    case C::copy:
    case C::cut:
    case C::paste:
    case C::cancel: return false;
    }
    return !(selection_ == before) || text_ != textBefore;
}

void TextEditing::setSelection(size_t anchor, size_t caret) {
    closeGroup();
    selection_ = {boundaryAtOrBefore(text_, anchor), boundaryAtOrBefore(text_, caret)};
}

void TextEditing::selectAll() {
    closeGroup();
    selection_ = {0, text_.size()};
}

// Puts the removed text back over the inserted text. The entry stays in history_ with done_
// lowered, which is what redo() reads.
bool TextEditing::undo() {
    if (done_ == 0) return false;
    closeGroup();
    const Change& c = history_[--done_];
    // The stored start and length fit only because text_ is exactly as this change left it. Code
    // that alters text_ outside edit() has to clear the history.
    text_.replace(c.start, c.inserted.size(), c.removed);
    selection_ = c.before;
    return true;
}

// Reapplies the first undone change and counts it as done again. A new edit in between cuts these
// entries off, and then this returns false.
bool TextEditing::redo() {
    if (done_ >= history_.size()) return false;
    closeGroup();
    const Change& c = history_[done_++];
    text_.replace(c.start, c.removed.size(), c.inserted);
    selection_ = c.after;
    return true;
}

// Meant for changes that cannot be undone. The range is rounded to character boundaries, and an
// end before the start is raised to it, which makes this a plain insertion.
void TextEditing::replace(size_t start, size_t end, std::string_view with, size_t caret) {
    start = boundaryAtOrBefore(text_, start);
    end = std::max(start, boundaryAtOrBefore(text_, end));
    text_.replace(start, end - start, sanitizeUtf8(with));
    // `caret` refers to the text after the replacement, so it is rounded against the new text.
    const size_t at = boundaryAtOrBefore(text_, caret);
    selection_ = {at, at};
    // Recorded offsets no longer match the text, so both undo and redo are given up.
    history_.clear();
    done_ = 0;
    open_ = false;
}

void TextEditing::setText(std::string text) {
    const size_t end = text.size();
    replace(0, text_.size(), text, end);
}

} // namespace zelto::kit
