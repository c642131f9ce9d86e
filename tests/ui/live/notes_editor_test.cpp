/*
 * Drives a NotesEditor on simulated time. Typing goes into its text view, receive() plays the
 * parent's revisions, and onEdit records each send with the meeting and the revision it was based
 * on. Sends wait for a pause in typing and for the answer to the send before, so most tests
 * alternate typing, rt.advance() and receive(), then compare the recorded sends, the text or the
 * caret.
 */
#include <gtest/gtest.h>

#include "runtime/sim_runtime.h"
#include "ui/live/notes_editor.h"

namespace zelto {
namespace {

struct Sent {
    std::string meeting;
    long long rev;
    std::string text;
    bool operator==(const Sent&) const = default;
};

class NotesEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        editor = NotesEditor::make(rt.main(), rt.clock());
        editor->onEdit = [this](const std::string& m, long long rev, const std::string& t) { sent.push_back({m, rev, t}); };
    }
    void type(const std::string& s) {
        editor->textView()->insertText(s);
        // Runs what the keystroke queued but moves no time forward, so a debounced send still
        // needs advance().
        rt.runUntilIdle();
    }

    // Declared before the editor so that it is destroyed after it: the editor is made from its
    // main() and clock().
    SimRuntime rt;
    std::shared_ptr<NotesEditor> editor;
    std::vector<Sent> sent;
};

TEST_F(NotesEditorTest, TypingGoesOutATenthOfASecondAfterTheLastKey) {
    editor->receive("M", 1, "abc");
    EXPECT_FALSE(editor->isEmpty());
    type("d");
    rt.advance(0.05);
    type("e"); // pushes the send back
    // 0.14 s after the "d" but only 0.09 s after the "e": a timer that the second key did not
    // restart would have fired by now.
    rt.advance(0.09);
    EXPECT_TRUE(sent.empty());
    rt.advance(0.02);
    EXPECT_EQ(sent, (std::vector<Sent>{{"M", 1, "abcde"}}));
    // Typed and taken back within the debounce: nothing to send.
    type("x");
    // Three presses turn "abcdex" into "abc", the text last received, not the "abcde" already
    // sent.
    editor->textView()->keyDown({51, 0});
    editor->textView()->keyDown({51, 0});
    editor->textView()->keyDown({51, 0});
    rt.advance(0.2);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(editor->text(), "abc");
}

TEST_F(NotesEditorTest, ARevisionWhileAnEditIsInFlightIsNotAppliedTwice) {
    editor->receive("M", 1, "abc");
    type("d");
    editor->send();
    ASSERT_EQ(sent, (std::vector<Sent>{{"M", 1, "abcd"}}));
    type("e");
    // The answer becomes the new base, so only the "e" is still the user's. Merged against the old
    // "abc", the "d" would count as typed on both sides.
    editor->receive("M", 2, "abcd"); // the parent's answer to the send
    EXPECT_EQ(editor->text(), "abcde");
    EXPECT_EQ(editor->rev(), 2);
    rt.advance(0.2);
    EXPECT_EQ(sent.back(), (Sent{"M", 2, "abcde"}));
}

// Typing after a send waits for its answer, however long, and then goes out
// at once, without a keystroke.
TEST_F(NotesEditorTest, TypingAfterASendGoesOutWithItsAnswer) {
    editor->receive("M", 1, "abc");
    type("d");
    rt.advance(0.11);
    ASSERT_EQ(sent, (std::vector<Sent>{{"M", 1, "abcd"}}));
    type("e");
    rt.advance(1);
    // An explicit send does not get past the wait either: the count stays at one until revision 2
    // arrives.
    editor->send(); // the panel hides
    EXPECT_EQ(sent.size(), 1u);
    editor->receive("M", 2, "abcd");
    rt.advance(0);
    EXPECT_EQ(sent.back(), (Sent{"M", 2, "abcde"}));

    type("f");
    rt.advance(60);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(editor->waiting());
    editor->receive("M", 3, "abcde");
    rt.advance(0);
    EXPECT_EQ(sent.back(), (Sent{"M", 3, "abcdef"}));
    EXPECT_FALSE(editor->waiting());
}

TEST_F(NotesEditorTest, TheParentsChangesMoveTheCaretByCharacters) {
    const std::string thumbs = "\xF0\x9F\x91\x8D";
    editor->receive("M", 1, thumbs + "ab");
    // Selection offsets are bytes: the emoji takes 4, so the caret is at 5, and at 6 once "X" goes
    // in before it.
    editor->textView()->setSelection(thumbs.size() + 1, thumbs.size() + 1); // after the "a"
    editor->receive("M", 2, "X" + thumbs + "ab");                        // before the caret
    EXPECT_EQ(editor->textView()->editing().selection().caret, 1 + thumbs.size() + 1);
    editor->receive("M", 3, "X" + thumbs + "abZ"); // after the caret: it stays
    EXPECT_EQ(editor->textView()->editing().selection().caret, 1 + thumbs.size() + 1);
    EXPECT_TRUE(sent.empty());

    // Typing the parent has not seen, and its changes on both sides of it.
    type("!");
    editor->receive("M", 4, "# " + thumbs + "\nX" + thumbs + "abZ\nend");
    EXPECT_EQ(editor->text(), "# " + thumbs + "\nX" + thumbs + "a!bZ\nend");
    // In bytes: "# " 2, emoji 4, line break 1, "X" 1, emoji 4, "a!" 2, so 14, right after the
    // typed "!".
    EXPECT_EQ(editor->textView()->editing().selection().caret, 2 + thumbs.size() + 1 + 1 + thumbs.size() + 2);
}

TEST_F(NotesEditorTest, AnotherMeetingReplacesTheTextAndDropsUnsentTyping) {
    editor->receive("M", 5, "old");
    type("!");
    // Revision 1 is taken although 5 came before it, since revisions are compared only within one
    // meeting.
    editor->receive("N", 1, "");
    EXPECT_EQ(editor->text(), "");
    EXPECT_TRUE(editor->isEmpty());
    rt.advance(1);
    EXPECT_TRUE(sent.empty());
    editor->receive("N", 0, "older"); // lower revision of the same meeting: ignored
    EXPECT_EQ(editor->text(), "");
    editor->receive("N", 1, "same rev merges");
    EXPECT_EQ(editor->text(), "same rev merges");
}

TEST_F(NotesEditorTest, NothingIsSentWithoutAMeetingAndClicksAndEscapeReachTheOwner) {
    type("loose");
    rt.advance(1);
    EXPECT_TRUE(sent.empty());
    int focus = 0, escape = 0, changes = 0;
    editor->onFocus = [&] { ++focus; };
    editor->onEscape = [&] { ++escape; };
    editor->onChange = [&] { ++changes; };
    editor->textView()->onMouseDown();
    editor->textView()->keyDown({53, 0});
    EXPECT_EQ(focus, 1);
    EXPECT_EQ(escape, 1);
    // The first meeting replaces the loose text, and this is the one change counted: the click and
    // the key before it add none.
    editor->receive("M", 1, "");
    EXPECT_TRUE(editor->isEmpty());
    EXPECT_EQ(changes, 1);
}

} // namespace
} // namespace zelto
