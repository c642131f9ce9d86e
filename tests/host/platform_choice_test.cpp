// The platform the environment chooses, and what each choice builds.
#include <gtest/gtest.h>

#include "host/platform_choice.h"
#include "platform/sim/sim_world.h"

namespace zelto {
namespace {

TEST(PlatformChoice, ReadsTheEnvironment) {
    struct Case {
        std::vector<std::string> environment;
        bool simulated, virtualClock, desktopInput, x11Display;
        std::optional<std::string> scenario, control;
    } cases[] = {
        {{}, false, false, false, false, {}, {}},
        {{"HOME=/root", "ZELTO_MEETING_DATA=/tmp/x"}, false, false, false, false, {}, {}},
        {{"ZELTO_PLATFORM=sim"}, true, false, false, false, {}, {}},
        {{"ZELTO_PLATFORM=real"}, false, false, false, false, {}, {}},
        {{"ZELTO_SIM_CLOCK=real"}, true, false, false, false, {}, {}},
        {{"ZELTO_SIM_CLOCK=virtual"}, true, true, false, false, {}, {}},
        // Empty paths count as none, but still choose the simulated world.
        {{"ZELTO_SIM_SCENARIO=", "ZELTO_SIM_CONTROL="}, true, false, false, false, {}, {}},
        {{"ZELTO_SIM_SCENARIO=/s.json", "ZELTO_SIM_CONTROL=/c.sock"}, true, false, false, false, "/s.json", "/c.sock"},
        {{"XZELTO_SIM_CLOCK=real", "MY_ZELTO_PLATFORM=sim"}, false, false, false, false, {}, {}},
        {{"ZELTO_SIM_DESKTOP=x11", "ZELTO_DISPLAY_BACKEND=x11"}, true, false, true, true, {}, {}},
        {{"ZELTO_SIM_DESKTOP=x", "ZELTO_DISPLAY_BACKEND=x11x"}, true, false, false, false, {}, {}},
        // The first entry of a name counts, as getenv reads it.
        {{"ZELTO_SIM_CLOCK=virtual", "ZELTO_SIM_CLOCK=real"}, true, true, false, false, {}, {}},
    };
    for (auto& c : cases) {
        auto choice = PlatformChoice::fromEnvironment(c.environment);
        SCOPED_TRACE(testing::PrintToString(c.environment));
        EXPECT_EQ(choice.simulated, c.simulated);
        EXPECT_EQ(choice.virtualClock, c.virtualClock);
        EXPECT_EQ(choice.desktopInput, c.desktopInput);
        EXPECT_EQ(choice.x11Display, c.x11Display);
        EXPECT_EQ(choice.scenarioPath, c.scenario);
        EXPECT_EQ(choice.controlPath, c.control);
    }
}

// The real process builds nothing of the simulator: no world (the world is
// where every simulated service registers), and every service its own.
TEST(PlatformChoice, TheRealPlatformBuildsNoSimulatedWorld) {
    ASSERT_EQ(SimWorld::live(), 0);
    {
        std::string error;
        auto sim = buildPlatform(PlatformChoice::fromEnvironment({"ZELTO_PLATFORM=sim"}), &error);
        ASSERT_TRUE(sim) << error;
        EXPECT_EQ(SimWorld::live(), 1) << "the count sees a simulated world";
    }
    EXPECT_EQ(SimWorld::live(), 0);

    std::string error;
    auto real = buildPlatform(PlatformChoice::fromEnvironment({}), &error);
    ASSERT_TRUE(real) << error;
    EXPECT_EQ(SimWorld::live(), 0);
    const Platform& p = real->platform();
    EXPECT_TRUE(p.runtime && p.permissions && p.location && p.power && p.audioHardware && p.audioIO &&
                p.appRegistry && p.screens && p.windows && p.keyEvents && p.keyboardLayouts &&
                p.accessibility && p.pasteboard && p.workspace && p.bluetooth && p.sound);
}

} // namespace
} // namespace zelto
