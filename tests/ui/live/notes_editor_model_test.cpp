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
    EXPECT_EQ(editor.send(), std::nullopt);  // right after a revision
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
    EXPECT_EQ(applied, (NotesMerge::Splice{6, 6, "brave "}));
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
    EXPECT_EQ(editor.receive("m1", 4, "old", 1), std::nullopt);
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
    };
    for (const auto& c : cases) {
        NotesEditorModel editor;
        editor.receive("m", 1, c.mine, 0);
        editor.moveCaret(c.caret);
        editor.receive("m", 2, c.theirs, 1);
        EXPECT_EQ(editor.caret(), c.expected) << c.theirs;
    }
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

TEST(NotesEditorModelTest, InFlightEditsMergeAgainstTheClosestTextTheRevisionHolds) {
    struct Case {
        const char* name;
        std::string base;                // revision 1
        std::vector<std::string> sends;  // each typed and sent on revision 1
        std::string typedAfter;          // typed after the sends, unsent
        long long rev;
        std::string theirs;
        std::string expected;  // shown, and sent on `rev` when it differs from theirs
    } cases[] = {
        // the parent answers the first of two sends
        {"first of two", "abc", {"abcd", "abcde"}, "abcde", 2, "abcd", "abcde"},
        {"answered, typed after", "abc", {"abcd"}, "abcde", 2, "abcd", "abcde"},
        // the parent's answer adds its own change elsewhere
        {"own change", "abc", {"abcd"}, "abcde", 2, "Xabcd", "Xabcde"},
        {"own change next to the edit", "abc", {"abcd"}, "abcde", 2, "abXd", "abXde"},
        {"own change, edit beside its twin", "ab", {"abb"}, "abb", 2, "Xabb", "Xabb"},
        // a deletion the parent has not seen yet stays deleted
        {"deletion not seen", "abc", {"ab"}, "ab", 2, "abc\nline", "ab\nline"},
        {"deletion beside its twin answered", "abb", {"ab"}, "ab", 2, "Xab", "Xab"},
        {"deletion answered, typed after", "abc", {"ab"}, "ab!", 2, "Xab", "Xab!"},
        {"deletion beside its twin not seen", "abb", {"ab"}, "ab", 2, "Xabb", "Xab"},
        // a parent revision made before it saw the edit: the user's text stays
        {"not seen yet", "abc", {"abcd"}, "abcd", 2, "abc\nline", "abcd\nline"},
        {"not seen, typed after", "ab", {"abc"}, "abc", 2, "Xab", "Xabc"},
        {"not seen, change before", "hello world", {"hello world!"}, "hello world!", 2, "Hello world",
         "Hello world!"},
        // the edit sits next to an identical character: the parent's text
        // ends the same way without holding it
        {"not seen, twin character", "ab", {"abb"}, "abb", 2, "Xab", "Xabb"},
        {"not seen, twin line break", "Notes\n", {"Notes\n\n"}, "Notes\n\n", 2, "Title\nNotes\n",
         "Title\nNotes\n\n"},
        // the same revision number again cannot hold an edit made on it
        {"equal revision", "abc", {"abcd"}, "abcd", 1, "abc", "abcd"},
        // a later send took back part of the one answered: the revision is
        // closest to the earlier send, and what was taken back stays out
        {"deletion between two sends", "ab", {"abcd", "abc"}, "abc", 2, "abcd", "abc"},
        {"rewritten between sends", "ab", {"abteh", "abt", "abthe"}, "abthe", 2, "abteh", "abthe"},
        {"rewritten, own change", "ab", {"abteh", "abt", "abthe"}, "abthe", 2, "Xabteh", "Xabthe"},
        // the answer to everything sent, nothing typed since
        {"all answered", "abc", {"abcd", "abcde"}, "abcde", 2, "abcde", "abcde"},
        // a newer revision holding the whole edit with the parent's own typing
        // right beside it: taken as holding it, nothing doubled
        {"took it, typed on", "ab", {"abc"}, "abc", 2, "abcat", "abcat"},
        {"took the line break, typed on", "Intro", {"Intro\n"}, "Intro\nfoo", 2, "Intro\n- Hello",
         "Intro\nfoo- Hello"},
        {"took a twin, typed on", "ab", {"abb"}, "abb", 2, "abbX", "abbX"},
        {"took the start, typed before", "ab", {"Xab"}, "Xab", 2, "YXab", "YXab"},
        {"took it, changed both ends", "hello world", {"hello world!"}, "hello world!", 2, "Hello world!\nmore",
         "Hello world!\nmore"},
        {"took it, deleted what follows", "abcXYZ", {"abcQXYZ"}, "abcQXYZ", 2, "abcQZ", "abcQZ"},
        // the same texts on a revision that cannot have seen the edit: the
        // user's typing stays whole, doubled rather than lost
        {"too old to hold it", "ab", {"abc"}, "abc", 1, "abcat", "abccat"},
        {"start, too old", "ab", {"Xab"}, "Xab", 1, "YXab", "XYXab"},
        {"start, not seen", "abc", {"Xabc"}, "Xabc", 2, "abcY", "XabcY"},
    };
    for (const auto& c : cases) {
        NotesEditorModel editor;
        editor.receive("m1", 1, c.base, 0);
        double now = 1;
        for (const auto& text : c.sends) {
            type(editor, text, now);
            EXPECT_TRUE(editor.send()) << c.name;
            now += 1;
        }
        type(editor, c.typedAfter, now);
        editor.receive("m1", c.rev, c.theirs, now + 0.01);
        EXPECT_EQ(editor.text(), c.expected) << c.name;
        const auto sent = editor.tick(now + 1);
        if (c.expected == c.theirs)
            EXPECT_EQ(sent, std::nullopt) << c.name;
        else
            EXPECT_EQ(sent, (Edit{"m1", c.rev, c.expected})) << c.name;
    }
}

TEST(NotesEditorModelTest, ALaterRevisionAnswersTheSecondSendAfterTheFirstWasAnswered) {
    NotesEditorModel editor;
    editor.receive("m1", 1, "abc", 0);
    type(editor, "abcd", 1);
    ASSERT_TRUE(editor.send());
    type(editor, "abcde", 2);
    ASSERT_TRUE(editor.send());
    editor.receive("m1", 2, "abcd", 3);  // answers the first
    EXPECT_EQ(editor.text(), "abcde");
    editor.receive("m1", 3, "abcde", 3.05);  // answers the second
    EXPECT_EQ(editor.text(), "abcde");
    type(editor, "abcdef", 4);
    editor.receive("m1", 4, "abcde", 4.01);  // a revision with no change of its own
    EXPECT_EQ(editor.text(), "abcdef");
}

// Only the last sends are kept; a revision answering one that fell off the
// list still does not double the typing.
TEST(NotesEditorModelTest, ARevisionAnsweringASendNoLongerKeptDoesNotDoubleTheTyping) {
    struct Case {
        const char* name;
        std::string theirs;
        std::string expected;
    } cases[] = {
        {"answers the first send", "abc", "abcdefghijklmnopqrs"},
        {"answers the first with its own change", "Xabc", "Xabcdefghijklmnopqrs"},
        {"answers the second, still kept", "abcd", "abcdefghijklmnopqrs"},
        {"answers the last", "abcdefghijklmnopqrs", "abcdefghijklmnopqrs"},
        {"answers none", "ab\nline", "abcdefghijklmnopqrs\nline"},
    };
    for (const auto& c : cases) {
        NotesEditorModel editor;
        editor.receive("m1", 1, "ab", 0);
        std::string text = "ab";
        double now = 1;
        for (char letter = 'c'; letter <= 's'; ++letter) {  // 17 sends
            text += letter;
            type(editor, text, now);
            ASSERT_TRUE(editor.send());
            now += 1;
        }
        editor.receive("m1", 2, c.theirs, now);
        EXPECT_EQ(editor.text(), c.expected) << c.name;
        const auto sent = editor.tick(now + 1);
        if (c.expected == c.theirs)
            EXPECT_EQ(sent, std::nullopt) << c.name;
        else
            EXPECT_EQ(sent, (Edit{"m1", 2, c.expected})) << c.name;
    }
}

} // namespace
} // namespace zelto
