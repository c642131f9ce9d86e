#include "ui/live/notes_editor_model.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

using Edit = NotesEditorModel::Edit;

// Types `text` at `now` with the caret at its end.
void type(NotesEditorModel& editor, const std::string& text, double now) {
    editor.userEdit(text, NotesMerge::length(text), now);
}

TEST(NotesEditorModelTest, TypingIsSentOnceTheDebounceRunsOut) {
    NotesEditorModel editor;
    editor.receive("m1", 1, "abc", 0);
    type(editor, "abcd", 1.0);
    type(editor, "abcde", 1.05);  // pushes the send back
    EXPECT_EQ(editor.tick(1.1), std::nullopt);
    ASSERT_TRUE(editor.pendingAt());
    EXPECT_DOUBLE_EQ(*editor.pendingAt(), 1.15);
    EXPECT_EQ(editor.tick(1.05 + NotesEditorModel::debounce), (Edit{"m1", 1, "abcde"}));
    EXPECT_EQ(editor.pendingAt(), std::nullopt);
    EXPECT_EQ(editor.tick(5), std::nullopt);
}

TEST(NotesEditorModelTest, NothingIsSentWithoutAChange) {
    NotesEditorModel editor;
    type(editor, "before any meeting", 0);
    EXPECT_EQ(editor.tick(1), std::nullopt);  // no meeting yet

    editor.receive("m1", 1, "abc", 1);
    EXPECT_EQ(editor.send(1), std::nullopt);  // right after a revision
    type(editor, "abcxyz", 2);
    type(editor, "abc", 2.05);  // typed and deleted again
    EXPECT_EQ(editor.tick(2.2), std::nullopt);
}

TEST(NotesEditorModelTest, ReceivingMergesTypingAndResendsWhatTheParentLacks) {
    NotesEditorModel editor;
    editor.receive("m1", 1, "hello world", 0);
    type(editor, "hello world!", 1);
    // Not yet sent; the parent changes another place.
    auto applied = editor.receive("m1", 2, "hello brave world", 1.02);
    EXPECT_EQ(editor.text(), "hello brave world!");
    EXPECT_EQ(applied, (std::vector<NotesMerge::Splice>{{6, 6, "brave "}}));
    EXPECT_EQ(editor.caret(), 18);  // shifted by the insertion before it
    EXPECT_EQ(editor.tick(1.12), (Edit{"m1", 2, "hello brave world!"}));

    // The answer accounts for everything: nothing more to send.
    editor.receive("m1", 3, "hello brave world!", 2);
    EXPECT_EQ(editor.pendingAt(), std::nullopt);
    EXPECT_EQ(editor.text(), "hello brave world!");
}

TEST(NotesEditorModelTest, RevisionsOlderThanTheOneHeldAreIgnoredButEqualOnesMerge) {
    NotesEditorModel editor;
    editor.receive("m1", 5, "abc", 0);
    EXPECT_TRUE(editor.receive("m1", 4, "old", 1).empty());
    EXPECT_EQ(editor.text(), "abc");
    type(editor, "abc!", 2);
    editor.receive("m1", 5, "Xabc", 2.01);
    EXPECT_EQ(editor.text(), "Xabc!");
    EXPECT_EQ(editor.rev(), 5);
}

TEST(NotesEditorModelTest, AnotherMeetingReplacesTheTextAndDropsTheUnsentTyping) {
    NotesEditorModel editor;
    editor.receive("m1", 3, "first", 0);
    type(editor, "first notes", 1);
    editor.receive("m2", 1, "", 1.01);
    EXPECT_EQ(editor.text(), "");
    EXPECT_TRUE(editor.isEmpty());
    EXPECT_EQ(editor.pendingAt(), std::nullopt);
    EXPECT_EQ(editor.meetingID(), "m2");
    EXPECT_EQ(editor.rev(), 1);
    EXPECT_EQ(editor.tick(2), std::nullopt);
}

TEST(NotesEditorModelTest, CaretFollowsTheParentsEditByCharacters) {
    const std::string emoji = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // one character, eight bytes
    struct Case {
        std::string mine;
        long long caret;
        std::string theirs;
        long long expected;
    } cases[] = {
        {"0123456789", 8, "0123X456789", 9},    // change before the caret shifts it
        {"0123456789", 5, "0123XYZ789", 7},      // replaced range around the caret: after the insert
        {"0123456789", 2, "0123456789!", 2},     // change after the caret leaves it
        {emoji + "ab", 1, "Z" + emoji + "ab", 2},  // by characters, not UTF-16 units or bytes
        // changes on both sides: only those before it move it
        {"0123456789", 5, "X0123456789Y", 6},
        {"0123456789", 5, "0X123456789Y", 6},
        {"01\n23\n45\n67", 4, "# T\n01\n23\n45\n67\n## A\n", 8},
        {emoji + "ab" + emoji, 2, "Z" + emoji + "ab" + emoji + "!", 3},
    };
    for (const auto& c : cases) {
        NotesEditorModel editor;
        editor.receive("m", 1, c.mine, 0);
        editor.moveCaret(c.caret);
        editor.receive("m", 2, c.theirs, 1);
        EXPECT_EQ(editor.caret(), c.expected) << c.theirs;
    }
}

// The parent's changes on both sides of the user's unsent typing apply, and
// the caret moves by those before it only.
TEST(NotesEditorModelTest, TheParentsChangesAroundUnsentTypingApplyAndTheCaretStaysInIt) {
    NotesEditorModel editor;
    editor.receive("m1", 1, "intro\nmiddle\nend", 0);
    editor.userEdit("intro\nmid-dle\nend", 10, 1);  // the caret after "-"
    const auto applied = editor.receive("m1", 2, "# Title\nintro\nmiddle\nend\nmore", 1.02);
    EXPECT_EQ(editor.text(), "# Title\nintro\nmid-dle\nend\nmore");
    EXPECT_EQ(editor.caret(), 18);
    EXPECT_EQ(applied, (std::vector<NotesMerge::Splice>{{0, 0, "# Title\n"}, {17, 17, "\nmore"}}));
    EXPECT_EQ(editor.tick(1.12), (Edit{"m1", 2, "# Title\nintro\nmid-dle\nend\nmore"}));
}

// The parent answers an edit with a new revision while the user keeps typing:
// the answer holds the sent text, so merging against the older revision
// would apply the user's typing twice.
TEST(NotesEditorModelTest, TypingWhileAnEditIsInFlightIsNotDuplicated) {
    NotesEditorModel editor;
    editor.receive("m1", 1, "abc", 0);
    type(editor, "abcd", 1);
    EXPECT_EQ(editor.tick(1.1), (Edit{"m1", 1, "abcd"}));
    type(editor, "abcde", 1.15);
    editor.receive("m1", 2, "abcd", 1.2);
    EXPECT_EQ(editor.text(), "abcde");
    EXPECT_EQ(editor.caret(), 5);
    EXPECT_EQ(editor.tick(1.3), (Edit{"m1", 2, "abcde"}));
    editor.receive("m1", 3, "abcde", 1.4);
    EXPECT_EQ(editor.text(), "abcde");
    EXPECT_EQ(editor.pendingAt(), std::nullopt);
}

// A revision answers the send in flight when it holds the send's change;
// otherwise it is one of the parent's own, made before it took the send.
TEST(NotesEditorModelTest, ARevisionAnswersTheSendInFlightWhenItHoldsItsChange) {
    struct Case {
        const char* name;
        std::string base;        // revision 1
        std::string sent;        // sent on revision 1
        std::string typedAfter;  // typed after the send
        long long rev;
        std::string theirs;
        std::string expected;  // shown
        bool resend;           // sent on `rev` now (else it is in flight or waits for the answer)
    } cases[] = {
        {"answered, typed after", "abc", "abcd", "abcde", 2, "abcd", "abcde", true},
        // the parent's answer adds its own change elsewhere
        {"own change", "abc", "abcd", "abcde", 2, "Xabcd", "Xabcde", true},
        {"own change next to the edit", "abc", "abcd", "abcde", 2, "abXd", "abXde", true},
        {"own changes, several", "one two three", "one two three!", "one two three!?", 2, "One Two three!",
         "One Two three!?", true},
        {"own change, edit beside its twin", "ab", "abb", "abb", 2, "Xabb", "Xabb", false},
        // a deletion the parent has not seen yet stays deleted
        {"deletion not seen", "abc", "ab", "ab", 2, "abc\nline", "ab\nline", false},
        {"deletion beside its twin answered", "abb", "ab", "ab", 2, "Xab", "Xab", false},
        {"deletion answered, typed after", "abc", "ab", "ab!", 2, "Xab", "Xab!", true},
        {"deletion beside its twin not seen", "abb", "ab", "ab", 2, "Xabb", "Xab", false},
        // a revision of the parent's own: the user's text stays
        {"not seen yet", "abc", "abcd", "abcd", 2, "abc\nline", "abcd\nline", false},
        {"not seen, typed after", "ab", "abc", "abcx", 2, "Xab", "Xabcx", false},  // waits for the answer
        {"not seen, change before", "hello world", "hello world!", "hello world!", 2, "Hello world", "Hello world!",
         false},
        // the edit sits next to an identical character: the parent's text
        // ends the same way without holding it
        {"not seen, twin character", "ab", "abb", "abb", 2, "Xab", "Xabb", false},
        {"not seen, twin line break", "Notes\n", "Notes\n\n", "Notes\n\n", 2, "Title\nNotes\n", "Title\nNotes\n\n",
         false},
        // the same revision number again cannot hold an edit made on it
        {"equal revision", "abc", "abcd", "abcd", 1, "abc", "abcd", false},
        // a newer revision holding the whole edit with the parent's own typing
        // right beside it: taken as holding it, nothing doubled
        {"took it, typed on", "ab", "abc", "abc", 2, "abcat", "abcat", false},
        {"took the line break, typed on", "Intro", "Intro\n", "Intro\nfoo", 2, "Intro\n- Hello", "Intro\nfoo- Hello",
         true},
        {"took a twin, typed on", "ab", "abb", "abb", 2, "abbX", "abbX", false},
        {"took the start, typed before", "ab", "Xab", "Xab", 2, "YXab", "YXab", false},
        {"took it, changed both ends", "hello world", "hello world!", "hello world!", 2, "Hello world!\nmore",
         "Hello world!\nmore", false},
        {"took it, deleted what follows", "abcXYZ", "abcQXYZ", "abcQXYZ", 2, "abcQZ", "abcQZ", false},
        // the same texts on a revision that cannot have seen the edit: the
        // user's typing stays whole, doubled rather than lost
        {"too old to hold it", "ab", "abc", "abc", 1, "abcat", "abccat", false},
        {"start, too old", "ab", "Xab", "Xab", 1, "YXab", "XYXab", false},
        {"start, not seen", "abc", "Xabc", "Xabc", 2, "abcY", "XabcY", false},
    };
    for (const auto& c : cases) {
        NotesEditorModel editor;
        editor.receive("m1", 1, c.base, 0);
        type(editor, c.sent, 1);
        EXPECT_TRUE(editor.send(1)) << c.name;
        type(editor, c.typedAfter, 1.5);
        editor.receive("m1", c.rev, c.theirs, 1.6);
        EXPECT_EQ(editor.text(), c.expected) << c.name;
        const auto sent = editor.tick(1.6 + NotesEditorModel::debounce);
        if (c.resend)
            EXPECT_EQ(sent, (Edit{"m1", c.rev, c.expected})) << c.name;
        else
            EXPECT_EQ(sent, std::nullopt) << c.name;
    }
}

// One send is in flight at a time: typing after it goes out with the answer,
// on the answer's revision, so the parent never takes the same typing twice.
TEST(NotesEditorModelTest, TypingWaitsForTheAnswerToTheSendInFlight) {
    NotesEditorModel editor;
    editor.receive("m1", 1, "abc", 0);
    type(editor, "abcd", 1);
    EXPECT_EQ(editor.tick(1.1), (Edit{"m1", 1, "abcd"}));
    type(editor, "abcde", 1.2);
    EXPECT_EQ(editor.tick(1.3), std::nullopt);
    EXPECT_EQ(editor.send(1.4), std::nullopt);  // a flush waits too
    ASSERT_TRUE(editor.pendingAt());
    EXPECT_DOUBLE_EQ(*editor.pendingAt(), 1.1 + NotesEditorModel::patience);

    // A revision of the parent's own first: the send is still in flight.
    editor.receive("m1", 2, "Xabc", 2);
    EXPECT_EQ(editor.text(), "Xabcde");
    EXPECT_EQ(editor.tick(2.5), std::nullopt);

    // The answer: what waited goes out at once.
    editor.receive("m1", 3, "Xabcd", 3);
    EXPECT_EQ(editor.text(), "Xabcde");
    ASSERT_TRUE(editor.pendingAt());
    EXPECT_DOUBLE_EQ(*editor.pendingAt(), 3);
    EXPECT_EQ(editor.tick(3), (Edit{"m1", 3, "Xabcde"}));
    editor.receive("m1", 4, "Xabcde", 3.2);
    EXPECT_EQ(editor.pendingAt(), std::nullopt);

    // The user takes back what is in flight: the deletion goes out after the answer.
    type(editor, "Xabcdef", 4);
    EXPECT_EQ(editor.tick(4.1), (Edit{"m1", 4, "Xabcdef"}));
    type(editor, "Xabcde", 4.2);
    EXPECT_EQ(editor.tick(4.3), std::nullopt);
    editor.receive("m1", 5, "Xabcdef", 4.5);
    EXPECT_EQ(editor.text(), "Xabcde");
    EXPECT_EQ(editor.tick(4.5), (Edit{"m1", 5, "Xabcde"}));
}

// Sends kept past `patience` are tried oldest first: a revision that both
// would take answers the oldest. Here the later send only takes back the
// first (it changes nothing against revision 1, so any revision holds it);
// taking the answer to the first as its answer would bring the deleted
// letter back.
TEST(NotesEditorModelTest, ARevisionBothSendsWouldTakeAnswersTheOldest) {
    NotesEditorModel editor;
    editor.receive("m1", 1, "ab", 0);
    type(editor, "abX", 1);
    ASSERT_EQ(editor.tick(1.1), (Edit{"m1", 1, "abX"}));
    type(editor, "ab", 2);  // deleted again
    EXPECT_EQ(editor.tick(2.1), std::nullopt);
    ASSERT_EQ(editor.tick(1.1 + NotesEditorModel::patience), (Edit{"m1", 1, "ab"}));

    editor.receive("m1", 2, "abX", 7);  // the first answer
    EXPECT_EQ(editor.text(), "ab");
    EXPECT_EQ(editor.tick(8), std::nullopt);
    // The second, merged on revision 1, cannot see the letter it deletes.
    editor.receive("m1", 3, "abX", 8);
    EXPECT_EQ(editor.text(), "ab");
    EXPECT_EQ(editor.tick(8 + NotesEditorModel::debounce), (Edit{"m1", 3, "ab"}));
}

// A send that came due while another was in flight goes out as soon as the
// answer comes; typing the answer finds in its debounce still waits for it.
TEST(NotesEditorModelTest, OnlyASendThatWaitedGoesOutAtTheAnswer) {
    NotesEditorModel editor;
    editor.receive("m1", 1, "abc", 0);
    type(editor, "abcd", 1);
    ASSERT_TRUE(editor.tick(1.1));
    type(editor, "abcde", 1.2);
    EXPECT_EQ(editor.tick(1.3), std::nullopt);  // waits
    editor.receive("m1", 2, "abcd", 1.5);
    EXPECT_EQ(editor.pendingAt(), 1.5);
    ASSERT_TRUE(editor.tick(1.5));
    type(editor, "abcdef", 1.6);
    editor.receive("m1", 3, "abcde", 1.65);
    EXPECT_EQ(editor.pendingAt(), 1.65 + NotesEditorModel::debounce);

    // Typing that waited and was taken back: nothing waits any more.
    ASSERT_TRUE(editor.tick(1.75));  // "abcdef"
    type(editor, "abcdefg", 1.8);
    EXPECT_EQ(editor.tick(1.9), std::nullopt);  // waits
    type(editor, "abcdef", 2);
    EXPECT_EQ(editor.tick(2.1), std::nullopt);  // nothing to send
    type(editor, "abcdefh", 2.2);
    editor.receive("m1", 4, "abcdef", 2.25);
    EXPECT_EQ(editor.pendingAt(), 2.25 + NotesEditorModel::debounce);
}

// An answer not recognised (or a parent this slow) holds sending back for
// `patience` only; the answers that come late are still taken in order, and
// a text the parent merged twice is put right.
TEST(NotesEditorModelTest, AfterItsPatienceTheNextSendGoesOutAndLateAnswersAreStillTaken) {
    NotesEditorModel editor;
    editor.receive("m1", 1, "ab", 0);
    type(editor, "abc", 1);
    EXPECT_EQ(editor.tick(1.1), (Edit{"m1", 1, "abc"}));
    type(editor, "abcd", 2);
    EXPECT_EQ(editor.tick(2.1), std::nullopt);
    EXPECT_EQ(editor.tick(1.1 + NotesEditorModel::patience), (Edit{"m1", 1, "abcd"}));

    editor.receive("m1", 2, "abc", 7);  // the first answer
    EXPECT_EQ(editor.text(), "abcd");
    EXPECT_EQ(editor.tick(8), std::nullopt);  // the second send carries the rest
    // The parent merged the second send on the first revision: its typing twice.
    editor.receive("m1", 3, "abcdc", 8);
    EXPECT_EQ(editor.text(), "abcd");
    EXPECT_EQ(editor.tick(8 + NotesEditorModel::debounce), (Edit{"m1", 3, "abcd"}));
    editor.receive("m1", 4, "abcd", 9);
    EXPECT_EQ(editor.text(), "abcd");
    EXPECT_EQ(editor.pendingAt(), std::nullopt);
}

} // namespace
} // namespace zelto
