/*
 * Checks ActivityDiff::events, which takes an old and a new snapshot keyed by app id and is
 * expected to return the events that lead from one to the other. Ids only in the old snapshot
 * become stops, ids only in the new one become starts, and ids in both whose activities differ
 * become changes. Equal snapshots, including two empty ones, give nothing.
 */
#include <gtest/gtest.h>

#include "detection/activity_diff.h"

namespace zelto {
namespace {

// The id doubles as the app's name, so a test about names has to set app.name itself. twoWay is
// worked out here once, from input and output, and does not follow later edits.
AudioActivity act(const std::string& id, bool input, bool output, std::vector<std::string> uids = {}) {
    return {{id, id, MeetingApp::Kind::native}, std::move(uids), input, output, input && output};
}

TEST(ActivityDiff, NothingChangedGivesNoEvents) {
    EXPECT_TRUE(ActivityDiff::events({}, {}).empty());
    ActivitySnapshot s{{"us.zoom.xos", act("us.zoom.xos", true, true, {"mic"})}};
    EXPECT_TRUE(ActivityDiff::events(s, s).empty());
}

TEST(ActivityDiff, StopsFirstThenStartsAndChangesInKeyOrder) {
    auto a = act("us.zoom.xos", true, false);
    auto b = act("com.apple.FaceTime", true, true);
    auto c = act("com.tinyspeck.slackmacgap", false, true);
    auto a2 = a;
    // twoWay stays false, because act computed it while output was still false.
    a2.output = true;
    auto events = ActivityDiff::events({{"us.zoom.xos", a}, {"com.apple.FaceTime", b}},
                                       {{"us.zoom.xos", a2}, {"com.tinyspeck.slackmacgap", c}});
    EXPECT_EQ(events, (std::vector<DetectorEvent>{DetectorEvent::audioStopped(b.app),
                                                  DetectorEvent::audioStarted(c),
                                                  DetectorEvent::audioChanged(a2)}));
    // A stop comes first even when the started key sorts before it; upper case sorts first.
    auto z = act("zzz", true, true);
    auto upper = act("Zed", true, true);
    EXPECT_EQ(ActivityDiff::events({{"zzz", z}}, {{"aaa", act("aaa", true, true)}, {"Zed", upper}}),
              (std::vector<DetectorEvent>{DetectorEvent::audioStopped(z.app),
                                          DetectorEvent::audioStarted(upper),
                                          DetectorEvent::audioStarted(act("aaa", true, true))}));
}

TEST(ActivityDiff, AnyFieldChangeIsAChange) {
    auto base = act("us.zoom.xos", true, true, {"a", "b"});
    auto reordered = base;
    // The same two UIDs in another order count as a change: the list is compared as a sequence,
    // not as a set.
    reordered.deviceUIDs = {"b", "a"};
    auto renamed = base;
    renamed.app.name = "Zoom";
    auto browser = base;
    browser.app.kind = MeetingApp::Kind::browser;
    auto notTwoWay = base;
    notTwoWay.twoWay = false;
    for (auto& changed : {reordered, renamed, browser, notTwoWay})
        EXPECT_EQ(ActivityDiff::events({{"us.zoom.xos", base}}, {{"us.zoom.xos", changed}}),
                  std::vector<DetectorEvent>{DetectorEvent::audioChanged(changed)});
}

TEST(ActivityDiff, StoppedCarriesTheAppAsReportedLast) {
    auto old = act("us.zoom.xos", true, true);
    old.app.name = "zoom.us";
    auto events = ActivityDiff::events({{"us.zoom.xos", old}}, {});
    // An assertion rather than an expectation, so that events[0] is not read from an empty list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].app().name, "zoom.us");
}

} // namespace
} // namespace zelto
