/*
 * Runs a text field and a scrolling list inside a real panel object, with simulated clicks, keys
 * and wheel movements in place of a user. Input enters through `windows` or through `op` requests,
 * reaches the hosting view and from there the field, list or pointer handler under it. Callbacks
 * of the field and the panel write to one shared log, which lets tests check the order of events.
 * Focus depends on the panel being key, so tests let the run loop go idle before they look at it.
 */
#include <gtest/gtest.h>

#include "common/panel_test.h"
#include "ui/kit/text_field.h"
#include "ui/panels/floating_panel.h"
#include "ui/panels/hosting_view.h"
#include "ui/theme.h"

namespace zelto {
namespace {

// A panel at (100, 100) 300 x 200 with a notes field over its upper half and
// a scrolling list below, as the live panel hosts them.
class TextInputTest : public test::PanelTest {
protected:
    static void SetUpTestSuite() { Theme::registerFonts(); }

    void SetUp() override {
        PanelTest::SetUp();
        panel = std::make_unique<FloatingPanel>(platform, "live");
        notes = std::make_shared<kit::TextField>();
        // The owner first allows the panel to become key and then makes it key, so a click logs
        // "mouseDown" before "key".
        notes->onMouseDown = [this] {
            log.push_back("mouseDown");
            panel->setAllowsKey(true);
            panel->makeKeyWindow();
        };
        notes->onTextChange = [this] { log.push_back("changed:" + notes->text()); };
        list = std::make_shared<kit::ScrollArea>();
        hosting = std::make_shared<FirstMouseHostingView>(
            [this](const kit::Environment& env) {
                std::vector<kit::View> rows;
                for (int i = 0; i < 20; ++i) rows.push_back(kit::text("row " + std::to_string(i)).frame(280, 20));
                return kit::vstack({kit::textField(notes, env.now).field("notes").frame(300, 100),
                                    kit::scrollView(kit::vstack(rows), list).frame(300, 100)});
            },
            [this] { return panel->environment(); });
        panel->setFrame({100, 100, 300, 200}, false);
        panel->setContentView(hosting);
        hosting->setSize({300, 200});
        panel->setKeyObserver([this](bool key) { log.push_back(key ? "key" : "resigned"); });
        panel->orderFrontRegardless();
    }

    std::unique_ptr<FloatingPanel> panel;
    std::shared_ptr<kit::TextField> notes;
    std::shared_ptr<kit::ScrollArea> list;
    std::shared_ptr<FirstMouseHostingView> hosting;
    std::vector<std::string> log;
};

TEST_F(TextInputTest, AClickIntoTheFieldTellsTheOwnerFirstThenTakesTheKeys) {
    EXPECT_EQ(op({{"op", "type"}, {"text", "x"}})["error"], "no text field has the keyboard");
    // Screen y grows upwards and the panel spans 100 to 300, so 250 is in the field and 150, used
    // further down, is in the list.
    windows->click({150, 250}); // the field, in the panel's upper half
    rt.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"mouseDown", "key"}));
    EXPECT_TRUE(notes->hasFocus());
    auto panels = op({{"op", "panels"}})["panels"];
    EXPECT_EQ(panels[0]["key"], true);
    EXPECT_EQ(panels[0]["field"], "notes");

    // An empty object is the answer of an operation that succeeded; a failed one carries "error".
    EXPECT_EQ(op({{"op", "type"}, {"text", "hi\xF0\x9F\x91\x8D"}}), Json::object());
    EXPECT_EQ(notes->text(), "hi\xF0\x9F\x91\x8D");
    // Typed one character at a time: the emoji arrives whole.
    EXPECT_EQ(log.back(), "changed:hi\xF0\x9F\x91\x8D");
    EXPECT_EQ(log[log.size() - 2], "changed:hi");
    // The result tells whether a panel took the key. The delete removes the emoji's four bytes
    // together.
    EXPECT_TRUE(windows->keyToPanel({51, 0}));
    EXPECT_EQ(notes->text(), "hi");
    EXPECT_EQ(op({{"op", "panels"}})["panels"][0]["texts"][0], "hi");

    // Once the panel stops being key, the field loses the keyboard.
    panel->setAllowsKey(false);
    rt.runUntilIdle();
    EXPECT_FALSE(notes->hasFocus());
    EXPECT_EQ(log.back(), "resigned");
    EXPECT_FALSE(windows->keyToPanel({51, 0}));
    EXPECT_TRUE(op({{"op", "type"}, {"text", "x"}}).contains("error"));
}

TEST_F(TextInputTest, TheFocusOperationActsAsAClickAndPutsTheCaretAtTheEnd) {
    notes->setText("abc");
    // The caret is put at the front so that finding it at 3 later shows that the focus operation
    // moved it.
    notes->setSelection(0, 0);
    EXPECT_EQ(op({{"op", "focus"}, {"panel", "live"}, {"field", "ask"}})["error"], "no text field ask in live");
    EXPECT_EQ(op({{"op", "focus"}, {"panel", "tooltip"}, {"field", "notes"}})["error"], "no visible panel: tooltip");
    EXPECT_EQ(op({{"op", "focus"}, {"panel", "live"}, {"field", "notes"}}), Json::object());
    EXPECT_EQ(log.front(), "mouseDown");
    EXPECT_EQ(notes->editing().selection().caret, 3u);
    op({{"op", "type"}, {"text", "d"}});
    EXPECT_EQ(notes->text(), "abcd");
    // Resigned by its owner: the field loses the keyboard, and keys go nowhere.
    hosting->resignFirstResponder();
    EXPECT_FALSE(notes->hasFocus());
    EXPECT_EQ(hosting->focusedField(), std::nullopt);
    EXPECT_FALSE(windows->keyToPanel({51, 0}));
    EXPECT_EQ(notes->text(), "abcd");
}

TEST_F(TextInputTest, TheWheelScrollsWhatIsUnderThePointer) {
    // Drawing lays the list out, which gives its height: 20 rows of 20 make 400.
    hosting->display();
    EXPECT_EQ(list->contentHeight(), 400);
    EXPECT_EQ(op({{"op", "scroll"}, {"x", 150}, {"y", 150}, {"dy", 120}}), Json::object());
    EXPECT_EQ(list->offset(), 120);
    auto texts = op({{"op", "panels"}})["panels"][0]["texts"];
    // An offset of 120 hides six rows of 20. The empty field above adds no text, so "row 6" comes
    // first.
    EXPECT_EQ(texts[0], "row 6"); // rows above the visible part are not shown
    EXPECT_EQ(op({{"op", "scroll"}, {"x", 150}, {"y", 150}, {"dy", -500}}), Json::object());
    EXPECT_EQ(list->offset(), 0);
    // The point (10, 10) is outside the panel, which starts at 100.
    EXPECT_EQ(op({{"op", "scroll"}, {"x", 10}, {"y", 10}, {"dy", 5}})["error"], "nothing scrolls there");
    // Over a part of the panel that neither scrolls nor edits, nothing does.
    hosting->setRootView([](const kit::Environment&) { return kit::spacer().frame(300, 200); });
    EXPECT_EQ(op({{"op", "scroll"}, {"x", 150}, {"y", 150}, {"dy", 5}})["error"], "nothing scrolls there");
}

TEST_F(TextInputTest, ADragOnAViewFollowsThePointerToTheRelease) {
    std::vector<std::string> seen;
    hosting->setRootView([&](const kit::Environment&) {
        return kit::shape(kit::Shape::rectangle(), kit::Paint::fixed({1, 0, 0, 1}))
            .frame(300, 200)
            .onPointer([&](const kit::PointerEvent& e) {
                // The phase's numeric value is the index, so the names must stay in the order of
                // the enum: down, dragged, up.
                static const char* phases[] = {"down", "dragged", "up"};
                seen.push_back(std::string(phases[int(e.phase)]) + ":" + std::to_string(int(e.distance())));
            });
    });
    windows->pointerDown({150, 150});
    // The view is rebuilt mid-drag (a redraw); the drag still reaches its handler.
    hosting->setRootView([](const kit::Environment&) { return kit::empty(); });
    windows->pointerMove({150, 160});
    windows->pointerUp({150, 170});
    // Distance is measured from the press at y 150, so 160 gives 10 and 170 gives 20. The release
    // first reports a drag to its own position and then the "up", so a handler that only follows
    // drags still gets the last point.
    EXPECT_EQ(seen, (std::vector<std::string>{"down:0", "dragged:10", "dragged:20", "up:20"}));
}

} // namespace
} // namespace zelto
