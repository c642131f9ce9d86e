/*
 * Drives an AskInput without a window or a panel, by sending key presses and text straight to its
 * field. wire() connects the input's callbacks to a Seen record, and FakeBoard stands in for the
 * pasteboard, so each test compares what was reported with the text left in the field. The tests
 * cover which keys are consumed, when isEmpty changes, what a paste prefers, when a request for
 * the keyboard is carried out, and what remains of a field that outlives its input.
 */
#include "ui/ask/ask_input.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"
#include "platform/pasteboard.h"
#include "ui/ask/pasted_image.h"

namespace zelto {
namespace {

using test::TempDir;
using kit::KeyPress;

// A pasteboard held in memory: a test fills board directly and items() hands it back unchanged.
// The change count stays 0, so nothing here can depend on noticing a new copy.
class FakeBoard : public Pasteboard {
public:
    std::vector<PasteboardItem> board;
    int64_t changeCount() const override { return 0; }
    void clear() override { board.clear(); }
    bool writePromisedText(std::function<std::string(PromiseAsker)>, bool) override { return false; }
    bool writeText(const std::string& text) override {
        board = {{PasteboardItem::Kind::text, text}};
        return true;
    }
    std::vector<PasteboardItem> items() override { return board; }
};

// Counts and contents of what the input reported. pasted holds one entry per callback, so the
// number of pastes and the number of files in each can be checked apart.
struct Seen {
    std::vector<std::string> submitted;
    int escapes = 0;
    int focuses = 0;
    int responders = 0;
    std::vector<std::vector<AskFile>> pasted;
};

// The callbacks keep a reference to seen, so they must not run once it is gone.
void wire(AskInput& in, Seen& seen) {
    in.onSubmit = [&](const std::string& t) { seen.submitted.push_back(t); };
    in.onEscape = [&] { ++seen.escapes; };
    in.onFocus = [&] { ++seen.focuses; };
    in.onPasteFiles = [&](const std::vector<AskFile>& f) { seen.pasted.push_back(f); };
    in.becomeFirstResponder = [&] { ++seen.responders; };
}

// Each key is a key code and its modifiers.
const KeyPress returnKey{36, 0}, escapeKey{53, 0}, deleteKey{51, 0}, leftKey{123, 0};
const KeyPress pasteKey{9, KeyPress::command};

TEST(AskInputTest, ReturnAndEscapeAreConsumedAndLeaveTheTextAlone) {
    AskInput in(12.5);
    // Nobody listening: still consumed, and no line break is typed.
    EXPECT_TRUE(in.field()->keyDown(returnKey));
    EXPECT_TRUE(in.field()->keyDown(escapeKey));
    EXPECT_EQ(in.text(), "");
    Seen seen;
    wire(in, seen);
    // Return on an empty field still submits, with an empty text: the input does not filter, so
    // its owner has to decide what an empty submit means.
    EXPECT_TRUE(in.field()->keyDown(returnKey));
    in.field()->insertText("hi");
    EXPECT_TRUE(in.field()->keyDown(returnKey));
    EXPECT_TRUE(in.field()->keyDown(escapeKey));
    EXPECT_EQ(seen.submitted, (std::vector<std::string>{"", "hi"}));
    EXPECT_EQ(seen.escapes, 1);
    EXPECT_EQ(in.text(), "hi");
    // Editing keys go to the field as they are.
    EXPECT_TRUE(in.field()->keyDown(leftKey));
    // The left arrow moved the caret between the two letters, so the insertion gives "h!i" and not
    // "hi!".
    in.field()->insertText("!");
    EXPECT_EQ(in.text(), "h!i");
}

TEST(AskInputTest, EmptinessFollowsEditsButNotCode) {
    AskInput in(12);
    EXPECT_TRUE(in.isEmpty);
    in.field()->insertText("é");
    EXPECT_FALSE(in.isEmpty);
    // One delete removes the whole character, though "é" takes more than one byte in UTF-8.
    in.field()->keyDown(deleteKey);
    EXPECT_TRUE(in.isEmpty);
    EXPECT_EQ(in.text(), "");
    // Text set from code reports nothing: the owner sets the flag with it.
    in.setText("from code");
    EXPECT_TRUE(in.isEmpty);
    // Sets the flag and the pending focus by hand, so that clear() has all three things to reset:
    // text, isEmpty and focusWhenShown.
    in.isEmpty = false;
    in.focusWhenShown = true;
    in.clear();
    EXPECT_EQ(in.text(), "");
    EXPECT_TRUE(in.isEmpty);
    EXPECT_FALSE(in.focusWhenShown);
}

TEST(AskInputTest, PasteBringsFilesOrAnImageInsteadOfText) {
    TempDir dir;
    auto picture = (dir / "board.png").string();
    std::vector<uint8_t> rgba(4 * 4 * 4, 90);
    std::ofstream(picture, std::ios::binary) << *PastedImage::encodePng(rgba.data(), 4, 4);
    using K = PasteboardItem::Kind;
    const KeyPress plainPasteKey{9, KeyPress::command | KeyPress::shift};
    // files is the number expected in a single paste callback, and 0 means no callback at all.
    // With the plain paste key a file is passed over for the text beside it. Otherwise a file wins
    // over text, but text wins over a picture: "caption" with a PNG gives "xcaption" and no file.
    struct Case {
        std::vector<PasteboardItem> board;
        size_t files;
        std::string text;
        KeyPress key;
    } cases[] = {
        {{{K::file, "/Users/me/a.pdf"}, {K::text, "ignored"}}, 1, "x", pasteKey},
        {{{K::text, "plain\nwords"}}, 0, "xplain words", pasteKey},
        {{{K::text, "caption"}, {K::png, picture}}, 0, "xcaption", pasteKey},
        {{{K::png, picture}}, 1, "x", pasteKey},
        {{}, 0, "x", pasteKey},
        // Command-Shift-V pastes text only
        {{{K::file, "/Users/me/a.pdf"}, {K::text, "words"}}, 0, "xwords", plainPasteKey},
        {{{K::png, picture}}, 0, "x", plainPasteKey},
        {{{K::text, "caption"}, {K::png, picture}}, 0, "xcaption", plainPasteKey},
    };
    for (const Case& c : cases) {
        FakeBoard board;
        board.board = c.board;
        AskInput in(12.5);
        in.pasteboard = &board;
        in.pasteFolder = dir / "paste";
        Seen seen;
        wire(in, seen);
        // Typed first so that a paste is seen to add to the text, not replace it: "plain\nwords"
        // ends as "xplain words", its line break turned into a space.
        in.field()->insertText("x");
        // The key is consumed even when there is nothing to paste, as with the empty board.
        EXPECT_TRUE(in.field()->keyDown(c.key));
        EXPECT_EQ(in.text(), c.text);
        EXPECT_EQ(in.isEmpty, c.text.empty());
        EXPECT_EQ(seen.pasted.size(), c.files ? 1u : 0u);
        // Without a callback seen.pasted is empty, and indexing it would be out of bounds.
        if (c.files) {
            EXPECT_EQ(seen.pasted[0].size(), c.files);
        }
    }
}

TEST(AskInputTest, FilesPastedWithNobodyListeningLeaveNoCopy) {
    TempDir dir;
    auto picture = (dir / "board.png").string();
    std::vector<uint8_t> rgba(4 * 4 * 4, 90);
    std::ofstream(picture, std::ios::binary) << *PastedImage::encodePng(rgba.data(), 4, 4);
    FakeBoard board;
    board.board = {{PasteboardItem::Kind::png, picture}};
    AskInput in(12.5);
    in.pasteboard = &board;
    in.pasteFolder = dir / "paste";
    EXPECT_TRUE(in.field()->keyDown(pasteKey));
    EXPECT_EQ(in.text(), "");
    std::error_code ec;
    // The error code form does not throw when the folder is missing. Either outcome passes below:
    // no folder was made, or it holds nothing.
    auto it = std::filesystem::directory_iterator(dir / "paste", ec);
    EXPECT_TRUE(ec || it == std::filesystem::directory_iterator());
}

TEST(AskInputTest, FocusWhenShownActsOnceTheFieldIsInAWindow) {
    AskInput in(12.5);
    Seen seen;
    wire(in, seen);
    in.takeKeyboard();
    EXPECT_TRUE(in.focusWhenShown);
    EXPECT_EQ(seen.focuses, 0);
    in.setInWindow(true);
    EXPECT_EQ(seen.focuses, 1);
    EXPECT_EQ(seen.responders, 1);
    EXPECT_FALSE(in.focusWhenShown);
    // Being told again that it is in a window must not take the keyboard a second time, because
    // the first time used up the request.
    in.setInWindow(true);
    EXPECT_EQ(seen.focuses, 1);
    // In a window already: at once.
    in.takeKeyboard();
    EXPECT_EQ(seen.focuses, 2);
    EXPECT_EQ(seen.responders, 2);
    // A click asks for the keyboard before the field takes it.
    in.field()->onMouseDown();
    EXPECT_EQ(seen.focuses, 3);
}

TEST(AskInputTest, AFieldKeptByAViewAfterItsInputIsGoneDoesNothing) {
    // Shares ownership of the field, so it lives on after the scope below has destroyed the input.
    std::shared_ptr<kit::TextField> kept;
    {
        AskInput in(12.5);
        Seen seen;
        wire(in, seen);
        kept = in.field();
    }
    // Had these handlers stayed set, a key press could call into the destroyed input.
    EXPECT_FALSE(kept->onReturn);
    EXPECT_FALSE(kept->onPaste);
    EXPECT_TRUE(kept->keyDown(escapeKey));
}

} // namespace
} // namespace zelto
