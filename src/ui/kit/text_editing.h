// The editing of one text field, apart from drawing: the text, the selection
// (an anchor and a caret), typing, deletion, caret moves and undo. Positions
// are UTF-8 byte offsets that always fall between user-perceived characters
// (grapheme clusters), so a caret never splits an emoji or an accent from
// its letter. Pure: moves that need the text's lines are handed a function
// that knows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::kit {

struct TextSelection {
    size_t anchor = 0;
    size_t caret = 0;
    size_t start() const { return anchor < caret ? anchor : caret; }
    size_t end() const { return anchor < caret ? caret : anchor; }
    bool empty() const { return anchor == caret; }
    bool operator==(const TextSelection&) const = default;
};

// One keyboard event as a text field sees it: the desktop's key code and
// 64-bit modifier flags.
struct KeyPress {
    static constexpr uint64_t shift = 0x20000;
    static constexpr uint64_t control = 0x40000;
    static constexpr uint64_t option = 0x80000;
    static constexpr uint64_t command = 0x100000;

    uint16_t keyCode = 0;
    uint64_t flags = 0;
    bool has(uint64_t flag) const { return (flags & flag) != 0; }
};

// What a key asks of a text field.
enum class TextCommand {
    none,
    deleteBackward,
    deleteWordBackward,
    deleteToLineStart,
    deleteForward,
    moveLeft,
    moveRight,
    moveUp,
    moveDown,
    moveWordLeft,
    moveWordRight,
    moveLineStart,
    moveLineEnd,
    moveDocumentStart,
    moveDocumentEnd,
    selectAll,
    undo,
    redo,
    copy,
    cut,
    paste,
    insertNewline,
    cancel,
};

struct KeyCommand {
    TextCommand command = TextCommand::none;
    // Moves extend the selection instead of collapsing it.
    bool extend = false;
    bool operator==(const KeyCommand&) const = default;
};

// The desktop's standard text-editing keys.
KeyCommand keyCommand(const KeyPress& key);

// Grapheme-cluster boundaries of UTF-8 text.
size_t previousBoundary(std::string_view text, size_t offset);
size_t nextBoundary(std::string_view text, size_t offset);
// The nearest boundary at or before `offset` (clamped to the text).
size_t boundaryAtOrBefore(std::string_view text, size_t offset);
// Word moves: the start of the word before, the end of the word after.
size_t previousWordStart(std::string_view text, size_t offset);
size_t nextWordEnd(std::string_view text, size_t offset);
// Characters (grapheme clusters) before a byte offset, and back.
long long charactersBefore(std::string_view text, size_t offset);
size_t offsetOfCharacter(std::string_view text, long long characters);

class TextEditing {
public:
    // Where a vertical or line move lands, from the text's laid-out lines:
    // the caret offset and the move; none when the lines are not known.
    using LineMove = std::function<std::optional<size_t>(size_t caret, TextCommand move)>;

    explicit TextEditing(std::string text = {});

    const std::string& text() const { return text_; }
    const TextSelection& selection() const { return selection_; }
    std::string selectedText() const;

    // User edits: each replaces the selection and can be undone. Consecutive
    // typing (and consecutive deletion) at the caret undoes as one step.
    void insert(std::string_view s);
    void deleteBackward();
    void deleteWordBackward();
    void deleteToLineStart(const LineMove& lines = {});
    void deleteForward();
    // Runs a command; false when it is not an editing command or did nothing.
    bool perform(TextCommand command, bool extend, const LineMove& lines = {});

    void setSelection(size_t anchor, size_t caret);
    void selectAll();

    bool canUndo() const { return done_ > 0; }
    bool canRedo() const { return done_ < history_.size(); }
    bool undo();
    bool redo();

    // Changes made by the program, not the user: the range [start, end) is
    // replaced and the caret put at `caret` (all byte offsets, snapped to
    // boundaries). Not undoable; the undo history is dropped, as its offsets
    // no longer hold.
    void replace(size_t start, size_t end, std::string_view with, size_t caret);
    void setText(std::string text);

private:
    struct Change {
        size_t start = 0;
        std::string removed;
        std::string inserted;
        TextSelection before;
        TextSelection after;
        enum class Kind { typing, deleting, other } kind = Kind::other;
    };

    void edit(size_t start, size_t end, std::string_view with, Change::Kind kind);
    void move(size_t to, bool extend);
    void closeGroup() { open_ = false; }

    std::string text_;
    TextSelection selection_;
    std::vector<Change> history_;
    // Changes before this index are done; the rest can be redone.
    size_t done_ = 0;
    // The last change may still grow by the next keystroke of its kind.
    bool open_ = false;
};

} // namespace zelto::kit
