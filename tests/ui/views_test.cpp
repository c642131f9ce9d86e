/*
 * Lays out the pill, prompt, card and tooltip views without a window and checks the resulting
 * tree. A view struct is filled with state, its body() is turned into positioned nodes by
 * layout(), and helpers such as findText, findControl and controls read texts, frames, paints and
 * button names back from that tree. Buttons are pressed by calling a node's click callback,
 * sometimes after a hit test. Theme paints, the logo path and the application icons are checked on
 * resolved colours and rendered pixels. Fonts must be registered before text is measured, and the
 * word table is shared by the tests, so the fixture takes care of both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "common/temp_dir.h"
#include "platform/sim/sim_app_registry.h"
#include "platform/sim/sim_audio_hardware.h"
#include "ui/kit/layout.h"
#include "ui/kit/render.h"
#include "ui/model/copy.h"
#include "ui/theme.h"
#include "ui/views/app_icon.h"
#include "ui/views/card_views.h"
#include "ui/views/pill_view.h"
#include "ui/views/styles.h"

namespace zelto {
namespace {

using namespace kit;
using Edge = PillPlacement::Edge;

// Fonts are registered once for the suite, because text frames depend on them. The word table set
// through Copy::use is static state that outlives a test, so it is replaced by an empty one after
// each test; without that, the words of TextsFollowANewWordTable would show up in whichever test
// runs next. Deadlines and clocks are written relative to env.now, which keeps texts such as "4s"
// or "12:03" the same on every run.
class ViewsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Theme::registerFonts(); }
    void TearDown() override { Copy::use({}); }
    Environment env{ColorScheme::light, false, 1'000'000};
};

const MeetingApp zoom{"us.zoom.xos", "Zoom", MeetingApp::Kind::native};

// Keeps the order in which controls() reports the buttons, so comparing the result with a list
// also checks their sequence.
std::vector<std::string> controlNames(const LaidOut& l) {
    std::vector<std::string> out;
    for (const Control& c : controls(l)) out.push_back(c.name);
    return out;
}

// The fill of the capsule behind a named button.
std::optional<Paint> buttonFill(const LaidOut& l, const std::string& name) {
    const LayoutNode* n = findControl(l, name);
    if (!n) return std::nullopt;
    // Walks the button's subtree depth first. Children are pushed in reverse so that the first
    // child is popped first, which makes the result the first filled shape in tree order. Shapes
    // with only a stroke are passed over. The result is empty when the button is absent or has no
    // fill, and callers dereference it directly, so they must name a button that exists.
    std::vector<const LayoutNode*> stack{n};
    while (!stack.empty()) {
        const LayoutNode* c = stack.back();
        stack.pop_back();
        if (c->node->kind == Node::Kind::shape && c->node->fill) return c->node->fill;
        for (auto it = c->children.rbegin(); it != c->children.rend(); ++it) stack.push_back(&*it);
    }
    return std::nullopt;
}

// Compares resolved colours exactly, including alpha, because several paints differ between the
// schemes in opacity as well as in colour: hudGlass is 0.84 in light and 0.82 in dark. Gold and
// the speaker colour must stay the same in both.
TEST_F(ViewsTest, ThemeResolvesEachSchemeWithItsOwnAlpha) {
    struct Case {
        Paint paint;
        Color light, dark;
    } cases[] = {
        {Theme::hudGlass, Color::hex(0xFAFAFB, 0.84), Color::hex(0x121212, 0.82)},
        {Theme::hudTip, Color::hex(0xFAFAFB, 0.9), Color::hex(0x121212, 0.9)},
        {Theme::hudEdge, Color::hex(0x000000, 0.14), Color::hex(0xFFFFFF, 0.14)},
        {Theme::cardLine, Color::hex(0x141416, 0.06), Color::hex(0xFFFFFF, 0.06)},
        {Theme::gold, Color::hex(0xD9A441), Color::hex(0xD9A441)},
        {Theme::speakers[1].first, Color::hex(0xEBDAAE), Color::hex(0xEBDAAE)},
        {Theme::ink, {0x13 / 255.0, 0x15 / 255.0, 0x19 / 255.0, 1}, Color::hex(0xF3F4F6)},
        {Theme::secondary, Color::clear(), Color::clear()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.paint.resolve(ColorScheme::light), c.light) << c.paint.name;
        EXPECT_EQ(c.paint.resolve(ColorScheme::dark), c.dark) << c.paint.name;
    }
    // The red channel is 0x13, which is 19 / 255, or about 0.0745.
    EXPECT_NEAR(Theme::ink.resolve(ColorScheme::light).r, 0.075, 0.001);
    EXPECT_EQ(Theme::hudInk.opacity(0.92).resolve(ColorScheme::dark).a, 0.92);
}

TEST_F(ViewsTest, ButtonStylesFollowPrimaryAndPressed) {
    LaidOut primary = layout(CardButtonStyle{true}.body("Open Settings"));
    LaidOut secondary = layout(CardButtonStyle{false}.body("Not now", true));
    EXPECT_EQ(primary.size.height, 26);
    // The capsule is as wide as its label plus 22 pt in total, so a longer label widens the button
    // while the height stays at 26.
    EXPECT_NEAR(primary.size.width, findText(primary, "Open Settings")->frame.width + 22, 1e-9);
    EXPECT_EQ(findText(primary, "Open Settings")->color->name, "onForeground");
    EXPECT_EQ(findText(primary, "Open Settings")->font, Theme::inter(12, Weight::medium));
    // Lists the paint names of stroked shapes only. The primary button must have none and the
    // secondary exactly one, so a second outline would fail as well as a missing one.
    auto strokes = [](const LaidOut& l) {
        std::vector<std::string> out;
        for (auto* s : find(l, Node::Kind::shape))
            if (s->node->stroke) out.push_back(s->node->stroke->paint.name);
        return out;
    };
    EXPECT_TRUE(strokes(primary).empty());
    EXPECT_EQ(strokes(secondary), std::vector<std::string>{"edge"});
    EXPECT_EQ(primary.tree.node->alpha, 1);
    // The second argument of body() marks the button as pressed, which dims the root node and with
    // it the label and the outline together.
    EXPECT_EQ(secondary.tree.node->alpha, 0.7);

    // A 30 pt disc labels in Inter semibold at 12.6 pt.
    LaidOut disc = layout(DiscButtonStyle{30}.body(symbol("xmark")));
    EXPECT_EQ(disc.size, (Size{30, 30}));
    const LayoutNode* glyph = find(disc, Node::Kind::symbol)[0];
    // The glyph size follows the disc: 30 × 0.42 = 12.6.
    EXPECT_DOUBLE_EQ(glyph->font.size, 12.6);
    EXPECT_EQ(glyph->font.weight, 600);
}

TEST_F(ViewsTest, HudMaterialIsATintEvenWhereABlurWouldShowAlone) {
    // Both values of the flag must give the same tree: one shape filled with hudGlass. ASSERT
    // stops the test before shapes[0] is read from an empty list.
    for (bool blur : {true, false}) {
        LaidOut l = layout(HUDMaterial{blur}.body().frame(10, 10));
        auto shapes = find(l, Node::Kind::shape);
        ASSERT_EQ(shapes.size(), 1u);
        EXPECT_EQ(shapes[0]->node->fill->name, "hudGlass");
    }
}

TEST_F(ViewsTest, CloseButtonShowsHoverAndCarriesItsLabel) {
    int closed = 0;
    // body() builds a new tree from the current fields, so changing hovered affects only the next
    // layout; the idle tree keeps its values.
    HUDCloseButton button{[&] { ++closed; }};
    LaidOut idle = layout(button.body());
    EXPECT_EQ(controls(idle), (std::vector<Control>{{"close", "Close", true}}));
    // The disc behind the cross exists even when idle, with an alpha of 0. Hovering changes its
    // opacity and adds no node, which is why index 0 finds it in both trees.
    EXPECT_EQ(find(idle, Node::Kind::shape)[0]->node->fill->alpha, 0);
    button.hovered = true;
    LaidOut hovered = layout(button.body());
    EXPECT_EQ(find(hovered, Node::Kind::shape)[0]->node->fill->alpha, 0.14);
    EXPECT_DOUBLE_EQ(find(hovered, Node::Kind::symbol)[0]->color->alpha, 0.92);
    // Goes through the hit test at a point inside the button, so the click area is checked
    // together with the callback.
    hitTest(hovered, {11, 11})->node->click();
    EXPECT_EQ(closed, 1);
}

TEST_F(ViewsTest, LogoMarkScalesByTheShorterSideFromTheTopLeft) {
    Path p = ZeltoMark::path();
    int moves = 0, closes = 0;
    for (const auto& e : p.elements) {
        moves += e.op == Path::Op::move;
        closes += e.op == Path::Op::close;
        // How many entries of e.p the operation uses: three for a curve (two control points and
        // the end), none for a close, one for the rest. Reading more would compare points that do
        // not belong to the element.
        int points = e.op == Path::Op::curve ? 3 : e.op == Path::Op::close ? 0 : 1;
        for (int i = 0; i < points; ++i) {
            // Control points are held to the same bounds as end points. A Bézier curve stays
            // within the hull of its points, so the whole outline then lies between 3.6 and 24.4.
            EXPECT_GE(e.p[i].x, 3.6);
            EXPECT_LE(e.p[i].x, 24.4);
            EXPECT_GE(e.p[i].y, 3.6);
            EXPECT_LE(e.p[i].y, 24.4);
        }
    }
    // As many closes as moves: the mark consists of three closed outlines.
    EXPECT_EQ(moves, 3);
    EXPECT_EQ(closes, 3);
    // In a 40 × 20 frame the mark fills the left 20 × 20 only.
    Bitmap b = renderBitmap(layout(ZeltoMark{}.body(Paint::fixed({0, 0, 0, 1})).frame(40, 20)), {.scale = 1});
    double left = 0, right = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) (x < 20 ? left : right) += b.at(x, y).a;
    EXPECT_GT(left, 60);
    // Exactly zero, so not even an antialiased edge may spill past x = 20. A mark that was centred
    // or stretched in the frame would leave ink here.
    EXPECT_EQ(right, 0);
}

// The remaining time is rounded up, then held at 1 or more: 4.2 s shows 5, exactly 3 s shows 3,
// and both 0.3 s and a deadline 5 s in the past show 1.
TEST_F(ViewsTest, PromptCountdownRoundsUpToAtLeastOneSecond) {
    struct Case {
        double left;
        long long shown;
    } cases[] = {{4.2, 5}, {3.0, 3}, {0.3, 1}, {0, 1}, {-5, 1}, {15, 15}};
    for (const Case& c : cases) {
        MeetingPrompt p{zoom, 1000 + c.left};
        EXPECT_EQ(PromptView::countdown(p, 1000), c.shown) << c.left;
    }
    // A prompt without a deadline has no countdown at all, which is different from one that has
    // run out.
    EXPECT_EQ(PromptView::countdown(MeetingPrompt{zoom}, 1000), std::nullopt);
}

// The optional fields of the prompt choose its wording and buttons. A deadline replaces the
// question with a countdown and "Start" with "Start now"; 3.6 s left reads as 4s and 4.6 s as 5s.
// The third field adds the continue button between the other two, and the last flag turns
// "meeting" into "call" and adds the button for more choices at the end. Texts and controls are
// compared as ordered lists, so moving a button fails here too.
TEST_F(ViewsTest, PromptShowsTheButtonsOfItsKind) {
    struct Case {
        MeetingPrompt prompt;
        std::vector<std::string> texts;
        std::vector<std::string> controls;
    } cases[] = {
        {{zoom, env.now + 3.6}, {"Zoom meeting", "·", "Taking notes in 4s", "Start now", "Not now"}, {"start", "notNow"}},
        {{zoom}, {"Zoom meeting", "·", "Take notes?", "Start", "Not now"}, {"start", "notNow"}},
        {{zoom, env.now + 4.6, std::string("m")},
         {"Zoom meeting", "·", "Taking notes in 5s", "Start now", "Continue earlier notes", "Not now"},
         {"start", "continue", "notNow"}},
        {{zoom, std::nullopt, std::nullopt, true},
         {"Zoom call", "·", "Take notes?", "Start", "Not now", "More choices"},
         {"start", "notNow", "more"}},
    };
    for (const Case& c : cases) {
        PromptView v;
        v.prompt = c.prompt;
        v.icon = genericAppIcon();
        LaidOut l = layout(v.body(env));
        EXPECT_EQ(texts(l), c.texts);
        EXPECT_EQ(controlNames(l), c.controls);
        // The height is the same for each kind, with or without the extra buttons.
        EXPECT_EQ(l.size.height, 36);
        EXPECT_EQ(buttonFill(l, "start")->name, "hudInk");
        EXPECT_EQ(buttonFill(l, "notNow")->alpha, 0.14);
    }
}

TEST_F(ViewsTest, PromptButtonsCallBackAndHeadingsNeverWrap) {
    std::vector<std::string> calls;
    PromptView v;
    // A name of 200 wide letters, together with the last flag, gives the widest heading and three
    // buttons at once.
    v.prompt = {MeetingApp{"x", std::string(200, 'W'), MeetingApp::Kind::native}, std::nullopt, std::nullopt, true};
    v.onStart = [&] { calls.push_back("start"); };
    v.onNotNow = [&] { calls.push_back("notNow"); };
    v.onMore = [&] { calls.push_back("more"); };
    // Proposes 300 pt, less than the content needs, to see which side gives way.
    LaidOut l = layout(v.body(env), {300, 36});
    // Clicks at the centre of each button's frame through the hit test, so a neighbour or an
    // overlay covering that point would record the wrong name or none. This matters here because
    // the card has outgrown its proposed width.
    for (const char* name : {"more", "start", "notNow"}) hitTest(l, findControl(l, name)->frame.center())->node->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"more", "start", "notNow"}));
    // The 24-character cut of the name keeps the heading on one line, and the card grows instead of wrapping.
    const LayoutNode* heading = find(l, Node::Kind::text)[0];
    EXPECT_EQ(heading->textLayout->lineCount, 1);
    EXPECT_FALSE(heading->textLayout->truncated);
    EXPECT_GT(l.size.width, 300);
}

TEST_F(ViewsTest, CapsuleQuestionsListTheirAnswersInOrder) {
    std::vector<std::string> calls;
    // The callbacks are given by position in the order discard, keep, close, the same order in
    // which the buttons appear.
    StartedByMistakeView m{[&] { calls.push_back("discard"); }, [&] { calls.push_back("keep"); },
                           [&] { calls.push_back("close"); }};
    LaidOut l = layout(m.body(env));
    EXPECT_EQ(controlNames(l), (std::vector<std::string>{"discard", "keep", "close"}));
    EXPECT_EQ(texts(l).front(), "Started by mistake?");
    EXPECT_EQ(buttonFill(l, "keep")->name, "hudInk");
    // The heading group sits 6 pt further in than the buttons' 8 pt.
    EXPECT_NEAR(findText(l, "Started by mistake?")->frame.x, 14, 1e-9);
    // Calls the nodes directly and in a different order from the layout, so a callback wired to
    // its neighbour shows up in the list.
    for (const char* name : {"close", "keep"}) findControl(l, name)->node->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"close", "keep"}));

    // Only laid out, not clicked, so no callbacks are given.
    OtherCallView o{"Zoom call started", "That call's sound is included."};
    LaidOut ol = layout(o.body(env));
    EXPECT_EQ(texts(ol), (std::vector<std::string>{"Zoom call started", "·", "That call's sound is included.",
                                                    "Separate notes", "Close"}));
    EXPECT_EQ(controlNames(ol), (std::vector<std::string>{"separate", "close"}));
}

TEST_F(ViewsTest, HintCardGrowsWithItsMessageAndKeepsTheDotOnTheFirstBaseline) {
    HealthProblem problem{"Microphone lost", "Short.", HealthProblem::Action::chooseMicrophone()};
    LaidOut shortCard = layout(HintView{problem}.body(env));
    // Two long unbroken words that cannot share a line of the card, followed by ordinary words.
    // They force the message over several lines, while the first card was laid out with the short
    // text and is not affected.
    problem.message = std::string(40, 'x') + " " + std::string(30, 'y') + " and a few more words to wrap again";
    LaidOut longCard = layout(HintView{problem}.body(env));
    // The width is fixed at 280 pt; only the height answers to the message.
    EXPECT_EQ(shortCard.size.width, 280);
    EXPECT_GT(longCard.size.height, shortCard.size.height + 30);
    const LayoutNode* title = findText(longCard, "Microphone lost");
    EXPECT_EQ(title->color->name, "ink");
    EXPECT_EQ(title->font, Theme::manropeSemiBold(13.5));
    const LayoutNode* dot = nullptr;
    // The dot carries no name, so it is recognised by its warning fill. The null check after the
    // loop guards the reads that follow.
    for (auto* shape : find(longCard, Node::Kind::shape))
        if (shape->node->fill && shape->node->fill->name == "warning") dot = shape;
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->frame.size(), (Size{7, 7}));
    // firstBaseline is measured from the top of the title's own frame, hence the addition of
    // frame.y. Centring the dot on the title, or on the whole card, would break this equality.
    EXPECT_NEAR(dot->frame.maxY(), title->frame.y + title->textLayout->firstBaseline, 1e-9);
    EXPECT_EQ(findText(longCard, problem.message)->color->name, "muted");
    EXPECT_EQ(controlNames(longCard), (std::vector<std::string>{"action", "notNow"}));
    EXPECT_EQ(buttonFill(longCard, "action")->name, "foreground");
}

// The buttons come from the state of the check: none while listening, one or two otherwise.
// Whichever comes first is the primary one, so "done" is primary after a test sound was heard but
// secondary when it was not.
TEST_F(ViewsTest, AudioCheckButtonsPerStateWithTheFirstPrimary) {
    using A = AudioCheck::Action;
    struct Case {
        AudioCheck::State state;
        std::vector<std::string> controls;
    } cases[] = {
        {AudioCheck::State::ready, {"playTestSound", "notNow"}},
        {AudioCheck::State::listening, {}},
        {AudioCheck::State::heard, {"done"}},
        {AudioCheck::State::notHeard, {"openSettings", "done"}},
    };
    for (const Case& c : cases) {
        std::vector<A> pressed;
        AudioCheckView v{AudioCheck{c.state}, [&](A a) { pressed.push_back(a); }};
        LaidOut l = layout(v.body(env));
        EXPECT_EQ(controlNames(l), c.controls);
        EXPECT_EQ(texts(l).front(), "Check audio");
        // Without buttons there is no c.controls[0] to look at, so this case ends after counting
        // the texts.
        if (c.controls.empty()) {
            EXPECT_EQ(texts(l).size(), 2u); // title and message only
            continue;
        }
        EXPECT_EQ(buttonFill(l, c.controls[0])->name, "foreground");
        if (c.controls.size() > 1) {
            EXPECT_EQ(buttonFill(l, c.controls[1])->name, "secondary");
        }
        findControl(l, c.controls[0])->node->click();
        // Ties the view to the model: the first button must report the first entry of actions(),
        // and exactly once. Reordering one side without the other fails here.
        EXPECT_EQ(pressed, std::vector<A>{v.check.actions()[0]});
    }
}

TEST_F(ViewsTest, TextsFollowANewWordTable) {
    // The table has to be in place before body() runs, because the button texts are picked while
    // the tree is built.
    Copy::use({{"not-now", "Later"}, {"start", "Go"}});
    PromptView v;
    v.prompt = {zoom};
    LaidOut l = layout(v.body(env));
    EXPECT_EQ(controls(l)[0].text, "Go");
    EXPECT_EQ(controls(l)[1].text, "Later");
}

// Phase comes before health. A paused recording with a problem has a faint dot without glow, while
// the same problem during an active one colours the dot as a problem. Reduced motion stops the
// breathing but leaves colour and glow as they are.
TEST_F(ViewsTest, RecordingDotFollowsPhaseProblemAndMotion) {
    PillState problem(PillState::Phase::active, zoom, 0);
    // A capture problem on the system track. The table's problem rows start from this state.
    problem.health = CaptureHealth(CaptureHealth::Status::noFrames, MeetingManifest::TrackRole::system);
    struct Case {
        PillState::Phase phase;
        bool withProblem;
        bool reduceMotion;
        std::string color;
        bool breathes;
        double glow;
    } cases[] = {
        {PillState::Phase::active, false, false, "recordingDot", true, 0.7},
        {PillState::Phase::active, false, true, "recordingDot", false, 0.7},
        {PillState::Phase::active, true, false, "problemDot", true, 0.7},
        {PillState::Phase::paused, true, false, "faint", false, 0},
        {PillState::Phase::finishing, false, false, "faint", false, 0},
    };
    for (const Case& c : cases) {
        PillView v;
        v.state = c.withProblem ? problem : PillState(c.phase, zoom, 0);
        // The problem state was built as active, so the phase is set again afterwards; this is how
        // the paused row gets both a pause and a problem.
        v.state.phase = c.phase;
        RecordingDot d = v.dot(c.reduceMotion);
        EXPECT_EQ(d.color().name, c.color);
        EXPECT_EQ(d.breathes, c.breathes);
        EXPECT_EQ(d.glowOpacity(), c.glow);
        // The meter is at full strength only while recording is active and healthy; a pause,
        // finishing or a problem halves it.
        EXPECT_EQ(v.meterOpacity(), c.phase == PillState::Phase::active && !c.withProblem ? 1 : 0.5);
    }
    // opacity() gives the value for one moment of the animation: 0.55 for the breathing dot and
    // 0.15 for a problem dot while blink is set. Clearing blink returns the latter to 1 and not to
    // 0.55, although breathes is true for an active recording with a problem.
    RecordingDot breathing{false, true, false, true, false};
    EXPECT_EQ(breathing.opacity(), 0.55);
    RecordingDot blinking{true, true, false, true, true};
    EXPECT_EQ(blinking.opacity(), 0.15);
    blinking.blink = false;
    EXPECT_EQ(blinking.opacity(), 1); // a problem never breathes
}

TEST_F(ViewsTest, PillFadesWhenQuietUnlessHoveredOrInTrouble) {
    PillState quiet(PillState::Phase::active, zoom, 0);
    // The limit is inclusive: at 60 the pill fades to 0.55, at 59.9 it is still fully opaque.
    // Hovering brings it back, and a paused pill does not fade however long it has been quiet.
    quiet.quietFor = 60;
    PillView v;
    v.state = quiet;
    EXPECT_EQ(v.bodyOpacity(), 0.55);
    v.hovered = true;
    EXPECT_EQ(v.bodyOpacity(), 1);
    v.hovered = false;
    v.state.quietFor = 59.9;
    EXPECT_EQ(v.bodyOpacity(), 1);
    v.state = quiet;
    v.state.phase = PillState::Phase::paused;
    EXPECT_EQ(v.bodyOpacity(), 1);
}

TEST_F(ViewsTest, PillLiesAlongItsEdgeWithTheStopMarkAfterTheBody) {
    PillView v;
    v.state = PillState(PillState::Phase::active, zoom, 0);
    // Full level with an empty jitter list, so the bars have their longest lengths and can be
    // compared with fixed numbers.
    v.meter = {1, {}};
    v.hovered = true;
    // The pill is 110 pt long and 22 pt thick. The body takes the first 88 pt and the stop mark
    // the last 22, downwards on the side edges and to the right on the bottom edge.
    struct Case {
        Edge edge;
        Size size;
        Rect stop;
    } cases[] = {
        {Edge::right, {22, 110}, {0, 88, 22, 22}},
        {Edge::left, {22, 110}, {0, 88, 22, 22}},
        {Edge::bottom, {110, 22}, {88, 0, 22, 22}},
    };
    for (const Case& c : cases) {
        v.edge = c.edge;
        LaidOut l = layout(v.body(env));
        EXPECT_EQ(l.size, c.size);
        EXPECT_EQ(findControl(l, "stop")->frame, c.stop);
        EXPECT_EQ(texts(l), (std::vector<std::string>{Copy::takingNotes(zoom), Copy::endMeeting()}));
        // Nine bars, the middle one longest (12 pt at full level) and 2 pt thick.
        std::vector<const LayoutNode*> bars;
        // The bars are told apart from other shapes by their paint and its opacity of 0.92
        // together. Changing either in the view empties this list, and the count below then stops
        // the test before bars[4] is read.
        for (auto* s : find(l, Node::Kind::shape))
            if (s->node->fill && s->node->fill->name == "hudInk" && s->node->fill->alpha == 0.92) bars.push_back(s);
        ASSERT_EQ(bars.size(), 9u);
        // Bars lie across the pill: on a side edge their length is the frame's width, on the
        // bottom edge its height.
        bool side = c.edge != Edge::bottom;
        EXPECT_NEAR(side ? bars[4]->frame.width : bars[4]->frame.height, 12, 1e-9);
        EXPECT_NEAR(side ? bars[4]->frame.height : bars[4]->frame.width, 2, 1e-9);
        // The outermost bar is four places from the centre: 3 + 9 × exp(-(4 / 2.43)² / 2) = 5.322,
        // the envelope that WaveMeter::lengths uses.
        EXPECT_NEAR(side ? bars[0]->frame.width : bars[0]->frame.height, 5.322, 1e-3);
    }
    // Not hovered: the stop mark is gone from what is shown and from hit-testing.
    v.hovered = false;
    v.edge = Edge::right;
    LaidOut l = layout(v.body(env));
    EXPECT_EQ(texts(l), std::vector<std::string>{Copy::takingNotes(zoom)});
    EXPECT_TRUE(controls(l).empty());
}

TEST_F(ViewsTest, TooltipShowsTheLineRowOnlyWithoutAReason) {
    PillTooltip t;
    t.appName = "Zoom";
    // Started 723 s ago, which is 12 × 60 + 3 and reads as 12:03.
    t.clock = MeetingClock(env.now - 723);
    t.newestLine = "Speaker 2: " + std::string(120, 'w');
    t.inProgress = true;
    LaidOut l = layout(PillTooltipView{t}.body(env));
    ASSERT_EQ(texts(l).size(), 2u);
    EXPECT_EQ(texts(l)[0], "Zoom · 12:03");
    // The node keeps the full string and only its text layout is cut, so the line can still be
    // found by its whole text.
    const LayoutNode* line = findText(l, *t.newestLine);
    EXPECT_EQ(line->color->name, "faint");
    EXPECT_TRUE(line->textLayout->truncated);
    EXPECT_LE(line->frame.width, 260);
    // At most 260 pt of text plus 20 pt of padding; the small term allows for rounding in the sum.
    EXPECT_LE(l.size.width, 280 + 1e-9);
    EXPECT_TRUE(find(l, Node::Kind::symbol).empty());
    t.reconnecting = true;
    EXPECT_EQ(find(layout(PillTooltipView{t}.body(env)), Node::Kind::symbol).size(), 1u);

    // The reason takes the place of everything else: newestLine and reconnecting are still set
    // here, yet a single text remains.
    t.reason = "Zelto lost access to system audio";
    EXPECT_EQ(texts(layout(PillTooltipView{t}.body(env))), std::vector<std::string>{*t.reason});
    t.reason.reset();
    // With neither a reason nor a line, only the heading row is left and the tooltip shrinks to 28
    // pt.
    t.newestLine.reset();
    LaidOut bare = layout(PillTooltipView{t}.body(env));
    EXPECT_EQ(texts(bare).size(), 1u);
    EXPECT_EQ(bare.size.height, 28);
}

// The contrast ratio of two opaque colours (WCAG relative luminance).
double contrast(Color a, Color b) {
    // Channels are turned from sRGB into linear light and weighted by how bright they look. The
    // lighter colour goes on top of the fraction, so the order of the arguments does not matter
    // and the ratio runs from 1 for equal colours to 21 for black on white. Alpha is not read.
    auto luminance = [](Color c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
    };
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(ViewsTest, GenericAppIconReadsOnTheLightAndTheDarkCapsule) {
    // An empty AppIcon gives the generic picture: 40 pixels across for 20 pt, so two pixels per
    // point.
    kit::Image icon = appIconImage(AppIcon{});
    EXPECT_EQ(icon.pixelWidth(), 40);
    EXPECT_EQ(icon.pointSize(), (Size{20, 20}));
    auto rgba = icon.rgba();
    auto at = [&](int x, int y) {
        // Rows are 40 pixels wide with four bytes each: the pixel at (1, 10) starts at byte (10 ×
        // 40 + 1) × 4 = 1604.
        size_t i = (static_cast<size_t>(y) * 40 + x) * 4;
        return Color{rgba[i] / 255.0, rgba[i + 1] / 255.0, rgba[i + 2] / 255.0, rgba[i + 3] / 255.0};
    };
    // The tile's edge, from top to bottom, against the capsule in both schemes.
    for (int y = 10; y < 30; ++y) {
        Color tile = at(1, y);
        // contrast() ignores alpha, so the tile must be opaque here for the ratio to mean
        // anything.
        ASSERT_EQ(tile.a, 1) << y;
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark})
            EXPECT_GE(contrast(tile, Theme::hudGlass.resolve(scheme)), 3) << "row " << y << (scheme == ColorScheme::dark ? " dark" : " light");
    }
    // A glyph drawn from the icon set stands out from the tile.
    int glyph = 0;
    // Counts opaque pixels that differ clearly from the tile's edge in the same row. Comparing
    // within a row keeps a tile whose colour changes from top to bottom from being counted as
    // glyph.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) glyph += at(x, y).a == 1 && contrast(at(x, y), at(1, y)) >= 3;
    EXPECT_GT(glyph, 20);
}

TEST_F(ViewsTest, InstalledApplicationsShowTheirOwnIconFile) {
    test::TempDir dir;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before an icon is read from it.
    std::ofstream(dir / "red.svg") << R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">)"
                                      R"(<rect width="64" height="64" fill="#ff0000"/></svg>)";
    // Starts like a PNG signature but has no valid data after it. The escape ends at 89 because P
    // is not a hexadecimal digit.
    std::ofstream(dir / "broken.png") << "\x89PNG not really";
    // A PNG of another size than 40 × 40 pixels.
    kit::writePNG(dir / "blue.png", renderPNG(shape(Shape::rectangle(), Paint::fixed({0, 0, 1, 1})).frame(8, 8),
                                              {infinity, infinity}, {.scale = 1}));
    auto hw = std::make_shared<SimAudioHardware>();
    SimAppRegistry registry(hw);
    // The last field is the path of the icon file and may be empty, as for the plain application.
    registry.setInstalled({{"us.zoom.xos", "zoom.us", "/Applications/zoom.us.app", (dir / "red.svg").string()},
                           {"com.example.blue", "Blue", "/Applications/Blue.app", (dir / "blue.png").string()},
                           {"com.example.broken", "Broken", "/Applications/Broken.app", (dir / "broken.png").string()},
                           {"com.example.plain", "Plain", "/Applications/Plain.app", std::nullopt}});
    // Reads the pixel at (20, 20) as four bytes. This assumes the 40-pixel width that the
    // expectations on red and blue check, although their sources are 64 and 8 pixels wide.
    auto centre = [](const kit::Image& img) {
        auto rgba = img.rgba();
        size_t i = (20 * 40 + 20) * 4;
        return std::vector<int>{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    };
    kit::Image red = appIconImage(MeetingAppList::icon(registry, "us.zoom.xos"));
    EXPECT_EQ(red.pixelWidth(), 40);
    EXPECT_EQ(centre(red), (std::vector<int>{255, 0, 0, 255}));
    kit::Image blue = appIconImage(MeetingAppList::icon(registry, "com.example.blue"));
    EXPECT_EQ(blue.pixelWidth(), 40);
    EXPECT_EQ(centre(blue), (std::vector<int>{0, 0, 255, 255}));
    // A file that does not read, no file, and no installed application all give the generic icon.
    std::vector<int> generic = centre(genericAppIcon());
    // The last id is not among the installed applications set above, so its lookup finds no entry.
    for (const char* id : {"com.example.broken", "com.example.plain", "com.example.missing"})
        EXPECT_EQ(centre(appIconImage(MeetingAppList::icon(registry, id))), generic) << id;
}

} // namespace
} // namespace zelto
