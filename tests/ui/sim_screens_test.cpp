/*
 * Feeds JSON to a simulated world and checks the screens and call-window frames that come out of
 * it. The fixture installs the simulated screens into a platform and a world that share the test's
 * lifetime; world.apply then takes a value, or returns an error text and leaves things as they
 * were, and the tests read the outcome through platform.screens. The last test calls the free
 * functions directly, with no world behind them.
 */
#include "platform/sim/sim_screens.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/screens.h"
#include "platform/sim/sim_world.h"
#include "ui/model/panel_layout.h"

namespace zelto {
namespace {

class SimScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        installSimScreens(platform, world);
        // The window test names its apps in the same JSON, so the world needs an "apps" section.
        // This one stores the value as given and returns nullopt, which means no error.
        world.addSection(
            "apps", [this] { return apps; },
            [this](const Json& value) -> std::optional<std::string> {
                apps = value;
                return std::nullopt;
            });
    }
    const ScreenService& screens() const { return *platform.screens; }

    Platform platform;
    SimWorld world;
    Json apps = Json::array();
};

TEST_F(SimScreensTest, DefaultWorldHasOneScreen) {
    auto list = screens().screens();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].isMain);
    EXPECT_EQ(list[0].visible, (Rect{0, 0, 1440, 875}));
    EXPECT_EQ(list[0].frame, (Rect{0, 0, 1440, 900}));
    EXPECT_EQ(currentScreens(screens()), list);
}

TEST_F(SimScreensTest, ScreensAreSettable) {
    auto error = world.apply(parseJson(R"({"screens":[
        {"uuid":"AAAA-1","number":1,"frame":{"x":0,"y":0,"width":1440,"height":900},
         "visible":{"x":0,"y":70,"width":1440,"height":805}},
        {"uuid":null,"number":7,"frame":{"x":1440,"y":0,"width":1920,"height":1080}}]})")
                                 .value());
    ASSERT_FALSE(error) << *error;
    auto list = screens().screens();
    ASSERT_EQ(list.size(), 2u);
    // The first entry listed is the main screen, and a "visible" rectangle that is given is kept
    // as it stands.
    EXPECT_EQ(list[0], (ScreenInfo{"AAAA-1", {0, 70, 1440, 805}, true, {0, 0, 1440, 900}}));
    // No UUID: the display number in decimal; the visible frame defaults to the frame.
    EXPECT_EQ(list[1], (ScreenInfo{"7", {1440, 0, 1920, 1080}, false, {1440, 0, 1920, 1080}}));
    // The dump still gives null: the number stands in for the UUID only in the service's list.
    EXPECT_EQ(world.dump()["screens"][1]["uuid"], Json());

    EXPECT_TRUE(world.apply(parseJson(R"({"screens":[{"uuid":"X"}]})").value()));
    EXPECT_TRUE(world.apply(parseJson(R"({"screens":{}})").value()));
    EXPECT_EQ(screens().screens().size(), 2u);  // a refused value changes nothing

    ASSERT_FALSE(world.apply(parseJson(R"({"screens":[]})").value()));
    EXPECT_TRUE(screens().screens().empty());
}

TEST_F(SimScreensTest, CallWindowIsTheLargestOrdinaryWindowOfTheApp) {
    // Pids 10 and 11 share the bundle id, so the windows of both compete. The 1000 x 800 window is
    // another app's, the 900 x 800 one is on layer 25 and the last has no bounds. A missing layer
    // counts as ordinary, so 400 x 300 stays in; it ties with 300 x 400 at 120000 and wins as the
    // earlier. Its y becomes 900 - 80 - 300 = 520.
    ASSERT_FALSE(world.apply(parseJson(R"({
        "apps":[{"pid":10,"bundleId":"us.zoom.xos"},{"pid":11,"bundleId":"us.zoom.xos"},
                {"pid":20,"bundleId":"com.other"}],
        "windows":[
          {"pid":10,"layer":0,"bounds":{"x":0,"y":0,"width":100,"height":100}},
          {"pid":20,"layer":0,"bounds":{"x":0,"y":0,"width":1000,"height":800}},
          {"pid":10,"layer":25,"bounds":{"x":0,"y":0,"width":900,"height":800}},
          {"pid":11,"bounds":{"x":100,"y":80,"width":400,"height":300}},
          {"pid":10,"layer":0,"bounds":{"x":600,"y":80,"width":300,"height":400}},
          {"pid":11,"layer":0}]})")
                                 .value()));
    // Top-left coordinates turned into screen coordinates with the first
    // screen's frame height (900).
    EXPECT_EQ(CallWindow::frame(screens(), "us.zoom.xos"), (Rect{100, 520, 400, 300}));
    EXPECT_FALSE(CallWindow::frame(screens(), "com.absent"));
    EXPECT_FALSE(CallWindow::frame(screens(), ""));
    // Without a first screen there is no height to turn the coordinates with, so no frame is
    // returned.
    ASSERT_FALSE(world.apply(parseJson(R"({"screens":[]})").value()));
    EXPECT_FALSE(CallWindow::frame(screens(), "us.zoom.xos"));
}

TEST(Screens, DisplayIDAndWindowChoice) {
    EXPECT_EQ(displayID(std::string("37D8832A-2D66-02CA-B9F7-8F30A301B230"), 5),
              "37D8832A-2D66-02CA-B9F7-8F30A301B230");
    EXPECT_EQ(displayID(std::nullopt, 69733632), "69733632");
    std::vector<WindowInfo> windows = {{1, 0, Rect{0, 0, 10, 10}}, {1, 0, std::nullopt}};
    // The y is 100 - 0 - 10 = 90; the window without bounds is passed over.
    EXPECT_EQ(largestOrdinaryWindow(windows, {1}, 100), (Rect{0, 90, 10, 10}));
    EXPECT_FALSE(largestOrdinaryWindow(windows, {2}, 100));
    EXPECT_FALSE(largestOrdinaryWindow({}, {1}, 100));
}

} // namespace
} // namespace zelto
