/*
 * Checks how the side to keep clear is chosen and how it is reported to followers. The choice
 * depends only on one reading and the last measured side, so it is tested as a table. The watch is
 * tested over time: it polls a callback on the simulated runtime, while the tests change the
 * captured reading between advances and look at what each follower was told.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/stage_manager_strip.h"
#include "platform/stage_manager_watch.h"
#include "runtime/sim_runtime.h"

namespace zelto {
namespace {

using E = StageManagerStrip::Edge;
using Said = std::vector<StageManagerWatch::Edge>;

TEST(StageManagerStrip, SideToKeepClear) {
    using R = StageManagerStrip::Reading;
    struct Case {
        const char* name;
        R reading;
        std::optional<E> last;
        std::optional<E> expected;
    };
    // The rows run down the order of precedence: off gives nothing, then comes the measurement,
    // then the last one, then the side opposite a Dock on the left, and otherwise left.
    std::vector<Case> cases = {
        {"off, whatever else", {false, E::right, "left"}, E::left, std::nullopt},
        {"measured wins over the Dock", {true, E::left, "left"}, std::nullopt, E::left},
        {"the last measurement stays", {true, std::nullopt, "left"}, E::left, E::left},
        {"Dock on the left", {true, std::nullopt, "left"}, std::nullopt, E::right},
        {"Dock at the bottom", {true, std::nullopt, "bottom"}, std::nullopt, E::left},
        {"no Dock value", {true, std::nullopt, std::nullopt}, std::nullopt, E::left},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StageManagerStrip::avoid(c.reading, c.last), c.expected);
    }
    Rect display{0, 0, 1440, 900};
    // The all-zero rectangle decides nothing, so the second one does: it ends at 1300 + 120 =
    // 1420, 20 short of the display's right edge and 1300 from its left.
    EXPECT_EQ(StageManagerStrip::edge({{display, {0, 0, 0, 0}}, {display, {1300, 100, 120, 700}}}), E::right);
    EXPECT_EQ(StageManagerStrip::edge({{display, {10, 100, 120, 700}}}), E::left);
    EXPECT_EQ(StageManagerStrip::edge({{display, {0, 0, 0, 0}}}), std::nullopt);
}

TEST(StageManagerWatch, ReportsAfterEveryStartAndThenOnlyChanges) {
    SimRuntime rt;
    StageManagerStrip::Reading reading{true, E::left, std::nullopt};
    Said said;
    // reading is captured by reference, so the changes made below are seen at the next poll.
    auto watch = StageManagerWatch::make([&] { return reading; }, rt);
    auto follower = watch->follow([&](StageManagerWatch::Edge e) { said.push_back(e); });
    follower->start();
    rt.runUntilIdle();
    rt.advance(60); // unchanged for a minute
    EXPECT_EQ(said.size(), 1u);
    follower->start(); // reports again even though nothing changed
    rt.advance(1);
    EXPECT_EQ(said.size(), 2u);
    reading.measured.reset(); // measuring fails: the last side is kept
    rt.advance(5);
    EXPECT_EQ(said.size(), 2u);
    reading.enabled = false;
    rt.advance(1);
    ASSERT_EQ(said.size(), 3u);
    // Turning it off counts as a change and is reported as an empty side.
    EXPECT_EQ(said.back(), std::nullopt);
    follower->stop();
    reading.enabled = true;
    rt.advance(5);
    EXPECT_EQ(said.size(), 3u);
    follower->start();
    rt.runUntilIdle();
    ASSERT_EQ(said.size(), 4u);
    EXPECT_EQ(said.back(), E::left); // still the last measured side
}

TEST(StageManagerWatch, FollowersShareOneReadingEachWithItsOwnReports) {
    SimRuntime rt;
    StageManagerStrip::Reading reading{true, E::left, std::nullopt};
    int reads = 0;
    auto watch = StageManagerWatch::make([&] {
        ++reads;
        return reading;
    }, rt);
    Said first, second;
    auto a = watch->follow([&](StageManagerWatch::Edge e) { first.push_back(e); });
    auto b = watch->follow([&](StageManagerWatch::Edge e) { second.push_back(e); });
    a->start();
    b->start();
    rt.runUntilIdle();
    EXPECT_EQ(first, Said{E::left});
    EXPECT_EQ(second, Said{E::left});
    // Counts from here, without the readings the two starts caused; a separate poll for each
    // follower would give 20 in ten seconds.
    reads = 0;
    rt.advance(10);
    EXPECT_EQ(reads, 10) << "one reading a second serves both";

    a->stop();
    reading.measured = E::right;
    rt.advance(1);
    EXPECT_EQ(first, Said{E::left}) << "stopped: told nothing";
    EXPECT_EQ(second, (Said{E::left, E::right})) << "the other still follows";

    a->start(); // a re-start reports once; the other hears nothing new
    rt.runUntilIdle();
    rt.advance(5);
    EXPECT_EQ(first, (Said{E::left, E::right}));
    EXPECT_EQ(second, (Said{E::left, E::right}));

    a->stop();
    b->stop();
    rt.runUntilIdle();
    reads = 0;
    rt.advance(30);
    EXPECT_EQ(reads, 0) << "nobody wants it: nothing read";

    // A follower dropped while it wants the strip stops the reading too.
    b->start();
    rt.runUntilIdle();
    EXPECT_EQ(second.size(), 3u);
    // watch itself is still alive, so the reading can stop only because destroying the follower
    // gives up its interest, as stop() would.
    b.reset();
    reads = 0;
    rt.advance(30);
    EXPECT_EQ(reads, 0);
}

} // namespace
} // namespace zelto
