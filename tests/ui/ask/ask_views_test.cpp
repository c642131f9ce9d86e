#include "../pointer_looks.h"
#include "ui/views/ask_views.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "common/temp_dir.h"
#include "ui/ask/pasted_image.h"
#include "ui/kit/layout.h"
#include "ui/kit/render.h"
#include "ui/model/copy.h"
#include "ui/views/live_panel_view.h"
#include "ui/theme.h"

namespace zelto {
namespace {

using namespace kit;
using Edge = PillPlacement::Edge;
using test::TempDir;

class AskViewsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Theme::registerFonts(); }
    void TearDown() override { Copy::use({}); }
    Environment env{ColorScheme::light, false, 1'000'000};

    std::vector<AskAction> actions;
    AskHandler record() {
        return [this](const AskAction& a) { actions.push_back(a); };
    }
    // Clicks a named control as the pointer would.
    void press(const LaidOut& l, const std::string& name) {
        const LayoutNode* n = findControl(l, name);
        ASSERT_NE(n, nullptr) << name;
        ASSERT_TRUE(n->node->click) << name;
        n->node->click();
    }
};

std::vector<std::string> names(const LaidOut& l) {
    std::vector<std::string> out;
    for (const Control& c : controls(l)) out.push_back(c.name);
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

TEST(FlowLayoutTest, RowsWrapAtTheWidthAndKeepEveryItemWhole) {
    FlowLayout f{6};
    struct Case {
        std::vector<Size> items;
        double width;
        std::vector<std::vector<size_t>> rows;
    } cases[] = {
        // Three tiles where two fit: the third wraps to a new row.
        {{{40, 40}, {40, 40}, {40, 40}}, 90, {{0, 1}, {2}}},
        // An exact fit takes the item.
        {{{40, 20}, {44, 20}}, 90, {{0, 1}}},
        // An item wider than the width sits alone.
        {{{20, 10}, {200, 10}, {20, 10}}, 100, {{0}, {1}, {2}}},
        {{}, 100, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<size_t>> got;
        for (const auto& row : f.rows(c.items, c.width)) got.push_back(row.indices);
        EXPECT_EQ(got, c.rows) << c.width;
    }
    // Rows are as tall as their tallest item; placement is top-left, one row
    // height plus spacing lower for the next row.
    std::vector<Size> tiles{{40, 40}, {60, 28}, {40, 40}};
    auto rows = f.rows(tiles, 110);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].width, 106);
    EXPECT_EQ(rows[0].height, 40);
    auto at = f.place({10, 20, 110, 100}, tiles);
    EXPECT_EQ(at[1].x, 56);
    EXPECT_EQ(at[1].y, 20);
    EXPECT_EQ(at[2].x, 10);
    EXPECT_EQ(at[2].y, 66);
}

TEST(FlowLayoutTest, SizeTakesAGivenWidthAndOtherwiseTheWidestRow) {
    FlowLayout f{5};
    std::vector<Size> items{{50, 20}, {65, 24}};
    EXPECT_EQ(f.sizeThatFits(300, items), (Size{300, 24}));
    EXPECT_EQ(f.sizeThatFits(std::nullopt, items), (Size{120, 24}));
    EXPECT_EQ(f.sizeThatFits(60, items), (Size{60, 49}));
    EXPECT_EQ(f.sizeThatFits(80, {}), (Size{80, 0}));
    EXPECT_EQ(f.sizeThatFits(std::nullopt, {}), (Size{0, 0}));
    // As a view: a flow offered 300 reports 300.
    View v = flow({shape(Shape::rectangle(), std::nullopt).frame(50, 20), shape(Shape::rectangle(), std::nullopt).frame(65, 24)}, 5);
    EXPECT_EQ(layout(v, {300, infinity}).size, (Size{300, 24}));
    EXPECT_EQ(layout(v).size, (Size{120, 24}));
}

TEST(AskFileTest, ImagesAreKnownByTheirLowercasedExtension) {
    struct Case {
        const char* path;
        bool image;
    } cases[] = {
        {"/a/b.png", true},        {"/a/B.JPG", true},  {"/a/photo.HEIC", true},  {"/a/x.jpeg", true},
        {"/a/x.gif", true},        {"/a/x.webp", true}, {"/a/x.tif", true},       {"/a/x.TIFF", true},
        {"/a/report.pdf", false},  {"/a/png", false},   {"/a/x.png.zip", false}, {"/a/x.tar.gz", false},
        {"/a/noext.", false},
    };
    for (const Case& c : cases) EXPECT_EQ((AskFile{"id", "n", c.path, false}.isImage()), c.image) << c.path;
}

TEST(AnswerRevealTest, TextShownFirstIsOpaqueAndEachGrowthFadesFromItsOwnArrival) {
    AnswerReveal r;
    EXPECT_FALSE(r.update("Hello", 100));
    EXPECT_EQ(r.count, 5);
    EXPECT_FALSE(r.animating());
    EXPECT_EQ(r.opacity(0, 100), 1);

    EXPECT_TRUE(r.update("Hello there", 100.0));
    EXPECT_TRUE(r.update("Hello there friend", 100.1));
    ASSERT_EQ(r.arrivals.size(), 2u);
    EXPECT_EQ(r.arrivals[1], (AnswerReveal::Arrival{11, 100.1}));
    EXPECT_EQ(r.opacity(4, 100.1), 1);
    EXPECT_NEAR(r.opacity(6, 100.1), 0.1 / 0.32, 1e-9);
    EXPECT_EQ(r.opacity(12, 100.1), 0);
    EXPECT_NEAR(r.opacity(6, 100.32), 1, 1e-9);
    EXPECT_NEAR(r.opacity(12, 100.32), 0.22 / 0.32, 1e-9);
    EXPECT_EQ(r.opacity(12, 100.42), 1);

    // Pruning drops what has finished fading.
    r.prune(100.37);
    EXPECT_EQ(r.arrivals.size(), 1u);
    r.prune(100.1 + AnswerReveal::pruneAfter);
    EXPECT_FALSE(r.animating());

    // A shorter or equal text shows at once; a later growth fades from the new count.
    EXPECT_FALSE(r.update("Hi", 101));
    EXPECT_EQ(r.count, 2);
    EXPECT_FALSE(r.update("Ho", 101));
    EXPECT_TRUE(r.update("Ho ho", 102));
    EXPECT_EQ(r.arrivals.back().from, 2);
}

TEST(AnswerRevealTest, LengthsCountCharactersOfTheShownText) {
    // A timestamp shows without brackets, padded by an EN SPACE on each side.
    auto blocks = AskMarkdown::blocks("At [12:34] **né**\n\n- ✓ 1:02:03");
    EXPECT_EQ(AnswerReveal::length(blocks), 3 + 7 + 3 + 2 + 9);
    EXPECT_EQ(AnswerReveal::starts(blocks), (std::vector<int>{0, 13}));
}

// Markup between a character and what extends it (a combining mark, the second
// half of a flag) leaves them in two styled pieces: each piece's characters
// count, so none is dropped from the line.
TEST_F(AskViewsTest, AnswerLinesKeepCharactersThatMarkupSplitFromTheirBase) {
    const char* cases[] = {"\"*\xD2\x87*", "\xF0\x9F\x87\xAB*\xF0\x9F\x87\xB7*", "e**\xCC\x81**!"};
    for (const char* text : cases) {
        AnswerReveal r;
        r.update("", 10);
        r.update(text, 10.1);
        AskAnswerText a{text, &r};
        auto blocks = AskMarkdown::blocks(a.text);
        ASSERT_EQ(blocks.size(), 1u) << text;
        std::string got;
        for (const auto& span : a.line(blocks[0], 0, 10.15)) got += span.text;
        EXPECT_EQ(got, blocks[0].runs[0].text.plain()) << text;
    }
}

TEST_F(AskViewsTest, AnswerLinesCutAtArrivalsButNeverSplitATimestamp) {
    AnswerReveal r;
    r.update("See", 10);
    r.update("See [12:34] now", 20);  // arrives from 3
    r.arrivals.push_back({5, 20.2});  // inside the timestamp
    r.arrivals.push_back({5, 20.25}); // the same place again
    AskAnswerText a{"See [12:34] now", &r};
    auto blocks = AskMarkdown::blocks(a.text);
    auto spans = a.line(blocks[0], 0, 20.16);
    ASSERT_EQ(spans.size(), 4u);
    EXPECT_EQ(spans[0].text, "See");
    EXPECT_EQ(spans[0].color.alpha, 1);
    EXPECT_EQ(spans[1].text, " ");
    EXPECT_NEAR(spans[1].color.alpha, 0.5, 1e-9);
    // The timestamp fades as one, with its first character's opacity, pill and text alike.
    EXPECT_EQ(spans[2].text, "\u200212:34\u2002");
    EXPECT_TRUE(spans[2].pill.has_value());
    EXPECT_EQ(spans[2].pill->name, "chip");
    EXPECT_EQ(spans[2].color.name, "muted");
    EXPECT_EQ(spans[2].font.size, 10.5);
    EXPECT_TRUE(spans[2].font.monospacedDigits);
    EXPECT_NEAR(spans[2].pill->alpha, 0.5, 1e-9);
    EXPECT_NEAR(spans[2].color.alpha, 0.5, 1e-9);
    EXPECT_EQ(spans[3].text, " now");
    // Without arrivals every piece is opaque and uncut; emphasis slants, strong is semibold.
    AskAnswerText plain{"*a* **b** c", nullptr};
    auto styled = plain.line(AskMarkdown::blocks(plain.text)[0], 0, 0);
    ASSERT_EQ(styled.size(), 4u);
    EXPECT_TRUE(styled[0].italic);
    EXPECT_EQ(styled[2].font.weight, 600);
    for (const auto& s : styled) EXPECT_EQ(s.color.alpha, 1);
}

TEST_F(AskViewsTest, AnswerTextDrawsTimestampPillsAndBulletsBesideTheirColumn) {
    AskAnswerText a{"Intro [9:05] text\n- a bullet whose text is long enough to wrap onto a second line here", nullptr};
    LaidOut l = layout(a.body(env), {300, infinity});
    auto rich = find(l, Node::Kind::richText);
    ASSERT_EQ(rich.size(), 2u);
    // One 16 pt pill behind the timestamp, within the text's first line.
    ASSERT_EQ(rich[0]->textLayout->pills[1].size(), 1u);
    Rect pill = rich[0]->textLayout->pills[1][0];
    EXPECT_EQ(pill.height, 16);
    EXPECT_GT(pill.x, 20);
    EXPECT_GT(pill.width, 20);
    // The bullet's text wraps in its own column, 18 pt in.
    EXPECT_GE(rich[1]->textLayout->lineCount, 2);
    EXPECT_EQ(rich[1]->frame.x, 15);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"Intro \u20029:05\u2002 text", "\u2022",
                                                  "a bullet whose text is long enough to wrap onto a second line here"}));
    // The pill is drawn: a chip-coloured pixel left of the digits, inside the pill.
    Bitmap b = renderBitmap(l, {1, ColorScheme::light, Color{1, 1, 1, 1}, 0});
    Color chip = Theme::chip.resolve(ColorScheme::light);
    Color got = b.at(static_cast<int>(pill.x + 2), static_cast<int>(pill.y + 8));
    EXPECT_NEAR(got.r, chip.r, 0.02);
    EXPECT_NEAR(got.b, chip.b, 0.02);
}

TEST(AskMotionTest, TimeFunctionsAtChosenTimes) {
    using Look = AskMotion::Look;
    // Ease-outs: 1 − (1 − share)², so halfway is 0.75.
    EXPECT_EQ(AskMotion::fade(0), 0);
    EXPECT_DOUBLE_EQ(AskMotion::fade(0.06), 0.75);
    EXPECT_EQ(AskMotion::fade(0.12), 1);
    EXPECT_EQ(AskMotion::field(0.08, false), 0);
    EXPECT_DOUBLE_EQ(AskMotion::field(0.16, false), 0.75);
    EXPECT_EQ(AskMotion::field(0.24, false), 1);
    EXPECT_EQ(AskMotion::field(0, true), 1) << "opaque at once with reduce motion";

    // Chips wait their turn, then rise 6 pt on the spring (or only fade).
    EXPECT_EQ(AskMotion::chip(0.12, 0, false), (Look{0, 6, 1}));
    EXPECT_EQ(AskMotion::chip(0.17, 2, false), (Look{0, 6, 1}));
    Look rising = AskMotion::chip(0.12 + 0.1, 0, false);
    EXPECT_GT(rising.opacity, 0.2);
    EXPECT_LT(rising.opacity, 0.9);
    EXPECT_DOUBLE_EQ(rising.offset, 6 * (1 - rising.opacity));
    Look risen = AskMotion::chip(AskMotion::entranceTime, 2, false);
    EXPECT_NEAR(risen.opacity, 1, 1e-3);
    EXPECT_NEAR(risen.offset, 0, 1e-2);
    EXPECT_EQ(AskMotion::chip(0.15 + 0.1, 1, true), (Look{0.75, 0, 1}));

    // The send disc fades and grows from 0.6 in, shrinks back out; reduce motion only fades.
    EXPECT_EQ(AskMotion::sendDisc(true, 0, false), (Look{0, 0, 0.6}));
    EXPECT_EQ(AskMotion::sendDisc(true, 0.06, false), (Look{0.75, 0, 0.9}));
    EXPECT_EQ(AskMotion::sendDisc(true, 0.12, false), (Look{1, 0, 1}));
    EXPECT_EQ(AskMotion::sendDisc(false, 0.06, false), (Look{0.25, 0, 0.7}));
    EXPECT_EQ(AskMotion::sendDisc(false, 0.12, false), (Look{0, 0, 0.6}));
    EXPECT_EQ(AskMotion::sendDisc(true, 0.06, true), (Look{0.75, 0, 1}));

    EXPECT_DOUBLE_EQ(AskMotion::ring(true, 0.06), 0.75);
    EXPECT_DOUBLE_EQ(AskMotion::ring(false, 0.06), 0.25);
    EXPECT_EQ(AskMotion::ring(true, 0.12), 1);

    // The height springs, overshooting a little, and rests; reduce motion jumps.
    EXPECT_EQ(AskMotion::height(0, 100, 0, false), 0);
    EXPECT_NEAR(AskMotion::height(0, 100, 0.32, false), 100, 5);
    double peak = 0;
    for (double t = 0; t < 1; t += 0.01) peak = std::max(peak, AskMotion::height(0, 100, t, false));
    EXPECT_GT(peak, 100);
    EXPECT_LT(peak, 101);
    EXPECT_NEAR(AskMotion::height(0, 100, AskMotion::heightTime, false), 100, 0.01);
    EXPECT_EQ(AskMotion::height(40, 100, 0, true), 100);
}

TEST(AskMotionTest, LayersComeAndGoAtChosenTimes) {
    using Look = AskMotion::Look;
    // The Ask change: the spring, or a 0.2 s ease-in-out with reduce motion.
    EXPECT_EQ(AskMotion::change(0, false), 0);
    EXPECT_NEAR(AskMotion::change(AskMotion::entranceTime, false), 1, 1e-3);
    EXPECT_DOUBLE_EQ(AskMotion::change(0.05, true), 0.125);
    EXPECT_DOUBLE_EQ(AskMotion::change(0.1, true), 0.5);
    EXPECT_DOUBLE_EQ(AskMotion::change(0.15, true), 0.875);
    EXPECT_EQ(AskMotion::change(0.2, true), 1);

    // The field layer comes as it is and leaves fading, ease-out over 0.15 s.
    EXPECT_EQ(AskMotion::fieldLayer(true, 0, false), (Look{1, 0, 1}));
    EXPECT_EQ(AskMotion::fieldLayer(false, 0, false), (Look{1, 0, 1}));
    EXPECT_DOUBLE_EQ(AskMotion::fieldLayer(false, 0.075, false).opacity, 0.25);
    EXPECT_EQ(AskMotion::fieldLayer(false, 0.15, false), (Look{0, 0, 1}));
    // With reduce motion it fades in and out with the Ask change.
    EXPECT_EQ(AskMotion::fieldLayer(true, 0, true), (Look{0, 0, 1}));
    EXPECT_EQ(AskMotion::fieldLayer(true, 0.1, true), (Look{0.5, 0, 1}));
    EXPECT_EQ(AskMotion::fieldLayer(false, 0.05, true), (Look{0.875, 0, 1}));
    EXPECT_EQ(AskMotion::fieldLayer(false, 0.2, true), (Look{0, 0, 1}));

    // The card rises 16 pt on the spring while fading in over 0.18 s, and
    // sinks back fading out; reduce motion only fades.
    EXPECT_EQ(AskMotion::cardLayer(true, 0, false), (Look{0, 16, 1}));
    Look rising = AskMotion::cardLayer(true, 0.09, false);
    EXPECT_DOUBLE_EQ(rising.opacity, 0.75);
    EXPECT_GT(rising.offset, 2);
    EXPECT_LT(rising.offset, 14);
    EXPECT_EQ(AskMotion::cardLayer(true, 0.18, false).opacity, 1);
    EXPECT_NEAR(AskMotion::cardLayer(true, AskMotion::entranceTime, false).offset, 0, 0.02);
    Look sinking = AskMotion::cardLayer(false, 0.09, false);
    EXPECT_DOUBLE_EQ(sinking.opacity, 0.25);
    EXPECT_DOUBLE_EQ(sinking.offset, 16 - rising.offset);
    EXPECT_EQ(AskMotion::cardLayer(false, AskMotion::cardFadeTime, false).opacity, 0);
    EXPECT_EQ(AskMotion::cardLayer(true, 0.09, true), (Look{0.75, 0, 1}));
    EXPECT_EQ(AskMotion::cardLayer(false, 0.09, true), (Look{0.25, 0, 1}));
}

TEST(ThinkingLineTest, PhaseRepeatsAndStandsStillWhenAsked) {
    EXPECT_EQ(ThinkingLine::phase(1000.7, true), 0.35);
    EXPECT_NEAR(ThinkingLine::phase(1.4 * 1000 + 0.7, false), 0.5, 1e-6);
    EXPECT_NEAR(ThinkingLine::phase(0.0, false), 0, 1e-12);
}

TEST_F(AskViewsTest, AddToNotesFollowsStatusAndNotes) {
    using S = AskReply::Status;
    using N = AskCard::Notes;
    struct Case {
        S status;
        N notes;
        bool enabled;
        double opacity;
        std::string text;
    } cases[] = {
        {S::thinking, N::not_, false, 0.45, "Add to notes"}, {S::streaming, N::not_, false, 0.45, "Add to notes"},
        {S::failed, N::added, false, 0.45, "Added"},        {S::done, N::not_, true, 1, "Add to notes"},
        {S::done, N::adding, false, 0.65, "Add to notes"},  {S::done, N::added, false, 1, "Added"},
    };
    for (const Case& c : cases) {
        AskCardView v;
        v.card = AskCard("r", "Q?");
        v.card.status = c.status;
        v.card.notes = c.notes;
        v.card.text = "An answer.";
        v.onAsk = record();
        LaidOut l = layout(v.body(env), {400, infinity});
        const LayoutNode* button = findControl(l, "askAddToNotes");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->node->isEnabled, c.enabled);
        EXPECT_EQ(static_cast<bool>(button->node->click), c.enabled);
        auto list = controls(l);
        auto it = std::find_if(list.begin(), list.end(), [](const Control& x) { return x.name == "askAddToNotes"; });
        EXPECT_EQ(it->text, c.text);
        // The opacity node right under the named one.
        ASSERT_EQ(button->node->kind, Node::Kind::opacity);
        EXPECT_EQ(button->node->alpha, c.opacity);
    }
}

TEST_F(AskViewsTest, CardControlsSendTheirActions) {
    AskCardView v;
    v.card = AskCard("r", "What did I miss?");
    v.card.status = AskReply::Status::failed;
    v.card.error = "Lost the connection";
    v.files = {{"F1", "a.pdf", "/x/a.pdf", false}};
    v.onAsk = record();
    LaidOut l = layout(v.body(env), {400, infinity});
    auto t = texts(l);
    EXPECT_TRUE(has(t, "What did I miss?"));
    EXPECT_TRUE(has(t, "Lost the connection"));
    press(l, "askOpenTopic");
    press(l, "askClose");
    press(l, "askRetry");
    press(l, "askRemoveFile1");
    EXPECT_EQ(actions, (std::vector<AskAction>{AskAction::of(AskAction::Kind::openTopic),
                                               AskAction::of(AskAction::Kind::close),
                                               AskAction::of(AskAction::Kind::retry), AskAction::removeFile("F1")}));
    EXPECT_TRUE(has(t, "Remove a.pdf"));
    EXPECT_TRUE(has(t, "Open beside the meeting"));
    EXPECT_TRUE(has(t, "Close answer"));
}

TEST_F(AskViewsTest, CardContentStopsAtItsCap) {
    AskCardView v;
    v.card = AskCard("r", "Q");
    v.card.status = AskReply::Status::done;
    v.card.text = "Short.";
    v.maxHeight = 300;
    EXPECT_EQ(v.cap(), 222);
    v.filesFull = true;
    EXPECT_EQ(v.cap(), 174);
    v.maxHeight = 100;
    EXPECT_EQ(v.cap(), 0);
    v.filesFull = false;
    EXPECT_EQ(v.cap(), 22);

    // A short answer is as tall as its content; a long one stops at the cap.
    v.maxHeight = 300;
    double shortNatural = v.naturalContentHeight(env);
    double shortCard = layout(v.body(env), {400, infinity}).size.height;
    std::string longText;
    for (int i = 0; i < 40; ++i) longText += "A line of the answer that goes on.\n\n";
    v.card.text = longText;
    EXPECT_GT(v.naturalContentHeight(env), v.cap());
    double longCard = layout(v.body(env), {400, infinity}).size.height;
    EXPECT_NEAR(longCard - shortCard, v.cap() - shortNatural, 0.01);
    EXPECT_LE(longCard, 300 + 2);
    // A still card shows the whole content at its natural height.
    v.still = true;
    EXPECT_GT(layout(v.body(env), {400, infinity}).size.height, 300);
}

TEST_F(AskViewsTest, ALongAnswerScrollsWithinTheCap) {
    AskCardView v;
    v.card = AskCard("r", "Q");
    v.card.status = AskReply::Status::done;
    for (int i = 0; i < 30; ++i) v.card.text += "Line " + std::to_string(i) + " of the answer.\n\n";
    v.maxHeight = 300;
    v.scroll = std::make_shared<ScrollArea>();
    auto firstLineTop = [&] {
        LaidOut l = layout(v.body(env), {400, infinity});
        return find(l, Node::Kind::richText).front()->frame.y;
    };
    double top = firstLineTop();
    EXPECT_EQ(v.scroll->containerHeight(), v.cap());
    EXPECT_GT(v.scroll->contentHeight(), v.cap());
    v.scroll->scrollBy(50);
    EXPECT_NEAR(firstLineTop(), top - 50, 0.01);
    // The offset stays within the content.
    v.scroll->scrollBy(100000);
    EXPECT_NEAR(v.scroll->offset(), v.scroll->contentHeight() - v.cap(), 0.01);
}

TEST_F(AskViewsTest, CardSitsHigherOnTheBottomEdge) {
    AskCardView v;
    v.card = AskCard("r", "Q");
    double side = layout(v.body(env), {400, infinity}).size.height;
    v.edge = Edge::bottom;
    EXPECT_EQ(layout(v.body(env), {400, infinity}).size.height, side + 6);
}

TEST_F(AskViewsTest, FieldLayerSendsSuggestionsTextAndClose) {
    AskInput input(12.5);
    AskFieldLayer layer;
    layer.input = &input;
    layer.shownAt = env.now - 5;
    layer.onAsk = record();
    // An empty field without files has no send disc.
    LaidOut l = layout(layer.body(env), {400, infinity});
    EXPECT_FALSE(has(names(l), "askSend"));
    EXPECT_TRUE(has(texts(l), "Ask about this meeting"));

    input.field()->insertText("My question");
    l = layout(layer.body(env), {400, infinity});
    ASSERT_TRUE(has(names(l), "askSend"));
    // A chip sends its own text, not the typed one.
    press(l, "askSuggestion2");
    press(l, "askSend");
    press(l, "askClose");
    EXPECT_EQ(actions, (std::vector<AskAction>{AskAction::send("What's been asked of me?"), AskAction::send("My question"),
                                               AskAction::of(AskAction::Kind::close)}));

    // With a file and an empty field the disc shows and sends an empty text.
    input.setText("");
    input.isEmpty = true;
    layer.files = {{"F", "a.pdf", "/x/a.pdf", false}};
    actions.clear();
    l = layout(layer.body(env), {400, infinity});
    press(l, "askSend");
    EXPECT_EQ(actions, (std::vector<AskAction>{AskAction::send("")}));
}

TEST_F(AskViewsTest, FieldLayerRingFollowsFocusAndStillPicturesShowAccent) {
    AskInput input(12.5);
    auto ringStroke = [&](const AskFieldLayer& layer) {
        LaidOut l = layout(layer.body(env), {400, infinity});
        // The ring: the capsule outline as tall as the field.
        Stroke ring;
        for (const LayoutNode* n : find(l, Node::Kind::shape))
            if (n->node->shape.kind == Shape::Kind::capsule && n->node->stroke && n->frame.height == 34) ring = *n->node->stroke;
        return ring;
    };
    AskFieldLayer layer;
    layer.input = &input;
    layer.shownAt = env.now;
    EXPECT_EQ(ringStroke(layer).paint.name, "line");
    EXPECT_EQ(ringStroke(layer).width, 0.5);
    input.focused = true;
    EXPECT_EQ(ringStroke(layer).paint.name, "accent");
    EXPECT_EQ(ringStroke(layer).width, 1.5);
    AskFieldLayer still;
    still.still = true;
    EXPECT_EQ(ringStroke(still).width, 1.5);
    LaidOut l = layout(still.body(env), {400, infinity});
    EXPECT_FALSE(has(names(l), "askSend"));
    EXPECT_TRUE(has(texts(l), "Ask about this meeting"));
    EXPECT_TRUE(has(texts(l), "Recap the last 10 minutes"));
}

TEST_F(AskViewsTest, FieldLayerPaddingFollowsTheEdgeAndChipsRiseInTurn) {
    AskFieldLayer layer;
    layer.still = true;
    double side = layout(layer.body(env), {400, infinity}).size.height;
    layer.edge = Edge::bottom;
    EXPECT_EQ(layout(layer.body(env), {400, infinity}).size.height, side + 6);

    // Just after appearing, the first chip has started and the last has not.
    AskFieldLayer fresh;
    fresh.shownAt = env.now - 0.14;
    LaidOut l = layout(fresh.body(env), {400, infinity});
    EXPECT_TRUE(has(names(l), "askSuggestion1"));
    EXPECT_FALSE(has(names(l), "askSuggestion3"));
    // Not shown yet: nothing visible.
    AskFieldLayer hidden;
    EXPECT_TRUE(controls(layout(hidden.body(env), {400, infinity})).empty());
}

TEST_F(AskViewsTest, FileStripShowsTilesNoticeOrNothing) {
    AskFileStrip none;
    EXPECT_EQ(layout(none.body()).size, (Size{0, 0}));
    AskFileStrip notice{{}, true, {}};
    LaidOut l = layout(notice.body(), {300, infinity});
    EXPECT_EQ(texts(l), (std::vector<std::string>{"You can attach up to 10 files per message."}));
    // The notice is fixed: a word table does not change it.
    Copy::use({{"ask-remove-file", "Retirer {{name}}"}});
    AskFileStrip two{{{"A", "a.pdf", "/x/a.pdf", false},
                      {"B", "a name far too long to fit in one chip at all, really.pdf", "/x/long.pdf", false}},
                     true,
                     record()};
    l = layout(two.body(), {300, infinity});
    EXPECT_TRUE(has(texts(l), "You can attach up to 10 files per message."));
    EXPECT_TRUE(has(texts(l), "Retirer a.pdf"));
    press(l, "askRemoveFile2");
    EXPECT_EQ(actions, (std::vector<AskAction>{AskAction::removeFile("B")}));
    // The long name is cut in the middle and the chip stays within 160 pt.
    const LayoutNode* chip = findControl(l, "askRemoveFile2");
    ASSERT_NE(chip, nullptr);
    for (const LayoutNode* t : find(l, Node::Kind::text)) {
        if (t->node->text.rfind("a name", 0) == 0) {
            EXPECT_TRUE(t->textLayout->truncated);
            EXPECT_LE(t->frame.width, 160 - 16);
        }
    }
}

TEST_F(AskViewsTest, ImageTilesShowThePictureOnceReadAndANameChipOtherwise) {
    TempDir dir;
    std::vector<uint8_t> rgba(8 * 4 * 4, 200);
    auto png = PastedImage::encodePng(rgba.data(), 8, 4);
    ASSERT_TRUE(png);
    auto path = (dir / "shot.PNG").string();
    std::ofstream(path, std::ios::binary) << *png;
    auto fake = (dir / "fake.png").string();
    std::ofstream(fake) << "not a picture";
    auto tile = [&](const std::string& p) {
        return layout(AskFileStrip::Tile{{"I", "n.png", p, true}, 1, {}}.body());
    };
    EXPECT_EQ(find(tile(path), Node::Kind::image).size(), 1u);
    EXPECT_EQ(tile(path).size, (Size{40, 40}));
    EXPECT_TRUE(find(tile(fake), Node::Kind::image).empty());
    EXPECT_TRUE(find(tile((dir / "missing.png").string()), Node::Kind::image).empty());
    // A device or a folder is never read as a picture.
    auto pipe = (dir / "pipe.png").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_TRUE(find(tile(pipe), Node::Kind::image).empty());
    EXPECT_TRUE(find(tile(dir.path().string() + "/"), Node::Kind::image).empty());
    // Once cached, the picture stays after its file is gone.
    std::filesystem::remove(path);
    EXPECT_EQ(find(tile(path), Node::Kind::image).size(), 1u);
}

TEST_F(AskViewsTest, PillAndCloseButtonTexts) {
    LaidOut pill = layout(AskPill{}.body());
    EXPECT_EQ(controls(pill), (std::vector<Control>{{"askPill", "Ask Zelto", true}}));
    EXPECT_EQ(pill.size.height, 28);
    Copy::use({{"close", "Fermer"}});
    LaidOut close = layout(FieldCloseButton{}.body());
    EXPECT_EQ(controls(close), (std::vector<Control>{{"askClose", "Fermer", true}}));
}

// The Ask buttons dim or darken while held; the field's close button lights
// up under the pointer.
TEST_F(AskViewsTest, ButtonsShowTheirPressedLookAndTheFieldsCloseButtonLightsUp) {
    using testing::drawnLook;
    AskInput input(12.5);
    AskFieldLayer layer;
    layer.input = &input;
    layer.shownAt = env.now - 5;
    AskCardView card;
    card.card = AskCard("r", "Q?");
    card.card.status = AskReply::Status::failed;
    card.card.error = "Lost";
    card.width = 400;
    struct Case {
        const char* what;
        View view;
        std::string control;
        bool hovers, presses;
    } cases[] = {
        {"pill", AskPill{}.body(), "askPill", false, true},
        {"suggestion", layer.body(env), "askSuggestion1", false, true},
        {"field close", layer.body(env), "askClose", true, false},
        {"open topic", card.body(env), "askOpenTopic", false, true},
        {"card close", card.body(env), "askClose", false, true},
        {"retry", card.body(env), "askRetry", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string idle = drawnLook(c.view, c.control);
        ASSERT_FALSE(idle.empty());
        const std::string hovered = drawnLook(c.view, c.control, {c.control, ""});
        const std::string pressed = drawnLook(c.view, c.control, {c.control, c.control});
        EXPECT_EQ(hovered != idle, c.hovers) << idle << "| " << hovered;
        EXPECT_EQ(pressed != hovered, c.presses) << hovered << "| " << pressed;
    }
}

TEST_F(AskViewsTest, HoveringTheControlsShowsTheirHelpTexts) {
    AskInput input(12.5);
    input.field()->insertText("Hi");
    auto centre = [](const LaidOut& l, const std::string& control) {
        const LayoutNode* n = findControl(l, control);
        return n ? Point{n->frame.midX(), n->frame.midY()} : Point{-1, -1};
    };
    AskCardView card;
    card.card = AskCard("R", "Q?");
    card.still = true;
    LaidOut header = layout(card.body(env), {400, infinity});
    LaidOut tile = layout(AskFileStrip::Tile{{"F", "report.pdf", "/x/report.pdf", false}, 1, {}}.body());
    const struct {
        LaidOut l;
        Point at;
        std::optional<std::string> help;
    } cases[] = {
        {layout(FieldCloseButton{}.body()), {12, 12}, "Close \u00B7 Esc"},
        {layout(SendDisc{&input, false, {}}.body()), {12, 12}, "Ask"},
        {tile, {20, 14}, "report.pdf"},
        {tile, centre(tile, "askRemoveFile1"), "Remove report.pdf"},
        {header, centre(header, "askOpenTopic"), "Open beside the meeting"},
        {header, centre(header, "askClose"), "Close answer"},
        {header, {60, 14}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(helpAt(c.l, c.at), c.help) << c.at.x << "," << c.at.y;
    Copy::use({{"close", "Fermer"}});
    EXPECT_EQ(helpAt(layout(FieldCloseButton{}.body()), {12, 12}), "Fermer \u00B7 Esc");
}

} // namespace
} // namespace zelto

namespace zelto {
namespace {

class AskInPanelTest : public AskViewsTest {
protected:
    LivePanelView view(PanelAsk ask) {
        LivePanelView v;
        v.panel.meetingID = "M1";
        v.panel.appName = "Zoom";
        v.panel.clock = MeetingClock(1000);
        v.panel.liveText = LiveTextStatus::on();
        v.panel.ask = std::move(ask);
        v.askField = field;
        v.followUp = follow;
        v.onAsk = record();
        return v;
    }
    // The field stage with these attachments, drawn as the window keeps `state`.
    LivePanelView fieldWith(const std::shared_ptr<LivePanelViewState>& state, std::vector<AskFile> files, bool full) {
        PanelAsk open;
        open.stage = PanelAsk::Field{};
        open.files = std::move(files);
        open.filesFull = full;
        LivePanelView v = view(std::move(open));
        v.state = state;
        return v;
    }
    LaidOut lay(const LivePanelView& v, double now) {
        Environment e = env;
        e.now = now;
        return layout(v.body(e), {400, 380});
    }
    std::shared_ptr<AskInput> field = std::make_shared<AskInput>(12.5);
    std::shared_ptr<AskInput> follow = std::make_shared<AskInput>(12);
    // A card with its whole answer.
    static PanelAsk answered(const std::string& requestID, const std::string& text) {
        AskCard card(requestID, "Q");
        card.status = AskReply::Status::done;
        card.text = text;
        PanelAsk ask;
        ask.stage = card;
        return ask;
    }
};

TEST_F(AskInPanelTest, ThePanelShowsThePillTheFieldOrTheCard) {
    LaidOut idle = lay(view(PanelAsk{}), env.now);
    press(idle, "askPill");
    EXPECT_EQ(actions, (std::vector<AskAction>{AskAction::of(AskAction::Kind::open)}));

    PanelAsk open;
    open.stage = PanelAsk::Field{};
    open.wide = true;
    LaidOut withField = lay(view(open), env.now);
    EXPECT_FALSE(has(names(withField), "askPill"));
    EXPECT_TRUE(has(names(withField), "askSuggestion1"));
    EXPECT_TRUE(has(texts(withField), "Ask about this meeting"));

    PanelAsk answered;
    AskCard card("r-panel", "Recap?");
    card.status = AskReply::Status::done;
    card.text = "All [1:05] good.";
    answered.stage = card;
    LaidOut withCard = lay(view(answered), env.now);
    EXPECT_TRUE(has(texts(withCard), "Recap?"));
    EXPECT_TRUE(has(texts(withCard), "All \u20021:05\u2002 good."));
    EXPECT_TRUE(has(names(withCard), "askAddToNotes"));
    EXPECT_TRUE(has(texts(withCard), "Ask a follow-up"));
}

TEST_F(AskInPanelTest, TheFieldComesInAndItsDiscAndRingFollowTheInputAcrossRedraws) {
    PanelAsk open;
    open.stage = PanelAsk::Field{};
    LivePanelView v = view(open);
    v.state = std::make_shared<LivePanelViewState>();
    const double t0 = env.now;
    // Just appeared: the capsule and the chips are still transparent.
    EXPECT_FALSE(has(names(lay(v, t0)), "askClose"));
    EXPECT_FALSE(has(names(lay(v, t0 + 0.1)), "askSuggestion1"));
    EXPECT_TRUE(has(names(lay(v, t0 + 0.1)), "askClose"));
    EXPECT_TRUE(has(names(lay(v, t0 + 1)), "askSuggestion3"));

    auto discScale = [&](double now) {
        LaidOut l = lay(v, now);
        for (const LayoutNode* n : find(l, Node::Kind::scale))
            if (n->frame.width == 24) return n->node->scale;
        return -1.0;
    };
    field->field()->insertText("Hi");
    field->isEmpty = false;
    const double t1 = t0 + 2;
    EXPECT_EQ(discScale(t1), 0.6);
    EXPECT_FALSE(has(names(lay(v, t1)), "askSend")) << "not yet visible";
    EXPECT_NEAR(discScale(t1 + 0.06), 0.9, 1e-6);
    EXPECT_EQ(discScale(t1 + 0.2), 1);
    // Emptied: it shrinks away, no longer a control, then goes.
    field->setText("");
    field->isEmpty = true;
    lay(v, t1 + 1);
    EXPECT_NEAR(discScale(t1 + 1.06), 0.7, 1e-6);
    EXPECT_FALSE(has(names(lay(v, t1 + 1.06)), "askSend"));
    EXPECT_EQ(discScale(t1 + 1.2), -1);

    auto ring = [&](double now) {
        LaidOut l = lay(v, now);
        for (const LayoutNode* n : find(l, Node::Kind::shape))
            if (n->node->shape.kind == Shape::Kind::capsule && n->node->stroke && n->frame.height == 34) return *n->node->stroke;
        return Stroke{};
    };
    field->focused = true;
    const double t2 = t1 + 2;
    EXPECT_EQ(ring(t2).width, 0.5);
    EXPECT_EQ(ring(t2).paint.name, "line");
    EXPECT_NEAR(ring(t2 + 0.06).width, 1.25, 1e-6);
    EXPECT_EQ(ring(t2 + 0.06).paint.name, "accent");
    EXPECT_EQ(ring(t2 + 0.2).paint, Theme::accent);

    // Closed and opened again with reduce motion: the layer fades in, the
    // capsule in it is opaque at once and the chips only fade.
    lay(view(PanelAsk{}), t2 + 1);
    LivePanelView idle = view(PanelAsk{});
    idle.state = v.state;
    lay(idle, t2 + 1);
    env.reduceMotion = true;
    EXPECT_FALSE(has(names(lay(v, t2 + 2)), "askClose")) << "the layer starts transparent";
    EXPECT_TRUE(has(names(lay(v, t2 + 2.02)), "askClose")) << "its capsule does not wait for its own fade";
    LaidOut fading = lay(v, t2 + 2.2);
    for (const LayoutNode* n : find(fading, Node::Kind::offset)) EXPECT_EQ(n->node->delta.y, 0);
}

TEST_F(AskInPanelTest, ThePillGrowsIntoTheFieldAndTheFieldShrinksBackIntoThePill) {
    auto frameOf = [&](const LivePanelView& v, double now, const std::string& control) {
        LaidOut l = lay(v, now);
        const LayoutNode* n = findControl(l, control);
        return n ? n->frame : Rect{};
    };
    // The field capsule: the 34 pt outline.
    auto capsuleOf = [&](const LivePanelView& v, double now) {
        LaidOut l = lay(v, now);
        for (const LayoutNode* n : find(l, Node::Kind::shape))
            if (n->node->shape.kind == Shape::Kind::capsule && n->node->stroke && n->frame.height == 34) return n->frame;
        return Rect{};
    };
    auto state = std::make_shared<LivePanelViewState>();
    LivePanelView idle = view(PanelAsk{});
    idle.state = state;
    const double t0 = env.now;
    const Rect pill = frameOf(idle, t0, "askPill");
    ASSERT_GT(pill.width, 0);
    EXPECT_EQ(frameOf(idle, t0 + 0.1, "askPill"), pill) << "shown first: where it belongs";

    PanelAsk open;
    open.stage = PanelAsk::Field{};
    LivePanelView withField = view(open);
    withField.state = state;
    Rect start = capsuleOf(withField, t0 + 1);
    EXPECT_NEAR(start.width, pill.width, 0.5) << "the capsule starts as the pill";
    EXPECT_NEAR(start.midY(), pill.midY(), 0.5);
    Rect growing = capsuleOf(withField, t0 + 1.1);
    Rect settled = capsuleOf(withField, t0 + 3.5);
    EXPECT_GT(growing.width, pill.width);
    EXPECT_LT(growing.width, settled.width);
    EXPECT_EQ(settled.width, 400 - 20);

    // Closed: the pill comes back from the capsule.
    Rect back = frameOf(idle, t0 + 4, "askPill");
    EXPECT_NEAR(back.midY(), settled.midY(), 0.5);
    EXPECT_EQ(frameOf(idle, t0 + 6, "askPill"), pill);

    // Reduce motion: nothing is matched.
    env.reduceMotion = true;
    EXPECT_EQ(capsuleOf(withField, t0 + 7), settled);
    EXPECT_EQ(frameOf(idle, t0 + 8, "askPill"), pill);
}

TEST_F(AskInPanelTest, TheCardsContentStartsEmptyAndSpringsToItsHeight) {
    const PanelAsk ask = answered("r-height", "A short answer.");
    auto areaHeight = [&](const LivePanelView& v, double now) {
        LaidOut l = lay(v, now);
        // The card's, over the transcript's.
        auto areas = find(l, Node::Kind::scroll);
        return areas.empty() ? -1.0 : areas.back()->frame.height;
    };
    LivePanelView v = view(ask);
    double natural = areaHeight(v, env.now); // without a window state: at once
    ASSERT_GT(natural, 10);
    v.state = std::make_shared<LivePanelViewState>();
    EXPECT_EQ(areaHeight(v, env.now), 0);
    double growing = areaHeight(v, env.now + 0.1);
    EXPECT_GT(growing, 0);
    EXPECT_LT(growing, natural);
    EXPECT_NEAR(areaHeight(v, env.now + 2), natural, 0.01);
    // Reduce motion: the measured height at once.
    env.reduceMotion = true;
    LivePanelView reduced = view(ask);
    reduced.state = std::make_shared<LivePanelViewState>();
    EXPECT_EQ(areaHeight(reduced, env.now), natural);
}

TEST_F(AskInPanelTest, StreamedTextFadesInAcrossRedrawsAndARetryStartsAfresh) {
    PanelAsk ask;
    AskCard card("r-stream", "Q");
    card.status = AskReply::Status::streaming;
    card.text = "First part.";
    ask.stage = card;
    auto alphaOf = [&](const LaidOut& l, const std::string& piece) {
        for (const LayoutNode* n : find(l, Node::Kind::richText))
            for (const TextSpan& s : n->node->spans)
                if (s.text == piece) return s.color.alpha;
        return -1.0;
    };
    // Shown first: at once.
    EXPECT_EQ(alphaOf(lay(view(ask), 500), "First part."), 1);
    // A growth fades in from its arrival.
    card.text = "First part. More";
    ask.stage = card;
    EXPECT_EQ(alphaOf(lay(view(ask), 501), " More"), 0);
    EXPECT_NEAR(alphaOf(lay(view(ask), 501.16), " More"), 0.5, 1e-6);
    // Once faded in, the arrival is pruned and the text is one opaque piece again.
    EXPECT_EQ(alphaOf(lay(view(ask), 501.5), "First part. More"), 1);
    // A retry thinks again with the same id; its first answer shows at once.
    card.status = AskReply::Status::thinking;
    card.text = "";
    ask.stage = card;
    lay(view(ask), 502);
    card.status = AskReply::Status::streaming;
    card.text = "Second try.";
    ask.stage = card;
    EXPECT_EQ(alphaOf(lay(view(ask), 503), "Second try."), 1);
}

// The layer over the content's bottom as a window draws it: its opacity and
// offset (the outermost pair of modifiers, which the panel gives it), or
// none. `ghost` looks for the one going, which takes no pointer.
struct LayerLook {
    double opacity = -1, offset = 0;
};
LayerLook layerLook(const LaidOut& l, bool ghost) {
    LayerLook best;
    double tallest = -1;
    for (const LayoutNode* n : find(l, Node::Kind::offset)) {
        if (n->children.empty() || n->children[0].node->kind != Node::Kind::opacity) continue;
        if (ghost == n->node->hitTesting) continue;
        if (n->frame.height > tallest) {
            tallest = n->frame.height;
            best = {n->children[0].node->alpha, n->node->delta.y};
        }
    }
    return best;
}

// A file added, the limit notice coming, or the files removed spring the
// chips to their new place over the attachments instead of moving them at once.
TEST_F(AskInPanelTest, AttachmentsChangingSpringTheFieldLayer) {
    auto state = std::make_shared<LivePanelViewState>();
    auto with = [&](std::vector<AskFile> files, bool full) { return fieldWith(state, std::move(files), full); };
    auto chipY = [&](const LivePanelView& v, double now) {
        LaidOut l = lay(v, now);
        const LayoutNode* chip = findControl(l, "askSuggestion1");
        return chip ? chip->frame.y : -1;
    };
    const std::vector<AskFile> one{{"f1", "plan.txt", "/nowhere/plan.txt", false}};
    struct Step {
        const char* name;
        LivePanelView v;
    } steps[] = {{"a file added", with(one, false)},
                 {"the limit notice", with(one, true)},
                 {"the files removed", with({}, false)}};
    double now = env.now;
    chipY(with({}, false), now);
    double settled = chipY(with({}, false), now + 2);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        now += 3;
        EXPECT_NEAR(chipY(step.v, now), settled, 0.5) << "nothing moves at once";
        const double midway = chipY(step.v, now + 0.06);
        const double end = chipY(step.v, now + 2);
        EXPECT_GT(std::abs(end - settled), 10);
        EXPECT_GT(std::abs(midway - settled), 1);
        EXPECT_GT(std::abs(end - midway), 1);
        EXPECT_LT(std::min(settled, end), midway);
        EXPECT_GT(std::max(settled, end), midway);
        settled = end;
    }
}

// How opaque the first text node showing `s` is drawn (the product of the
// group opacities above it), or -1 when it is not drawn at all.
double drawnAlpha(const LayoutNode& n, const std::string& s, double alpha = 1) {
    if (n.node->kind == Node::Kind::opacity) alpha *= n.node->alpha;
    if (n.node->kind == Node::Kind::text && n.node->text == s) return alpha;
    for (const LayoutNode& c : n.children)
        if (double a = drawnAlpha(c, s, alpha); a >= 0) return a;
    return -1;
}

// The attachments come in and go out fading, and whichever way they change,
// the fade behind the layer moves with the chips: the chips always keep its
// 36 pt above them and never lie over the transcript.
TEST_F(AskInPanelTest, TheAttachmentsFadeInAndOutAndTheChipsStayOnTheFade) {
    const std::vector<AskFile> one{{"f1", "plan.txt", "/nowhere/plan.txt", false}};
    std::vector<AskFile> three = one;
    three.push_back({"f2", "budget for the second quarter.txt", "/nowhere/budget.txt", false});
    three.push_back({"f3", "minutes of the last meeting.txt", "/nowhere/minutes.txt", false});
    const double samples[] = {0, 0.03, 0.1, 0.3, 2};
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        env.reduceMotion = reduce;
        auto state = std::make_shared<LivePanelViewState>();
        auto with = [&](std::vector<AskFile> files, bool full) { return fieldWith(state, std::move(files), full); };
        auto gapAboveChips = [&](const LaidOut& l) {
            const LayoutNode* chip = findControl(l, "askSuggestion1");
            for (const LayoutNode* n : find(l, Node::Kind::shape))
                if (n->node->gradient && chip) return chip->frame.y - n->frame.y;
            return -1.0;
        };
        const struct {
            const char* name;
            LivePanelView v;
        } steps[] = {{"a file added", with(one, false)},
                     {"the limit notice", with(one, true)},
                     {"the files removed", with({}, false)},
                     {"files wrapping to two rows", with(three, false)},
                     {"back to one row", with(one, false)}};
        double now = env.now;
        lay(with({}, false), now);
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            now += 3;
            for (double t : samples) EXPECT_NEAR(gapAboveChips(lay(step.v, now + t)), 36, 0.5) << t;
        }

        // Coming: fading in from nothing.
        lay(with({}, false), now + 3);
        now += 6;
        EXPECT_EQ(drawnAlpha(lay(with(one, false), now).tree, "plan.txt"), 0);
        const double coming = drawnAlpha(lay(with(one, false), now + 0.06).tree, "plan.txt");
        EXPECT_GT(coming, 0.05);
        EXPECT_LT(coming, 0.95);
        EXPECT_EQ(drawnAlpha(lay(with(one, false), now + 2).tree, "plan.txt"), 1);
        // Going: still drawn, fading out, taking no clicks and read by no one.
        now += 3;
        lay(with({}, false), now);
        LaidOut going = lay(with({}, false), now + 0.06);
        const double left = drawnAlpha(going.tree, "plan.txt");
        EXPECT_GT(left, 0.05);
        EXPECT_LT(left, 0.95);
        EXPECT_FALSE(has(names(going), "askRemoveFile1"));
        EXPECT_FALSE(has(texts(going), "plan.txt"));
        EXPECT_EQ(drawnAlpha(lay(with({}, false), now + 2).tree, "plan.txt"), -1) << "gone";
        // Back before it has gone: it fades in again from where it was.
        lay(with(one, false), now + 3);
        lay(with({}, false), now + 5);
        const double fading = drawnAlpha(lay(with({}, false), now + 5.06).tree, "plan.txt");
        const double back = drawnAlpha(lay(with(one, false), now + 5.06).tree, "plan.txt");
        EXPECT_NEAR(back, fading, 1e-9) << "no jump";
        EXPECT_NEAR(drawnAlpha(lay(with(one, false), now + 7).tree, "plan.txt"), 1, 1e-6);
        EXPECT_TRUE(has(names(lay(with(one, false), now + 7)), "askRemoveFile1"));
    }
}

// The strip's pieces as they can be seen: the file's name, its chip and its
// remove disc, each cut to the clips above it; none while transparent.
void visibleStrip(const LayoutNode& n, const std::string& name, Rect clip, double alpha, std::vector<Rect>& out) {
    auto cut = [](const Rect& a, const Rect& b) {
        const double x = std::max(a.x, b.x), y = std::max(a.y, b.y);
        return Rect{x, y, std::max(0.0, std::min(a.maxX(), b.maxX()) - x), std::max(0.0, std::min(a.maxY(), b.maxY()) - y)};
    };
    if (n.node->kind == Node::Kind::opacity) alpha *= n.node->alpha;
    if (n.node->kind == Node::Kind::clip) clip = cut(clip, n.frame);
    const bool piece = (n.node->kind == Node::Kind::text && n.node->text == name) ||
                       (n.node->kind == Node::Kind::shape && n.node->shape.kind == Shape::Kind::roundedRectangle &&
                        n.frame.height == 28) ||
                       (n.node->kind == Node::Kind::shape && n.node->shape.kind == Shape::Kind::circle &&
                        n.frame.width == 15);
    if (piece && alpha > 0) {
        Rect seen = cut(n.frame, clip);
        if (seen.height > 0 && seen.width > 0) out.push_back(seen);
    }
    for (const LayoutNode& c : n.children) visibleStrip(c, name, clip, alpha, out);
}

// Files attached to the next question come into the card and go out of it
// fading, while the card grows and shrinks with them on the same spring:
// frame by frame the card's top and its answer area move without a jump,
// and the strip shows only between the answer and the footer, never over
// either. A file brought back while going turns back from where it was.
TEST_F(AskInPanelTest, TheCardsAttachmentsFadeInAndOutAsTheCardGrowsAndShrinksWithThem) {
    const std::vector<AskFile> one{{"f1", "plan.txt", "/nowhere/plan.txt", false}};
    std::string bullets;
    for (int i = 1; i <= 12; ++i) bullets += "\n- Point " + std::to_string(i);
    const struct {
        const char* name;
        std::string answer;
    } answers[] = {{"a short answer", "Yes."}, {"an answer taller than the cap", "Points:\n" + bullets}};
    for (bool reduce : {false, true}) {
        for (const auto& a : answers) {
            SCOPED_TRACE(std::string(a.name) + (reduce ? ", reduce motion" : ""));
            env.reduceMotion = reduce;
            auto state = std::make_shared<LivePanelViewState>();
            auto with = [&](std::vector<AskFile> files) {
                PanelAsk ask = answered("r-strip", a.answer);
                ask.wide = true;
                ask.files = std::move(files);
                LivePanelView v = view(std::move(ask));
                v.state = state;
                return v;
            };
            struct Look {
                double alpha, top, area;
            };
            // One frame: the invariants, and what moves.
            auto look = [&](const LivePanelView& v, double now) {
                LaidOut l = lay(v, now);
                const LayoutNode* header = findControl(l, "askOpenTopic");
                const LayoutNode* add = findControl(l, "askAddToNotes");
                auto areas = find(l, Node::Kind::scroll);
                if (!header || !add || areas.empty()) {
                    ADD_FAILURE() << "no card at " << now;
                    return Look{-1, 0, 0};
                }
                const Rect area = areas.back()->frame;
                std::vector<Rect> seen;
                visibleStrip(l.tree, "plan.txt", {0, 0, 400, 380}, 1, seen);
                for (const Rect& r : seen) {
                    EXPECT_GE(r.minY(), area.maxY() - 0.5) << "over the answer at " << now;
                    EXPECT_LE(r.maxY(), add->frame.minY() - 8 + 0.5) << "over the footer at " << now;
                }
                return Look{drawnAlpha(l.tree, "plan.txt"), header->frame.y, area.height};
            };
            // Frames from `now` on: the first is where the card was, and
            // every later one lies on the way to where it settles.
            auto run = [&](const LivePanelView& v, double now, Look before) {
                std::vector<Look> frames;
                for (double t : {0.0, 0.03, 0.06, 0.1, 0.2, 0.4, 1.2}) frames.push_back(look(v, now + t));
                const Look end = frames.back();
                EXPECT_NEAR(frames[0].top, before.top, 0.01) << "the card jumps";
                EXPECT_NEAR(frames[0].area, before.area, 0.01) << "the answer jumps";
                for (const Look& f : frames) {
                    EXPECT_GE(f.top, std::min(before.top, end.top) - 0.5);
                    EXPECT_LE(f.top, std::max(before.top, end.top) + 0.5);
                    EXPECT_GE(f.area, std::min(before.area, end.area) - 0.5);
                    EXPECT_LE(f.area, std::max(before.area, end.area) + 0.5);
                }
                // Midway it is on its way: neither where it was nor settled.
                if (std::abs(end.top - before.top) > 5) {
                    EXPECT_GT(std::min(std::abs(frames[2].top - before.top), std::abs(frames[2].top - end.top)), 0.5);
                }
                return end;
            };

            double now = env.now;
            lay(with({}), now);
            Look rest = look(with({}), now + 2);
            EXPECT_EQ(rest.alpha, -1);

            // Attached: fading in from nothing while the card makes room.
            now += 3;
            EXPECT_EQ(look(with(one), now).alpha, 0);
            const double coming = look(with(one), now + 0.06).alpha;
            EXPECT_GT(coming, 0.05);
            EXPECT_LT(coming, 0.95);
            Look attached = run(with(one), now, rest);
            EXPECT_EQ(attached.alpha, 1);
            EXPECT_TRUE(has(names(lay(with(one), now + 2)), "askRemoveFile1"));
            EXPECT_NE(attached.top, rest.top) << "the card made room";

            // Removed: still drawn, fading out in the room it leaves, taking
            // no clicks and read by no one, then gone.
            now += 3;
            look(with({}), now);
            LaidOut going = lay(with({}), now + 0.06);
            const double left = drawnAlpha(going.tree, "plan.txt");
            EXPECT_GT(left, 0.05);
            EXPECT_LT(left, 0.95);
            EXPECT_FALSE(has(names(going), "askRemoveFile1"));
            EXPECT_FALSE(has(texts(going), "plan.txt"));
            Look removed = run(with({}), now, attached);
            EXPECT_EQ(removed.alpha, -1) << "gone";
            EXPECT_NEAR(removed.top, rest.top, 0.01);
            EXPECT_NEAR(removed.area, rest.area, 0.01);

            // Back while going: from the same opacity and place, on to settled.
            now += 3;
            run(with(one), now, removed);
            now += 3;
            look(with({}), now);
            const Look turning = look(with({}), now + 0.06);
            const Look back = look(with(one), now + 0.06);
            EXPECT_NEAR(back.alpha, turning.alpha, 1e-9);
            EXPECT_NEAR(back.top, turning.top, 1e-9);
            Look settled = run(with(one), now + 0.06, back);
            EXPECT_NEAR(settled.alpha, 1, 1e-6);
            EXPECT_NEAR(settled.top, attached.top, 0.01);
            EXPECT_TRUE(has(names(lay(with(one), now + 2)), "askRemoveFile1"));
        }
    }
}

// A card's attachments start where the card starts: a card that comes with
// files brings them with it, fading only with the card, even right after
// another card went while its strip was fading out.
TEST_F(AskInPanelTest, ACardThatComesWithFilesBringsThemWithIt) {
    const std::vector<AskFile> one{{"f1", "plan.txt", "/nowhere/plan.txt", false}};
    auto state = std::make_shared<LivePanelViewState>();
    auto with = [&](PanelAsk ask, std::vector<AskFile> files) {
        ask.wide = true;
        ask.files = std::move(files);
        LivePanelView v = view(std::move(ask));
        v.state = state;
        return v;
    };
    const PanelAsk first = answered("r-first", "Yes."), second = answered("r-second", "No.");
    double now = env.now;
    lay(with(first, one), now);
    lay(with(first, {}), now + 2);
    lay(with(first, {}), now + 2.06);
    // Closed while its strip fades out, and a new card comes with files.
    lay(with(PanelAsk{}, {}), now + 2.1);
    for (double t : {0.0, 0.06, 2.0}) {
        LaidOut l = lay(with(second, one), now + 2.5 + t);
        EXPECT_NEAR(drawnAlpha(l.tree, "plan.txt"), layerLook(l, false).opacity, 1e-9) << t;
    }
    EXPECT_TRUE(has(names(lay(with(second, one), now + 4.5)), "askRemoveFile1"));
}

TEST_F(AskInPanelTest, TheFieldFadesOutAndTheCardRisesInAndSinksOut) {
    auto state = std::make_shared<LivePanelViewState>();
    auto with = [&](PanelAsk ask) {
        LivePanelView v = view(std::move(ask));
        v.state = state;
        return v;
    };
    PanelAsk open;
    open.stage = PanelAsk::Field{};
    const LivePanelView idle = with(PanelAsk{}), field = with(open), card = with(answered("r-layer", "Yes."));
    const double t0 = env.now;
    lay(field, t0);
    EXPECT_EQ(layerLook(lay(field, t0 + 0.05), false).opacity, 1) << "no fade of its own on the way in";

    // Closed: the field stays a moment, fading, and takes no clicks.
    lay(idle, t0 + 2);
    LaidOut going = lay(idle, t0 + 2.075);
    EXPECT_NEAR(layerLook(going, true).opacity, 0.25, 1e-6);
    EXPECT_FALSE(has(names(going), "askClose"));
    EXPECT_FALSE(has(texts(going), "Ask about this meeting"));
    EXPECT_EQ(layerLook(lay(idle, t0 + 2.15), true).opacity, -1) << "gone";

    // A card comes in from 16 pt below, fading in.
    const double t1 = t0 + 3;
    EXPECT_EQ(layerLook(lay(card, t1), false).offset, 16);
    EXPECT_EQ(layerLook(lay(card, t1), false).opacity, 0);
    LayerLook rising = layerLook(lay(card, t1 + 0.09), false);
    EXPECT_NEAR(rising.opacity, 0.75, 1e-6);
    EXPECT_NEAR(rising.offset, AskMotion::cardLayer(true, 0.09, false).offset, 1e-6);
    EXPECT_NEAR(layerLook(lay(card, t1 + 1), false).offset, 0, 0.02);
    // Closed: it sinks back, fading out.
    lay(idle, t1 + 2);
    LayerLook sinking = layerLook(lay(idle, t1 + 2.09), true);
    EXPECT_NEAR(sinking.opacity, 0.25, 1e-6);
    EXPECT_NEAR(sinking.offset, AskMotion::cardLayer(false, 0.09, false).offset, 1e-6);
    EXPECT_EQ(layerLook(lay(idle, t1 + 2.18), true).opacity, -1);

    // Reduce motion: the field fades in, the card only fades.
    env.reduceMotion = true;
    const double t2 = t1 + 4;
    lay(field, t2);
    EXPECT_NEAR(layerLook(lay(field, t2 + 0.1), false).opacity, 0.5, 1e-6);
    lay(card, t2 + 1);
    EXPECT_EQ(layerLook(lay(card, t2 + 1.09), false).offset, 0);
    LayerLook fieldGoing = layerLook(lay(card, t2 + 1.1), true);
    EXPECT_NEAR(fieldGoing.opacity, 0.5, 1e-6) << "the field fades out behind the card";
}

// Still pictures show every layer settled.
TEST_F(AskInPanelTest, StillPicturesShowTheLayersWithoutMotion) {
    LivePanelView v = view(answered("r-still", "Yes."));
    v.still = std::string();
    EXPECT_EQ(layerLook(lay(v, env.now), false).opacity, -1) << "no motion modifiers";
    EXPECT_TRUE(has(texts(lay(v, env.now)), "Yes."));
}

} // namespace
} // namespace zelto
