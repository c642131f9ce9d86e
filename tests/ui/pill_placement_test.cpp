/*
 * Pins down how a pill's edge, its position along that edge and an optional panel height become
 * JSON and come back, and how they persist in a UserDefaults file. Encoding and decoding both
 * return an optional, so a value that can't be represented is refused whole rather than repaired.
 * Loading turns a missing or refused value into the default placement. The last test runs these
 * steps in sequence on one file, and its later checks rely on what the earlier ones stored.
 */
#include "protocol/pill_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

#include "common/temp_dir.h"
#include "support/user_defaults.h"

namespace zelto {
namespace {

using Edge = PillPlacement::Edge;

TEST(PillPlacement, DefaultAndEdges) {
    PillPlacement p = PillPlacement::defaultPlacement();
    EXPECT_EQ(p.edge, Edge::right);
    EXPECT_EQ(p.along, 0.3);
    EXPECT_FALSE(p.panelHeight);
    EXPECT_TRUE(PillPlacement::isSide(Edge::left));
    EXPECT_TRUE(PillPlacement::isSide(Edge::right));
    EXPECT_FALSE(PillPlacement::isSide(Edge::bottom));
    // Raw names match by exact case, so "Left" is refused, and an edge outside the enum such as
    // "top" gives no value.
    EXPECT_EQ(fromRaw<Edge>("bottom"), Edge::bottom);
    EXPECT_FALSE(fromRaw<Edge>("Left"));
    EXPECT_FALSE(fromRaw<Edge>("top"));
}

TEST(PillPlacement, Encode) {
    PillPlacement without{Edge::left, 0.5, std::nullopt}, with{Edge::bottom, 0.25, 420.0};
    EXPECT_EQ(*without.encode(), Json({{"edge", "left"}, {"along", 0.5}}));
    EXPECT_EQ(*with.encode(), Json({{"edge", "bottom"}, {"along", 0.25}, {"panelHeight", 420.0}}));
    // JSON has no NaN or infinity, so one non-finite number makes the whole encode fail. The extra
    // parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_FALSE((PillPlacement{Edge::left, NAN, std::nullopt}.encode()));
    EXPECT_FALSE((PillPlacement{Edge::left, 0.1, INFINITY}.encode()));
}

// A null or absent along falls back to topFraction, but a present along wins: 0.2 beats 0.9. A
// wrong type in a field that is read refuses the whole object. Numbers aren't clamped, so 2 and -1
// come back unchanged.
TEST(PillPlacement, DecodeFallbacks) {
    struct Case {
        const char* json;
        std::optional<PillPlacement> expected;
    };
    const Case cases[] = {
        {R"({"edge":"left","along":0.5})", PillPlacement{Edge::left, 0.5, std::nullopt}},
        {R"({"edge":"right","along":2,"panelHeight":300})", PillPlacement{Edge::right, 2, 300.0}},
        {R"({"edge":"left","topFraction":0.5})", PillPlacement{Edge::left, 0.5, std::nullopt}},
        {R"({"edge":"left","along":null,"topFraction":0.4})", PillPlacement{Edge::left, 0.4, std::nullopt}},
        {R"({"edge":"left","along":0.2,"topFraction":0.9})", PillPlacement{Edge::left, 0.2, std::nullopt}},
        {R"({"edge":"bottom","along":-1,"panelHeight":null,"other":true})",
         PillPlacement{Edge::bottom, -1, std::nullopt}},
        {R"({"edge":"top","along":0.5})", std::nullopt},
        {R"({"edge":"LEFT","along":0.5})", std::nullopt},
        {R"({"along":0.5})", std::nullopt},
        {R"({"edge":1,"along":0.5})", std::nullopt},
        {R"({"edge":"left"})", std::nullopt},
        {R"({"edge":"left","along":"0.5"})", std::nullopt},
        {R"({"edge":"left","along":true})", std::nullopt},
        {R"({"edge":"left","topFraction":"x"})", std::nullopt},
        {R"({"edge":"left","along":0.5,"panelHeight":"tall"})", std::nullopt},
        {R"(["left",0.5])", std::nullopt},
        {R"("left")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto json = parseJson(c.json);
        ASSERT_TRUE(json) << c.json;
        EXPECT_EQ(PillPlacement::decode(*json), c.expected) << c.json;
    }
}

TEST(PillPlacement, RoundTripsThroughTheDefaultsStore) {
    test::TempDir folder;
    const auto dir = folder / "defaults"; // made by the first store
    UserDefaults defaults(dir / "defaults.json");
    EXPECT_EQ(PillPlacement::load(defaults), PillPlacement::defaultPlacement());

    PillPlacement p{Edge::bottom, 0.75, 333.0};
    p.store(defaults);
    // A second UserDefaults on the same path has to read the file, which proves the value reached
    // the disk.
    EXPECT_EQ(PillPlacement::load(UserDefaults(dir / "defaults.json")), p);
    EXPECT_EQ(*defaults.value("ZeltoMeetingPillPlacement"),
              Json({{"edge", "bottom"}, {"along", 0.75}, {"panelHeight", 333.0}}));

    PillPlacement{Edge::left, NAN, std::nullopt}.store(defaults);  // cannot encode: nothing written
    EXPECT_EQ(PillPlacement::load(defaults), p);

    // Valid JSON with an unknown edge is stored as it is; only loading rejects it.
    defaults.set("ZeltoMeetingPillPlacement", Json({{"edge", "middle"}}));
    EXPECT_EQ(PillPlacement::load(defaults), PillPlacement::defaultPlacement());
}

} // namespace
} // namespace zelto
