// Panels on the simulated window server, on virtual time: one 1440 x 900
// screen (visible 0,0 1440 x 875).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/platform.h"
#include "platform/sim/sim_screens.h"
#include "platform/sim/sim_windows.h"
#include "platform/sim/sim_world.h"
#include "runtime/sim_runtime.h"
#include "support/json.h"

namespace zelto::test {

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform.runtime = &rt;
        installSimScreens(platform, *world);
        windows = installSimWindows(platform, *world, rt.main(), rt.clock());
    }
    // A control operation of the world; its fields, or its error as `error`.
    Json op(Json request) {
        auto r = world->runOperation(request["op"], request);
        if (r.error) return {{"error", *r.error}};
        return r.fields;
    }

    SimRuntime rt;
    Platform platform;
    std::shared_ptr<SimWorld> world = std::make_shared<SimWorld>();
    std::shared_ptr<PanelWindows> windows;
};

} // namespace zelto::test
