// The simulated platform on virtual time, as the controller and host tests
// drive it: the default copy and a data folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "controller/meeting_notes_controller.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_world.h"
#include "runtime/sim_runtime.h"
#include "support/user_defaults.h"
#include "ui/model/copy.h"

namespace zelto::test {

class SimPlatformTest : public ::testing::Test {
public:
    void SetUp() override {
        Copy::use({});
        SimOptions options;
        options.virtualClock = true;
        std::string error;
        sim = makeSimPlatform(options, &error);
        ASSERT_TRUE(sim) << error;
        rt = sim->simRuntime;
    }
    void TearDown() override { Copy::use({}); }
    // Runs `fn` on the main queue, and everything it leads to.
    void onMain(std::function<void()> fn) {
        rt->main().post(std::move(fn));
        rt->runUntilIdle();
    }

    TempDir folder;
    // Not made yet, as before the helper's first start.
    const std::filesystem::path dir = folder / "data";
    std::unique_ptr<SimPlatform> sim;
    SimRuntime* rt = nullptr;
};

// A recording in place of the capture that records nothing; it keeps its
// callbacks and the meeting audio it was asked for.
class QuietRecording final : public MeetingRecording {
public:
    explicit QuietRecording(Request r) : request(std::move(r)) {}
    const Meeting& meeting() const override { return request.meeting; }
    const std::filesystem::path& directory() const override { return request.directory; }
    void start(Callbacks c) override { callbacks = std::move(c); }
    void setLive(bool) override {}
    void setPaused(bool) override {}
    void setMeetingAudio(MeetingAudio a) override { audio.push_back(a); }
    void switchMicrophone(const std::optional<MicrophoneSelection>&) override {}
    void recordHealth(const CaptureHealth&) override {}
    std::optional<std::string> commitDiscard() override { return std::nullopt; }
    void waitForAudioService(bool) override {}
    void holdAudio(bool) override {}
    void finish(MeetingEndReason, bool, std::optional<double>, std::function<void(const MeetingManifest&)>) override {}

    Request request;
    Callbacks callbacks;
    std::vector<MeetingAudio> audio;
};

// With the meeting controller the test makes on that platform.
class SimControllerTest : public SimPlatformTest {
public:
    void TearDown() override {
        controller.reset();
        if (rt) rt->runUntilIdle(); // what the controller left queued
        SimPlatformTest::TearDown();
    }
    MeetingNotesController::Configuration configuration() const {
        MeetingNotesController::Configuration c(dir);
        c.defaults = std::make_shared<UserDefaults>(dir / "defaults.json");
        return c;
    }
    void makeController(MeetingNotesController::Configuration c, MeetingNotesController::Seams seams) {
        controller = std::make_unique<MeetingNotesController>(std::move(c), sim->platform, std::move(seams));
    }

    std::unique_ptr<MeetingNotesController> controller;
};

} // namespace zelto::test
