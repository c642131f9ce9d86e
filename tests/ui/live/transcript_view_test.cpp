#include <gtest/gtest.h>

#include "runtime/sim_runtime.h"
#include "ui/kit/layout.h"
#include "ui/model/copy.h"
#include "ui/theme.h"
#include "ui/views/transcript_view.h"

namespace zelto {
namespace {

class TranscriptViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Theme::registerFonts(); }
    void SetUp() override { Copy::use({}); }

    static constexpr const char* kLong =
        "and so what we were saying about the quarterly numbers is that the second half looks a lot "
        "better than the first one did, mostly because the new accounts came in earlier than planned";

    static MeetingPanel panel(std::vector<LiveLine> lines) {
        MeetingPanel p;
        p.meetingID = "M1";
        p.clock = MeetingClock(1000);
        p.liveText = LiveTextStatus::on();
        p.lines = std::move(lines);
        return p;
    }
    static LiveLine final(std::string id, std::string text) { return {std::move(id), "Speaker 1", std::move(text), false, 1001, 1002}; }
    static LiveLine partial(std::string id, std::string text) { return {std::move(id), "", std::move(text), true, {}, {}}; }

    // Lays the live transcript out as the panel's window does, then lets its
    // reactions run, and lays it out again.
    kit::LaidOut show(const MeetingPanel& p) {
        LiveTranscriptView v;
        v.panel = p;
        v.state = state;
        kit::Environment env;
        env.now = 1100;
        kit::layout(v.body(env), {300, 400});
        rt.runUntilIdle();
        auto out = kit::layout(v.body(env), {300, 400});
        rt.runUntilIdle();
        return out;
    }
    static const kit::LayoutNode* find(const kit::LayoutNode& n, const std::string& id) {
        if (n.node->scrollTarget == id) return &n;
        for (const auto& c : n.children)
            if (auto* f = find(c, id)) return f;
        return nullptr;
    }
    // How far below the top of row `id` the rows after it begin (the end spacer).
    static double rowSpan(const kit::LaidOut& l, const std::string& id) {
        const kit::LayoutNode* row = find(l.tree, id);
        const kit::LayoutNode* end = find(l.tree, TranscriptRows::endID);
        if (!row || !end) {
            ADD_FAILURE() << "no row " << id << " or no end spacer";
            return 0;
        }
        return end->frame.minY() - row->frame.minY();
    }

    SimRuntime rt;
    std::shared_ptr<TranscriptState> state = std::make_shared<TranscriptState>(&rt.main());
};

TEST_F(TranscriptViewTest, ThePartialRowKeepsItsTallestHeightUntilTheNextFinalLine) {
    const double tall = rowSpan(show(panel({final("a", "Hello."), partial("p", kLong)})), "p");
    const double shortSpan = rowSpan(show(panel({final("a", "Hello."), partial("p", "and so")})), "p");
    EXPECT_EQ(shortSpan, tall) << "the rows after a shrinking partial line moved up";
    EXPECT_GT(tall, 40) << "the long partial line should wrap";

    // A new final line starts the floor again from the partial row's own height.
    const double fresh = rowSpan(show(panel({final("a", "Hello."), final("b", "Yes."), partial("q", "and so")})), "q");
    EXPECT_LT(fresh, tall);

    // The row went away: it comes back at its own height even after the same line.
    show(panel({final("a", "Hello."), partial("p", kLong)}));
    show(panel({final("a", "Hello.")}));
    EXPECT_LT(rowSpan(show(panel({final("a", "Hello."), partial("p", "and so")})), "p"), tall);
}

// The floating chips wear the floating chip style (its shadow, its pressed
// look); the new-lines chip reads out as the way to the latest line and how
// many lines wait there.
TEST_F(TranscriptViewTest, TheFloatingChipsWearTheChipStyleAndTheNewLinesChipReadsOut) {
    LiveTranscriptView v;
    v.panel = panel({final("a", "Hello.")});
    v.state = state;
    TranscriptChips c;
    c.shown = true;
    c.leading = TranscriptChips::Leading::whatDidIMiss;
    c.trailing = TranscriptChips::Trailing::newLines;
    c.newLines = 3;
    const kit::LaidOut l = kit::layout(v.chips(*state, c));
    EXPECT_EQ(kit::controls(l), (std::vector<kit::Control>{{"whatDidIMiss", "What did I miss?", true},
                                                         {"toLatest", "Scroll to the latest", true, "3 new"}}));
    const auto shadows = kit::find(l, kit::Node::Kind::shadow);
    ASSERT_EQ(shadows.size(), 2u);
    for (const kit::LayoutNode* n : shadows) {
        EXPECT_DOUBLE_EQ(n->node->shadowColor->alpha, 0.1);
        EXPECT_EQ(n->node->shadowRadius, 5);
        EXPECT_EQ(n->node->delta, (Point{0, 3}));
    }
    for (const std::string name : {"whatDidIMiss", "toLatest"}) {
        auto dimmed = [&](const kit::PointerState& pointer) {
            const kit::LaidOut drawn = kit::layout(v.chips(*state, c), {kit::infinity, kit::infinity}, pointer);
            for (const kit::LayoutNode* n : kit::find(drawn, kit::Node::Kind::opacity))
                if (n->node->alpha == 0.7) return true;
            return false;
        };
        EXPECT_FALSE(dimmed({name, ""})) << name;
        EXPECT_TRUE(dimmed({name, name})) << name;
    }
}

} // namespace
} // namespace zelto
