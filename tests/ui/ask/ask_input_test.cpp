#include "ui/ask/ask_input.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../../records/temp_dir.h"
#include "platform/pasteboard.h"
#include "ui/ask/pasted_image.h"

namespace zelto {
namespace {

using test::TempDir;

class FakeBoard : public Pasteboard {
public:
    std::vector<PasteboardItem> board;
    int64_t changeCount() const override { return 0; }
    void clear() override { board.clear(); }
    bool writePromisedText(std::function<std::string()>, bool) override { return false; }
    bool writeText(const std::string& text) override {
        board = {{PasteboardItem::Kind::text, text}};
        return true;
    }
    std::vector<PasteboardItem> items() override { return board; }
};

struct Seen {
    std::vector<std::string> submitted;
    int escapes = 0;
    int focuses = 0;
    std::vector<std::vector<AskFile>> pasted;
};

void wire(AskInput& in, Seen& seen) {
    in.onSubmit = [&](const std::string& t) { seen.submitted.push_back(t); };
    in.onEscape = [&] { ++seen.escapes; };
    in.onFocus = [&] { ++seen.focuses; };
    in.onPasteFiles = [&](const std::vector<AskFile>& f) { seen.pasted.push_back(f); };
}

TEST(AskInputTest, ReturnAndEscapeAreAlwaysConsumedOtherCommandsNot) {
    AskInput in(12.5);
    EXPECT_TRUE(in.doCommand(AskInput::Command::insertNewline));
    EXPECT_TRUE(in.doCommand(AskInput::Command::cancelOperation));
    EXPECT_FALSE(in.doCommand(AskInput::Command::other));
    Seen seen;
    wire(in, seen);
    EXPECT_TRUE(in.doCommand(AskInput::Command::insertNewline));
    in.type("hi");
    EXPECT_TRUE(in.doCommand(AskInput::Command::insertNewline));
    EXPECT_TRUE(in.doCommand(AskInput::Command::cancelOperation));
    EXPECT_EQ(seen.submitted, (std::vector<std::string>{"", "hi"}));
    EXPECT_EQ(seen.escapes, 1);
    // Return leaves the text as it is.
    EXPECT_EQ(in.text(), "hi");
}

TEST(AskInputTest, EmptinessFollowsEditsButNotCode) {
    AskInput in(12);
    EXPECT_TRUE(in.isEmpty);
    in.type("é");
    EXPECT_FALSE(in.isEmpty);
    in.deleteBackward();
    EXPECT_TRUE(in.isEmpty);
    EXPECT_EQ(in.text(), "");
    in.deleteBackward();
    // Text set from code reports nothing: the owner sets the flag with it.
    in.setText("from code");
    EXPECT_TRUE(in.isEmpty);
    // One line only.
    in.setText("");
    in.type("a\nb");
    EXPECT_EQ(in.text(), "a b");
}

TEST(AskInputTest, PasteBringsFilesOrAnImageInsteadOfText) {
    TempDir dir;
    auto picture = (dir / "board.png").string();
    std::vector<uint8_t> rgba(4 * 4 * 4, 90);
    std::ofstream(picture, std::ios::binary) << *PastedImage::encodePng(rgba.data(), 4, 4);
    using K = PasteboardItem::Kind;
    struct Case {
        std::vector<PasteboardItem> board;
        size_t files;
        std::string text;
    } cases[] = {
        {{{K::file, "/Users/me/a.pdf"}, {K::text, "ignored"}}, 1, "x"},
        {{{K::text, "plain words"}}, 0, "xplain words"},
        {{{K::text, "caption"}, {K::png, picture}}, 0, "xcaption"},
        {{{K::png, picture}}, 1, "x"},
        {{}, 0, "x"},
    };
    for (const Case& c : cases) {
        FakeBoard board;
        board.board = c.board;
        AskInput in(12.5);
        in.pasteboard = &board;
        in.pasteFolder = dir / "paste";
        Seen seen;
        wire(in, seen);
        in.type("x");
        in.paste();
        EXPECT_EQ(in.text(), c.text);
        EXPECT_EQ(seen.pasted.size(), c.files ? 1u : 0u);
        if (c.files) {
            EXPECT_EQ(seen.pasted[0].size(), c.files);
        }
    }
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
    EXPECT_TRUE(in.isFirstResponder());
    EXPECT_FALSE(in.focusWhenShown);
    in.setInWindow(true);
    EXPECT_EQ(seen.focuses, 1);
    // In a window already: at once.
    in.resignFirstResponder();
    in.takeKeyboard();
    EXPECT_EQ(seen.focuses, 2);
    EXPECT_TRUE(in.isFirstResponder());
    // A click asks for the keyboard first.
    in.mouseDown();
    EXPECT_EQ(seen.focuses, 3);
}

} // namespace
} // namespace zelto
