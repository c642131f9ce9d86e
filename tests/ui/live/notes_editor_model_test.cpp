#include "ui/live/notes_editor_model.h"

#include <gtest/gtest.h>

#include <map>

#include "line_merge.h"
#include "support/text.h"

namespace zelto {
namespace {

using Edit = NotesEditorModel::Edit;

// An Ask answer or a summary line the parent adds to the notes.
const std::string answerLine = "\nAnswer: the budget looks ok for the quarter, then we plan the hiring.";

// The editor and a parent that keeps its revisions and answers each send, in
// order, by merging it into its current text (by characters, or by lines).
class Exchange {
public:
    explicit Exchange(const std::string& text, bool byLines = false) : byLines_(byLines) {
        texts_[1] = text;
        editor.receive("m", 1, text, now);
    }

    // The user's whole text, the caret right after what changed.
    void type(const std::string& text) {
        const auto s = NotesMerge::splice(editor.text(), text);
        editor.userEdit(text, s.start + NotesMerge::length(s.insert), now);
    }
    // One character typed at the caret.
    void typeAtCaret(const std::string& c) {
        const auto chars = graphemes(editor.text());
        std::string text;
        for (long long i = 0; i <= static_cast<long long>(chars.size()); ++i) {
            if (i == editor.caret()) text += c;
            if (i < static_cast<long long>(chars.size())) text += chars[static_cast<size_t>(i)];
        }
        editor.userEdit(text, editor.caret() + 1, now);
    }
    // Time passes; what the editor sends reaches the parent.
    void wait(double seconds) {
        const double until = now + seconds;
        while (editor.pendingAt() && *editor.pendingAt() <= until) {
            now = std::max(now, *editor.pendingAt());
            if (auto edit = editor.tick(now)) {
                sent.push_back(*edit);
                inbox_.push_back(*edit);
            }
        }
        now = until;
    }
    // The parent answers the oldest send it holds, with `own` of its own
    // appended in the same revision.
    void answer(const std::string& own = "") {
        ASSERT_FALSE(inbox_.empty());
        const Edit edit = inbox_.front();
        inbox_.erase(inbox_.begin());
        const std::string& base = texts_.at(edit.baseRev);
        publish((byLines_ ? test::mergeLines(base, text(), edit.text) : NotesMerge::merge(base, text(), edit.text)) +
                own);
    }
    // A revision of the parent's own.
    void publish(const std::string& text) {
        const long long rev = texts_.rbegin()->first + 1;
        texts_[rev] = text;
        editor.receive("m", rev, text, now);
    }
    const std::string& text() const { return texts_.rbegin()->second; }
    long long rev() const { return texts_.rbegin()->first; }

    NotesEditorModel editor;
    double now = 0;
    std::vector<Edit> sent;

private:
    bool byLines_;
    std::map<long long, std::string> texts_;
    std::vector<Edit> inbox_;
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Types `text` at `now` with the caret at its end.
void type(NotesEditorModel& editor, const std::string& text, double now) {
    editor.userEdit(text, NotesMerge::length(text), now);
}

// Revision 1 `base`, then `sent` typed at second 1 and sent at 1.1.
void typeAndSend(NotesEditorModel& editor, const std::string& base, const std::string& sent) {
    editor.receive("m1", 1, base, 0);
    type(editor, sent, 1);
    EXPECT_EQ(editor.tick(1.1), (Edit{"m1", 1, sent}));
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
        // a line of the parent's after a line break typed: no answer
        {"a line after the line break", "Intro", "Intro\n", "Intro\nfoo", 2, "Intro\n- Hello", "Intro\nfoo\n- Hello",
         false},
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
        EXPECT_TRUE(editor.send()) << c.name;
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
    EXPECT_EQ(editor.send(), std::nullopt);  // a flush waits too
    EXPECT_EQ(editor.pendingAt(), std::nullopt);
    EXPECT_TRUE(editor.waiting());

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

// However late the answer to a send comes, nothing else goes out before it:
// a second send on the same revision would have the parent merge the
// first's typing again. With the answer, what was typed since, or taken
// back, goes out on it, once.
TEST(NotesEditorModelTest, TypingWaitsForALateAnswerAndGoesOutOnIt) {
    struct Case {
        const char* name;
        std::string first, then;
    } cases[] = {
        {"typed on", "abc", "abcd"},
        {"taken back", "abX", "ab"},
        {"partly taken back", "abXY", "abX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotesEditorModel editor;
        typeAndSend(editor, "ab", c.first);
        type(editor, c.then, 2);
        for (double t = 2.1; t < 60; t += 0.5) ASSERT_EQ(editor.tick(t), std::nullopt) << t;
        EXPECT_TRUE(editor.waiting());
        editor.receive("m1", 2, c.first, 60);  // the answer, a minute late
        EXPECT_EQ(editor.text(), c.then);
        EXPECT_EQ(editor.tick(60), (Edit{"m1", 2, c.then}));
        EXPECT_FALSE(editor.waiting());
        editor.receive("m1", 3, c.then, 60.5);
        EXPECT_EQ(editor.tick(120), std::nullopt);
    }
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

// Typing unsent when a revision comes goes out a pause after the last key,
// not at the revision: the parent's revision is no keystroke.
TEST(NotesEditorModelTest, TypingIsSentAfterThePauseNotAtTheNextRevision) {
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "after a revision with nothing to send" : "on the meeting's first revision");
        Exchange x("abc");
        if (answered) x.publish("abc!");
        const std::string text = x.text();
        x.now = 1;
        x.type(text + "d");
        x.wait(0.05);
        x.publish("X" + text);  // the parent's own, mid-pause
        EXPECT_EQ(x.editor.text(), "X" + text + "d");
        x.wait(0);
        EXPECT_TRUE(x.sent.empty());
        x.wait(NotesEditorModel::debounce);
        EXPECT_EQ(x.sent, (std::vector<Edit>{{"m", x.rev(), "X" + text + "d"}}));
    }
}

// A revision of the parent's own that adds a line at the end while the
// user's typing there is in flight is no answer, however much of the typing
// its line happens to hold: the typing stays where it was typed, the caret
// with it, and what was deleted meanwhile stays deleted once the answer comes.
TEST(NotesEditorModelTest, ALineOfTheParentsOwnAtTheEndIsNotTakenForTheAnswer) {
    struct Case {
        const char* name;
        std::string base, sent, before;  // sent on revision 1; typed before the parent's line
        std::string shown;               // once the line has come
    } cases[] = {
        {"typed", "Notes:", "Notes: ok", "Notes: ok", "Notes: ok" + answerLine},
        {"typed and deleted again", "Notes: plan", "Notes: plan ab", "Notes: plan", "Notes: plan" + answerLine},
        {"typed, four backspaces", "Notes: plan", "Notes: plan ab", "Notes: pla", "Notes: pla" + answerLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange x(c.base);
        x.type(c.sent);
        x.wait(0.2);
        ASSERT_EQ(x.sent.size(), 1u);
        x.type(c.before);
        x.publish(c.base + answerLine);
        EXPECT_EQ(x.editor.text(), c.shown);
        const long long caret = NotesMerge::length(c.before);
        EXPECT_EQ(x.editor.caret(), caret);
        x.typeAtCaret("x");
        x.wait(0.2);
        x.answer();
        x.wait(0.2);
        x.answer();
        x.wait(NotesEditorModel::patience * 2);
        const std::string expected = c.before + "x" + answerLine;
        EXPECT_EQ(x.editor.text(), expected);
        EXPECT_EQ(x.text(), expected);
        EXPECT_EQ(x.sent.size(), 2u);
    }
}

// The parent's answer holds the edit in flight and a line of its own after
// it: taken for the answer, so the line shows and stays, and the typing
// since goes before it.
TEST(NotesEditorModelTest, AnAnswerCarryingALineOfTheParentsOwnIsTheAnswer) {
    struct Case {
        const char* name;
        std::string base, sent, typed;
    } cases[] = {
        {"four backspaces, then typing", "Notes: draft then", "Notes: draft ", "Notes: draft ok"},
        {"a typo fixed, then typing", "Notes: teh", "Notes: the", "Notes: the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange x(c.base);
        x.type(c.sent);
        x.wait(0.2);
        x.type(c.typed);
        x.answer(answerLine);
        EXPECT_EQ(x.editor.text(), c.typed + answerLine);
        x.wait(0.2);
        ASSERT_EQ(x.sent.size(), 2u);
        EXPECT_EQ(x.sent[1], (Edit{"m", 2, c.typed + answerLine}));
        x.answer();
        x.wait(NotesEditorModel::patience * 2);
        EXPECT_EQ(x.text(), c.typed + answerLine);
        EXPECT_EQ(x.sent.size(), 2u);
    }
}

// The answer carries the sent typing between lines of the parent's own: a
// heading before it, a line after it, or both. Taken for the answer, the
// parent's lines show once, the typing since stays with the user's line, and
// that goes out on the answer.
TEST(NotesEditorModelTest, AnAnswerWithTheParentsLinesAroundTheTypingIsTheAnswer) {
    const std::string heading = "Meeting: budget\n", line = "\nAnswer: the budget looks ok";
    struct Case {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"a heading before", heading, ""},
        {"a line after", "", line},
        {"both", heading, line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotesEditorModel editor;
        typeAndSend(editor, "", "hello");
        type(editor, "hello x", 1.5);
        EXPECT_EQ(editor.tick(1.6), std::nullopt);
        editor.receive("m1", 2, c.before + "hello" + c.after, 2);
        const std::string expected = c.before + "hello x" + c.after;
        EXPECT_EQ(editor.text(), expected);
        EXPECT_EQ(editor.caret(), NotesMerge::length(c.before + "hello x"));
        EXPECT_EQ(editor.tick(2), (Edit{"m1", 2, expected}));
    }
}

// The user's "x" is in flight; a revision of the parent's own puts its text
// at the same place, after the "x" on screen; the user types on; then the
// answer, with the parent's text before the "x". What is shown follows the
// answer where the typing since lies apart from the two (before the line),
// and reads the answer in the user's order where it falls among the
// parent's text (its own change there, right before the "x", kept); either
// way it goes out on the answer.
TEST(NotesEditorModelTest, AnAnswerWithTheParentsTextFirstIsReadAroundTheTypingSince) {
    struct Case {
        const char* name;
        std::string own, typed;  // the parent's own revision, the text typed on
        long long caret;
        std::string answer, expected;
    } cases[] = {
        {"typed before the line", "A\npB", "Ay\nxpB", 2, "A\npxB", "Ay\npxB"},
        {"typed among the parent's text, its change right before", "A\nppppB", "A\nxppqppB", 6, "A\nWppppxB",
         "A\nWxppqppB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotesEditorModel editor;
        typeAndSend(editor, "A\nB", "A\nxB");
        editor.receive("m1", 2, c.own, 1.2);
        editor.userEdit(c.typed, c.caret, 1.3);
        EXPECT_EQ(editor.tick(1.45), std::nullopt);  // waits for the answer
        editor.receive("m1", 3, c.answer, 1.5);
        EXPECT_EQ(editor.text(), c.expected);
        EXPECT_EQ(editor.tick(1.5), (Edit{"m1", 3, c.expected}));
    }
}

// A revision of the parent's own is no answer, however long the answer then
// takes: typing sent on it before the answer would have the parent take the
// send's typing twice. It goes out on the answer, and the parent holds it
// once.
TEST(NotesEditorModelTest, ARevisionOfTheParentsOwnIsNoAnswerHoweverLateTheAnswerComes) {
    Exchange x("ab");
    x.type("abc");
    x.wait(0.2);
    ASSERT_EQ(x.sent, (std::vector<Edit>{{"m", 1, "abc"}}));
    x.publish("Xab");
    EXPECT_EQ(x.editor.text(), "Xabc");
    x.type("Xabcd");
    x.wait(60);
    EXPECT_EQ(x.sent.size(), 1u);
    x.answer();
    EXPECT_EQ(x.text(), "Xabc");
    x.wait(0.2);
    ASSERT_EQ(x.sent.size(), 2u);
    EXPECT_EQ(x.sent[1], (Edit{"m", 3, "Xabcd"}));
    x.answer();
    EXPECT_EQ(x.text(), "Xabcd");
    EXPECT_EQ(x.editor.text(), "Xabcd");
}

// A parent that merges by lines puts its own line first where both sides
// added lines at one place: its answer is still recognised, and the user's
// line shows once.
TEST(NotesEditorModelTest, AnAnswerOfAParentThatMergesByLinesIsRecognised) {
    Exchange x("Notes:", true);
    x.type("Notes:\nok");
    x.wait(0.2);
    x.publish("Notes:" + answerLine);
    EXPECT_EQ(x.editor.text(), "Notes:\nok" + answerLine);
    x.typeAtCaret("!");
    x.wait(0.2);  // waits for the answer
    x.answer();
    EXPECT_EQ(x.text(), "Notes:" + answerLine + "\nok");
    EXPECT_EQ(count(x.editor.text(), "ok!"), 1u);
    EXPECT_EQ(count(x.editor.text(), "\nok"), 1u);
    EXPECT_EQ(count(x.editor.text(), answerLine), 1u);
    x.wait(0.01);
    ASSERT_EQ(x.sent.size(), 2u);  // at the answer, on it
    EXPECT_EQ(x.sent[1].baseRev, 3);
    x.answer();
    x.wait(NotesEditorModel::patience * 2);
    EXPECT_EQ(x.text(), x.editor.text());
    EXPECT_EQ(count(x.text(), "\nok!"), 1u);
    EXPECT_EQ(count(x.text(), answerLine), 1u);
}

} // namespace
} // namespace zelto
