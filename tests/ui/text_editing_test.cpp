/*
 * Checks text editing from the bare text model up to the laid-out field, and then the scroll area.
 * Commands go straight into TextEditing, which keeps the text, the selection as byte offsets and
 * the undo history. TextField tests send key codes and pointer events instead, and watch the
 * callbacks through which the owner hears of changes or takes a key for itself. Where the answer
 * depends on lines or scrolling, the field or area has to be laid out first, since the layout
 * supplies the geometry.
 */
#include <gtest/gtest.h>

#include "ui/kit/layout.h"
#include "ui/kit/text_editing.h"
#include "ui/kit/text_field.h"
#include "ui/theme.h"

namespace zelto::kit {
namespace {

using C = TextCommand;

// One step of a typing session: a command, or text typed when `typed` is set.
struct Step {
    C command = C::none;
    std::string typed;
    bool extend = false;
};
Step type(std::string s) { return {C::none, std::move(s)}; }
Step cmd(C c, bool extend = false) { return {c, {}, extend}; }

// C::none doubles as the mark of a typing step, so a session cannot perform C::none itself, and
// `extend` has no effect on typed text.
void run(TextEditing& e, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        if (s.command == C::none)
            e.insert(s.typed);
        else
            e.perform(s.command, s.extend);
    }
}

// Eight bytes, two code points of four each. The offsets in the tests count bytes, so stepping
// over this one character moves the caret by 8.
const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; // thumbs up, medium skin tone: one character
const std::string eAcute = "e\xCC\x81";                        // e + combining acute: one character

TEST(TextEditingTest, EditsWorkOnWholeCharacters) {
    struct Case {
        const char* name;
        std::string start;
        std::vector<Step> steps;
        std::string text;
        // Byte offsets after the last step; two equal numbers are a bare caret with nothing
        // selected.
        TextSelection selection;
    };
    const std::vector<Case> cases = {
        {"typing and deleting back", "", {type("a"), type("b"), type("c"), cmd(C::deleteBackward)}, "ab", {2, 2}},
        {"an emoji with its skin tone goes in one delete", "a" + thumbs, {cmd(C::deleteBackward)}, "a", {1, 1}},
        {"a combining accent goes with its letter", "x" + eAcute, {cmd(C::deleteBackward)}, "x", {1, 1}},
        {"left steps over a whole emoji", "a" + thumbs + "b", {cmd(C::moveLeft), cmd(C::moveLeft)}, "a" + thumbs + "b", {1, 1}},
        {"forward delete at the start", "ab", {cmd(C::moveDocumentStart), cmd(C::deleteForward)}, "b", {0, 0}},
        {"delete at the start does nothing", "ab", {cmd(C::moveDocumentStart), cmd(C::deleteBackward)}, "ab", {0, 0}},
        {"typing replaces the selection", "hello", {cmd(C::selectAll), type("x")}, "x", {1, 1}},
        {"shift-left extends, delete removes the selection", "hello", {cmd(C::moveLeft, true), cmd(C::moveLeft, true), cmd(C::deleteBackward)}, "hel", {3, 3}},
        {"left collapses a selection to its start", "hello", {cmd(C::moveLeft, true), cmd(C::moveLeft, true), cmd(C::moveLeft)}, "hello", {3, 3}},
        {"right collapses a selection to its end", "hello", {cmd(C::moveDocumentStart), cmd(C::moveRight, true), cmd(C::moveRight)}, "hello", {1, 1}},
        {"word left skips the spaces then the word", "hello big  world", {cmd(C::moveWordLeft), cmd(C::moveWordLeft)}, "hello big  world", {6, 6}},
        {"word right goes to the end of the next word", "hello big world", {cmd(C::moveDocumentStart), cmd(C::moveWordRight)}, "hello big world", {5, 5}},
        {"option-delete removes the word before", "hello big world", {cmd(C::deleteWordBackward)}, "hello big ", {10, 10}},
        {"command-delete removes to the line's start", "one\ntwo", {cmd(C::deleteToLineStart)}, "one\n", {4, 4}},
        {"command-delete at a line's start joins the lines", "one\n", {cmd(C::deleteToLineStart)}, "one", {3, 3}},
        {"line start and end without a layout", "one\ntwo three", {cmd(C::moveLineStart), cmd(C::moveLineEnd, true)}, "one\ntwo three", {4, 13}},
        {"return types a line break", "ab", {cmd(C::moveLeft), cmd(C::insertNewline)}, "a\nb", {2, 2}},
    };
    for (const Case& c : cases) {
        // The caret starts at the end of the given text, which is why cases about the front send
        // moveDocumentStart first. In "hello big  world" the first word-left therefore goes from
        // 16 to 11, and the second crosses two spaces and "big" to reach 6.
        TextEditing e(c.start);
        run(e, c.steps);
        EXPECT_EQ(e.text(), c.text) << c.name;
        EXPECT_EQ(e.selection(), c.selection) << c.name;
    }
}

TEST(TextEditingTest, InvalidUtf8IsReplacedNotKept) {
    // The byte FF cannot occur in UTF-8, so it becomes the replacement character U+FFFD, three
    // bytes long.
    TextEditing e("a\xFF");
    EXPECT_EQ(e.text(), "a\xEF\xBF\xBD");
    // C3 opens a two-byte sequence that never ends. It is replaced at once, not held back for a
    // later insert to complete.
    e.insert("\xC3");
    EXPECT_EQ(e.text(), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextEditingTest, OffsetsSnapToCharacterBoundaries) {
    const std::string t = "a" + thumbs + "b";
    TextEditing e(t);
    // The emoji covers bytes 1 to 9, so offset 3 snaps back to its start at 1.
    e.setSelection(3, 3); // inside the emoji
    EXPECT_EQ(e.selection(), (TextSelection{1, 1}));
    EXPECT_EQ(charactersBefore(t, t.size()), 3);
    // At offset 5 the emoji is only partly passed and does not count, which leaves the "a".
    EXPECT_EQ(charactersBefore(t, 5), 1);
    EXPECT_EQ(offsetOfCharacter(t, 2), 1 + thumbs.size());
    // The text has three characters; an index beyond them gives the text's size instead of
    // failing.
    EXPECT_EQ(offsetOfCharacter(t, 9), t.size());
}

TEST(TextEditingTest, UndoTakesBackTypingInRunsAndRestoresTheSelection) {
    TextEditing e;
    run(e, {type("a"), type("b"), type("c")});
    ASSERT_TRUE(e.undo()); // the whole run of typing
    EXPECT_EQ(e.text(), "");
    ASSERT_TRUE(e.redo());
    EXPECT_EQ(e.text(), "abc");
    // Redo brings back the caret as it stood after the typing, not only the text.
    EXPECT_EQ(e.selection(), (TextSelection{3, 3}));

    // A caret move ends the run: only the later typing goes.
    run(e, {cmd(C::moveLeft), type("x"), type("y")});
    EXPECT_EQ(e.text(), "abxyc");
    e.undo();
    EXPECT_EQ(e.text(), "abc");
    // The caret returns to 2, where it stood before "x" was typed, and not to the end of the text.
    EXPECT_EQ(e.selection(), (TextSelection{2, 2}));

    // Deleting back three times is one step, and so is replacing a selection.
    run(e, {cmd(C::moveDocumentEnd), cmd(C::deleteBackward), cmd(C::deleteBackward), cmd(C::deleteBackward)});
    EXPECT_EQ(e.text(), "");
    e.undo();
    EXPECT_EQ(e.text(), "abc");
    run(e, {cmd(C::selectAll), type("z")});
    e.undo();
    EXPECT_EQ(e.text(), "abc");
    // The text that "z" replaced comes back selected, as it was before the typing.
    EXPECT_EQ(e.selection(), (TextSelection{0, 3}));

    // New typing after an undo drops what could have been redone.
    e.insert("q");
    EXPECT_FALSE(e.canRedo());
    // The result of perform tells whether the command did something; with nothing to redo it is
    // false.
    EXPECT_FALSE(e.perform(C::redo, false));
}

TEST(TextEditingTest, ChangesByTheProgramDropTheUndoHistory) {
    TextEditing e;
    e.insert("abc");
    // The empty range from 0 to 0 makes this a pure insertion. The last argument is the caret in
    // the new text: "Xabc" is 4 bytes long, so 4 is its end.
    e.replace(0, 0, "X", 4);
    EXPECT_EQ(e.text(), "Xabc");
    EXPECT_EQ(e.selection(), (TextSelection{4, 4}));
    EXPECT_FALSE(e.canUndo());
    e.setText("hi"); // the caret goes to the end
    EXPECT_EQ(e.text(), "hi");
    EXPECT_EQ(e.selection(), (TextSelection{2, 2}));
}

TEST(TextEditingTest, KeysMapToTheDesktopsEditingCommands) {
    // Inside this test the constant `cmd` hides the helper function of the same name, so steps
    // cannot be built with it here.
    constexpr uint64_t cmd = KeyPress::command, opt = KeyPress::option, shift = KeyPress::shift,
                       ctrl = KeyPress::control;
    struct Case {
        uint16_t key;
        uint64_t flags;
        KeyCommand expected;
    };
    const std::vector<Case> cases = {
        {51, 0, {C::deleteBackward}},       {51, opt, {C::deleteWordBackward}},
        {51, cmd, {C::deleteToLineStart}},  {117, 0, {C::deleteForward}},
        {123, 0, {C::moveLeft}},            {123, shift, {C::moveLeft, true}},
        {123, opt, {C::moveWordLeft}},      {123, cmd, {C::moveLineStart}},
        {124, cmd | shift, {C::moveLineEnd, true}},
        {126, 0, {C::moveUp}},              {126, cmd, {C::moveDocumentStart}},
        {125, 0, {C::moveDown}},            {125, cmd, {C::moveDocumentEnd}},
        {36, 0, {C::insertNewline}},        {76, 0, {C::insertNewline}},
        {53, 0, {C::cancel}},               {0, cmd, {C::selectAll}},
        {6, cmd, {C::undo}},                {6, cmd | shift, {C::redo}},
        {8, cmd, {C::copy}},                {7, cmd, {C::cut}},
        {9, cmd, {C::paste}},               {9, cmd | opt, {C::none}},
        {0, ctrl, {C::moveLineStart}},      {14, ctrl, {C::moveLineEnd}},
        {0, 0, {C::none}},                  {9, 0, {C::none}},
    };
    // A key is looked up together with its modifiers, and an extra one can undo the match: key 9
    // pastes with command, but gives none with command and option or with no modifier. Shift sets
    // `extend` on moves, yet turns undo into redo on key 6.
    for (const Case& c : cases)
        EXPECT_EQ(keyCommand({c.key, c.flags}), c.expected) << "key " << c.key << " flags " << c.flags;
}

class TextFieldTest : public ::testing::Test {
protected:
    // The fields ask for "Inter" by name, so the fonts must be registered before a layout measures
    // text.
    static void SetUpTestSuite() { Theme::registerFonts(); }

    std::shared_ptr<TextField> field(std::string text = {}) {
        TextFieldStyle style;
        style.font = Font::named("Inter", 13);
        style.insets = {8, 8, 8, 8};
        auto f = std::make_shared<TextField>(style);
        f->setText(std::move(text));
        // Set only after the starting text is in, so `changes` counts from 0 whatever setText
        // reports.
        f->onTextChange = [this] { ++changes; };
        return f;
    }
    // Lays the field out in `size`, as a window drawing it would.
    LaidOut show(const std::shared_ptr<TextField>& f, Size size, double now = 0) {
        // The field keeps lines and scroll offset from this layout, so tests call it before keys
        // that depend on them, and again to see a new offset. `now` is the clock for the blinking
        // caret.
        return layout(textField(f, now).frame(size.width, size.height), size);
    }

    int changes = 0;
};

TEST_F(TextFieldTest, KeysEditTheTextAndTellTheOwner) {
    auto f = field();
    f->insertText("hello");
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(f->keyDown({123, 0})); // a move changes no text
    EXPECT_EQ(changes, 1);
    // The move left the caret at 4, so this delete takes the second "l".
    EXPECT_TRUE(f->keyDown({51, 0}));
    EXPECT_EQ(f->text(), "helo");
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(f->keyDown({6, KeyPress::command})); // undo
    EXPECT_EQ(f->text(), "hello");
    // Undo alters the text too, so the owner is told as for an edit.
    EXPECT_EQ(changes, 3);
    EXPECT_FALSE(f->keyDown({0, 0})); // a plain letter key: typed text comes as text
}

TEST_F(TextFieldTest, ReturnEscapeAndPasteGoToTheOwnerFirst) {
    auto f = field("ab");
    int cancels = 0;
    f->onCancel = [&] { ++cancels; };
    EXPECT_TRUE(f->keyDown({53, 0}));
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(f->text(), "ab");

    // The handler's result says whether the owner took the key: true stops it there, false lets
    // the field type the line break. The flag is captured by reference, so one handler can give
    // both answers.
    bool submits = true;
    f->onReturn = [&] { return submits; };
    f->keyDown({36, 0});
    EXPECT_EQ(f->text(), "ab"); // the owner took it
    submits = false;
    f->keyDown({36, 0});
    EXPECT_EQ(f->text(), "ab\n");

    std::string board = "pasted";
    std::string written;
    f->readClipboard = [&] { return std::optional<std::string>(board); };
    f->writeClipboard = [&](const std::string& s) { written = s; };
    // Paste follows the same rule: the clipboard text is inserted only when the owner declines.
    bool ownerTakesPaste = true;
    f->onPaste = [&] { return ownerTakesPaste; };
    f->keyDown({9, KeyPress::command});
    EXPECT_EQ(f->text(), "ab\n");
    ownerTakesPaste = false;
    f->keyDown({9, KeyPress::command});
    EXPECT_EQ(f->text(), "ab\npasted");

    f->keyDown({0, KeyPress::command}); // select all
    f->keyDown({8, KeyPress::command});
    // Copying leaves the selection in place, so the cut that follows still removes the whole text.
    EXPECT_EQ(written, "ab\npasted");
    EXPECT_EQ(f->text(), "ab\npasted");
    f->keyDown({7, KeyPress::command});
    EXPECT_EQ(f->text(), "");
}

TEST_F(TextFieldTest, UpAndDownFollowTheLaidOutLines) {
    auto f = field("one\ntwo\nthree");
    show(f, {200, 100});
    f->setSelection(5, 5); // "t|wo"
    f->keyDown({126, 0});
    EXPECT_EQ(f->editing().selection().caret, 1u); // "o|ne"
    f->keyDown({126, 0});
    EXPECT_EQ(f->editing().selection().caret, 0u); // above the first line: the start
    // The lines start at 0, 4 and 8, so two steps down from 0 pass 4 and stop at 8. On the last
    // line a further step goes to the end of the text, 13.
    f->keyDown({125, 0});
    f->keyDown({125, 0});
    EXPECT_EQ(f->editing().selection().caret, 8u); // "|three"
    f->keyDown({125, 0});
    EXPECT_EQ(f->editing().selection().caret, f->text().size());

    // A wrapped line's ends are where it wraps, not the paragraph's.
    auto w = field("alpha beta gamma delta epsilon zeta");
    // Insets of 8 on each side leave 74 of the 90 points for text, too little for one line. The
    // exact break depends on the font, so the test only asks that the caret lands inside the text.
    show(w, {90, 200});
    w->setSelection(0, 0);
    w->keyDown({124, KeyPress::command});
    size_t end = w->editing().selection().caret;
    EXPECT_GT(end, 0u);
    EXPECT_LT(end, w->text().size());
}

TEST_F(TextFieldTest, ClicksPlaceTheCaretAndDragsSelect) {
    auto f = field("hello world");
    LaidOut l = show(f, {200, 40});
    Rect frame = find(l, Node::Kind::textField)[0]->frame;
    // One point past the left inset of 8 falls on the first letter's near side, which gives offset
    // 0.
    PointerEvent down{PointerEvent::Phase::down, {frame.x + 8 + 1, frame.y + 12}, {}, {}, {}};
    f->pointer(down, frame);
    EXPECT_EQ(f->editing().selection(), (TextSelection{0, 0}));
    // This point lies beyond the end of the text, so the drag selects up to offset 11 while the
    // place of the press stays as the other end.
    PointerEvent drag{PointerEvent::Phase::dragged, {frame.maxX() - 2, frame.y + 12}, {}, {}, {}};
    f->pointer(drag, frame);
    EXPECT_EQ(f->editing().selection(), (TextSelection{0, 11}));
}

TEST_F(TextFieldTest, ScrollKeepsTheCaretInView) {
    std::string many;
    for (int i = 0; i < 30; ++i) many += "line " + std::to_string(i) + "\n";
    auto f = field(many);
    show(f, {200, 60});
    EXPECT_GT(f->scrollOffset(), 0); // the caret at the end is in view
    const double atEnd = f->scrollOffset();
    f->keyDown({126, KeyPress::command}); // to the start
    // The offset is read after a fresh layout, with the caret now on the first line.
    show(f, {200, 60});
    EXPECT_EQ(f->scrollOffset(), 0);
    f->scrollBy(1e6); // the wheel never goes past the end
    show(f, {200, 60});
    // The earlier offset came from keeping the caret in view, not from scrolling to the limit, so
    // the two may differ by up to 20 points.
    EXPECT_NEAR(f->scrollOffset(), atEnd, 20);
    EXPECT_LE(f->scrollOffset(), atEnd + 20);
}

TEST_F(TextFieldTest, TheCaretShowsOnlyWithTheKeyboardAndBlinksWithTheClock) {
    auto f = field("x");
    auto caret = [&](double now) { return find(show(f, {100, 30}, now), Node::Kind::textField)[0]->node->caretOn; };
    // Time 0 would be a visible period, so it is the missing focus that hides the caret here.
    EXPECT_FALSE(caret(0));
    f->setFocus(true);
    EXPECT_TRUE(caret(0.1));
    EXPECT_FALSE(caret(0.6)); // the second period of 0.53 s
    // Periods change at 0.53 and 1.06, so 1.1 is in the third, where the caret shows again.
    EXPECT_TRUE(caret(1.1));
}

TEST_F(TextFieldTest, TextsListWhatTheFieldShows) {
    auto f = field("my notes");
    EXPECT_EQ(texts(show(f, {200, 40})), std::vector<std::string>{"my notes"});
    f->setText("");
    // An empty field adds no entry at all, rather than an empty string.
    EXPECT_TRUE(texts(show(f, {200, 40})).empty());
}

TEST(ScrollAreaTest, ScrollsToMarkedViewsAtTheNextLayoutAndStaysInRange) {
    auto area = std::make_shared<ScrollArea>();
    int reports = 0;
    area->onGeometryChange = [&] { ++reports; };
    std::vector<View> rows;
    for (int i = 0; i < 10; ++i)
        rows.push_back(shape(Shape::rectangle(), Paint::fixed(Color{1, 0, 0, 1})).frame(100, 50).scrollID("r" + std::to_string(i)));
    View v = scrollView(vstack(rows), area).frame(100, 120);
    // Contents and container are known only after a layout: ten rows of 50 make 500, shown through
    // 120, so offsets run from 0 to 500 - 120 = 380. This first layout also sends a report, though
    // the offset stays 0.
    layout(v, {100, 120});
    EXPECT_EQ(area->contentHeight(), 500);
    EXPECT_EQ(area->containerHeight(), 120);
    EXPECT_EQ(area->offset(), 0);
    EXPECT_EQ(reports, 1);

    // The request waits for the next layout, which puts the bottom of "r9", at 500, on the
    // container's bottom edge: 500 - 120 = 380.
    area->scrollTo("r9", ScrollArea::Edge::bottom);
    LaidOut l = layout(v, {100, 120});
    EXPECT_EQ(area->offset(), 380);
    // What scrolled out of sight is not shown; the rows move with the offset.
    auto shapes = find(l, Node::Kind::shape);
    // Rows out of sight still count in the list that find returns, so the last row has index 9.
    // Its bottom edge is at 500 - 380 = 120.
    EXPECT_EQ(shapes[9]->frame.maxY(), 120);
    area->scrollTo("r2", ScrollArea::Edge::top);
    layout(v, {100, 120});
    // Two rows of 50 lie above "r2", so its top is at 100.
    EXPECT_EQ(area->offset(), 100);
    // Unlike scrollTo, scrollBy acts at once and is held within 0 to 380, with no layout in
    // between.
    area->scrollBy(-1000);
    EXPECT_EQ(area->offset(), 0);
    area->scrollBy(1000);
    EXPECT_EQ(area->offset(), 380);
    // One layout settles the scrolling above before the reports are counted; otherwise the next
    // could have something to tell.
    layout(v, {100, 120});
    const int before = reports;
    layout(v, {100, 120}); // nothing changed: no report
    EXPECT_EQ(reports, before);
}

} // namespace
} // namespace zelto::kit
