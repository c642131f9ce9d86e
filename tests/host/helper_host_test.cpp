#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/sim_platform_test.h"
#include "host/helper_host.h"
#include "records/manifest_store.h"
#include "support/file_faults.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

class HostTest : public test::SimPlatformTest {
protected:
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir / "defaults.json");
    HelperHost::Settings settings() const { return {dir, defaults, {.waitsSleep = false}}; }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SimPlatformTest::SetUp());
        host = std::make_shared<HelperHost>(
            sim->platform, settings(), [this](const HelperEvent& e) { lines.push_back(e.line()); },
            [this](int status) {
                exits.push_back(status);
                if (atExit) atExit();
            });
        onMain([this] { host->start(); });
    }
    void handle(const std::string& line) {
        auto command = HelperCommand::parse(line);
        ASSERT_TRUE(command) << line;
        onMain([this, c = *command] { host->handle(c); });
    }
    // A meeting on disk as an earlier run left it.
    void leave(const std::string& id, MeetingManifest::Status status) {
        MeetingManifest m;
        m.meetingID = id;
        m.status = status;
        m.startedAt = rt->now().wall - 60;
        fs::create_directories(host->root() / id);
        ManifestStore::write(m, host->root() / id);
    }
    void finish(const std::string& id) {
        MeetingManifest m;
        m.meetingID = id;
        fs::create_directories(host->root() / id);
        host->controller().onMeetingFinished(m, host->root() / id);
    }

    // The meetings on disk by id, with the status of each.
    std::map<std::string, std::string> statuses() const {
        std::map<std::string, std::string> out;
        for (auto& entry : fs::directory_iterator(dir / "Meetings"))
            out[entry.path().filename()] = rawValue(ManifestStore::read(entry.path()).status);
        return out;
    }

    std::shared_ptr<HelperHost> host;
    std::vector<std::string> lines;
    std::vector<int> exits;
    std::function<void()> atExit; // as the process would exit
};

TEST_F(HostTest, StartCreatesTheMeetingRootAndEndsWithReady) {
    EXPECT_TRUE(fs::is_directory(dir / "Meetings"));
    EXPECT_EQ(host->root(), dir / "Meetings");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(R"("type":"ready")"), std::string::npos);
    // Meetings wait for the parent: disabled until it enables them.
    EXPECT_FALSE(host->controller().configuration().meetingsEnabled);
    EXPECT_EQ(host->controller().configuration().appSettingsWait, 3.0);
    EXPECT_TRUE(host->controller().configuration().holdForMicrophonePermission);
    EXPECT_EQ(host->controller().configuration().discardLedger.file(),
              dir / "MeetingHelper" / "discarded-meetings");
}

TEST_F(HostTest, DoneRemovesOnlyMeetingsHandedOffInThisRun) {
    fs::create_directories(host->root() / "Other");
    finish("M1");
    rt->runUntilIdle();
    handle(R"({"type":"done","meetingId":"Other"})");
    EXPECT_TRUE(fs::exists(host->root() / "Other"));
    handle(R"({"type":"done","meetingId":"M1"})");
    EXPECT_FALSE(fs::exists(host->root() / "M1"));
    handle(R"({"type":"done","meetingId":"M1"})"); // again: nothing left, nothing breaks
    EXPECT_TRUE(fs::exists(host->root() / "Other"));
}

TEST_F(HostTest, AMeetingLeftRecordingIsReportedAtTheNextStart) {
    leave("R1", MeetingManifest::Status::capturing);

    // The next start: the first host has gone, and its hold on the folder with it.
    const fs::path root = host->root();
    host.reset();
    auto next = std::make_shared<HelperHost>(
        sim->platform, settings(), [](const HelperEvent&) {}, [](int) {});
    rt->main().post([next] { next->start(); });
    rt->runUntilIdle();
    EXPECT_EQ(ManifestStore::read(root / "R1").status, MeetingManifest::Status::interrupted);
    // Reported, so the parent may confirm it.
    rt->main().post([next] { next->handle(*HelperCommand::parse(R"({"type":"done","meetingId":"R1"})")); });
    rt->runUntilIdle();
    EXPECT_FALSE(fs::exists(root / "R1"));
}

TEST_F(HostTest, AReplacedHandoffDoesNotRemoveItsSuccessor) {
    finish("M1");
    finish("M1"); // the first task is cancelled and replaced
    EXPECT_EQ(host->runningHandoffs(), 1u);
    rt->runUntilIdle();
    EXPECT_EQ(host->runningHandoffs(), 0u);
}

TEST_F(HostTest, MeetingsFoundAtStartAreHandedOffAfterReady) {
    leave("F1", MeetingManifest::Status::complete);
    leave("R1", MeetingManifest::Status::capturing);
    std::vector<std::string> out;
    // The next start: the first host has gone, and its hold on the folder with it.
    const fs::path root = host->root();
    host.reset();
    auto next = std::make_shared<HelperHost>(
        sim->platform, settings(), [&](const HelperEvent& e) { out.push_back(e.line()); }, [](int) {});
    rt->main().post([next] { next->start(); });
    rt->runUntilIdle();
    std::vector<std::string> kinds;
    for (auto& line : out) {
        auto json = parseJson(line);
        std::string kind = (*json)["type"];
        if (kind == "meeting") kind += ":" + (*json)["meetingId"].get<std::string>() + ":" + (*json)["status"].get<std::string>();
        if (kind != "inputs") kinds.push_back(kind);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"ready", "meeting:R1:interrupted", "meeting:F1:complete"}));
    // Both may now be confirmed.
    rt->main().post([next] { next->handle(*HelperCommand::parse(R"({"type":"done","meetingId":"F1"})")); });
    rt->runUntilIdle();
    EXPECT_FALSE(fs::exists(root / "F1"));
}

TEST_F(HostTest, AReplacementStartsOnlyOnceTheCancelledHandoffHasStopped) {
    // A meeting whose mix keeps failing: its hand-off waits to retry.
    MeetingManifest m;
    m.meetingID = "M1";
    m.status = MeetingManifest::Status::complete;
    MeetingManifest::Track track;
    track.file = "microphone.mp4";
    m.tracks.push_back(track);
    // Its folder cannot be read (it is not there yet): "failed".
    lines.clear();
    host->controller().onMeetingFinished(m, host->root() / "M1");
    rt->runUntilIdle();
    EXPECT_EQ(lines, (std::vector<std::string>{R"({"meetingId":"M1","reason":"failed","type":"meetingDeferred"})"}));
    // Reported again: the waiting task is cancelled, the new one runs at once
    // (the folder is there now, with no track: nothing to mix) and sends its
    // own deferral.
    fs::create_directories(host->root() / "M1");
    host->controller().onMeetingFinished(m, host->root() / "M1");
    rt->runUntilIdle();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], R"({"meetingId":"M1","reason":"unreadable","type":"meetingDeferred"})");
    EXPECT_EQ(host->runningHandoffs(), 0u);
    rt->advance(4000);
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(HostTest, ShutdownRunsOnceAndLaterMeetingsWaitForTheNextStart) {
    handle(R"({"type":"shutdown"})");
    EXPECT_EQ(exits, (std::vector<int>{0}));
    handle(R"({"type":"shutdown"})");
    rt->main().post([this] { host->shutdown(); });
    rt->runUntilIdle();
    EXPECT_EQ(exits.size(), 1u);
    finish("Late");
    EXPECT_EQ(host->runningHandoffs(), 0u); // stays on disk
    handle(R"({"type":"done","meetingId":"Late"})"); // still reported: commands are served
    EXPECT_FALSE(fs::exists(host->root() / "Late"));
}

// A meeting that cannot be recorded, the disk full or read-only as it
// starts: it ends at once with no record, and the parent hears why.
TEST_F(HostTest, AMeetingThatCannotBeRecordedTellsTheParentWhy) {
    const struct {
        int error;
        const char* why;
    } cases[] = {
        {ENOSPC, "has no space left"},
        {EDQUOT, "has no space left"},
        {EROFS, "is read-only"},
        {EACCES, "is read-only"},
        {EIO, "cannot be written (Input/output error)"},
    };
    handle(R"({"type":"meetings","enabled":true})");
    for (auto& c : cases) {
        SCOPED_TRACE(c.why);
        armFileWriteFault(FileWriteFault{c.error, 100, "manifest.json"});
        lines.clear();
        handle(R"({"type":"startManually"})");
        armFileWriteFault(std::nullopt);
        std::vector<std::string> kinds;
        for (auto& line : lines) {
            auto json = *parseJson(line);
            if (json["type"] == "error") {
                EXPECT_EQ(json["message"],
                          "the meeting could not be recorded: the data folder " + dir.string() + " " + c.why);
            }
            kinds.push_back(json["type"] == "status" && json["active"].is_null() ? "status:none" : json["type"]);
        }
        EXPECT_EQ(kinds, (std::vector<std::string>{"status", "error", "status:none"}));
        EXPECT_TRUE(fs::is_empty(host->root())) << "no record is left";
    }
}

// A start that comes during the shutdown is served as usual, and its
// meeting ends with the one that was running: the helper never exits with a
// meeting still recording, and the next start hands both over.
TEST_F(HostTest, AMeetingStartedDuringTheShutdownEndsBeforeTheExit) {
    handle(R"({"type":"meetings","enabled":true})");
    handle(R"({"type":"startManually"})");
    rt->advance(10);
    handle(R"({"type":"shutdown"})");
    handle(R"({"type":"startManually"})");
    std::map<std::string, std::string> atTheExit;
    atExit = [&] { atTheExit = statuses(); };
    for (int i = 0; i < 600 && exits.empty(); ++i) rt->advance(0.05);
    atExit = nullptr;
    ASSERT_EQ(exits, std::vector<int>{0});
    ASSERT_EQ(atTheExit.size(), 2u);
    for (auto& [id, status] : atTheExit) EXPECT_EQ(status, "complete") << id;

    host.reset();
    std::vector<std::string> out;
    auto next = std::make_shared<HelperHost>(
        sim->platform, settings(), [&](const HelperEvent& e) { out.push_back(e.line()); }, [](int) {});
    rt->main().post([next] { next->start(); });
    rt->runUntilIdle();
    std::map<std::string, std::string> handedOver;
    for (auto& line : out) {
        auto json = *parseJson(line);
        if (json["type"] == "meeting") handedOver[json["meetingId"]] = json["status"];
        EXPECT_NE(json["type"], "meetingDeferred") << line;
    }
    EXPECT_EQ(handedOver, atTheExit);
}

// A second host on the folder (told not to wait) asks to exit with the
// folder's status and does nothing more: no controller start, no `ready`,
// and the meeting the first one left recording stays as it is.
TEST_F(HostTest, AHostWhoseFolderIsInUseAsksToExitAndDoesNothingMore) {
    leave("R1", MeetingManifest::Status::capturing);
    auto s = settings();
    s.folderLockWait = 0;
    std::vector<std::string> out;
    std::vector<int> exited;
    auto second = std::make_shared<HelperHost>(
        sim->platform, s, [&](const HelperEvent& e) { out.push_back(e.line()); },
        [&](int status) { exited.push_back(status); });
    rt->main().post([second] { second->start(); });
    rt->runUntilIdle();
    EXPECT_EQ(exited, std::vector<int>{HelperHost::folderInUseStatus});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find(R"("type":"error")"), std::string::npos) << out[0];
    EXPECT_FALSE(second->holdsDataFolder());
    EXPECT_EQ(ManifestStore::read(host->root() / "R1").status, MeetingManifest::Status::capturing);
}

TEST_F(HostTest, StatusAndDiscardFailedUseTheWordTable) {
    lines.clear();
    auto& c = host->controller();
    c.onActiveMeetingChange(ActiveMeeting{"ID1", std::nullopt, 1741079107.9}, false);
    c.onDiscardFailed("disk error 28");
    handle(R"({"type":"words","strings":{"meeting":"Call","discard-failed":"Nope"}})");
    c.onActiveMeetingChange(ActiveMeeting{"ID1", std::nullopt, 1741079107.9}, true);
    c.onActiveMeetingChange(ActiveMeeting{"ID2", MeetingApp{"us.zoom.xos", "Zoom"}, 0}, false);
    c.onDiscardFailed("disk error 28");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"active":{"appName":"Meeting","meetingId":"ID1","paused":false,"startedAt":"2025-03-04T09:05:07Z"},"type":"status"})",
                         R"({"message":"Couldn't discard this meeting. Free up space and try again.","type":"discardFailed"})",
                         R"({"active":{"appName":"Call","meetingId":"ID1","paused":true,"startedAt":"2025-03-04T09:05:07Z"},"type":"status"})",
                         R"({"active":{"appName":"Zoom","meetingId":"ID2","paused":false,"startedAt":"1970-01-01T00:00:00Z"},"type":"status"})",
                         R"({"message":"Nope","type":"discardFailed"})",
                     }));
}

TEST_F(HostTest, ControllerCallbacksBecomeEvents) {
    lines.clear();
    auto& c = host->controller();
    c.onOpenZelto(std::nullopt);
    c.onOpenZelto(PanelTab::notes);
    c.onAsk("m", "r", "q?", {});
    c.onPermissionNeeded(std::nullopt);
    c.onPermissionNeeded(MeetingApp{"us.zoom.xos", "Zoom"});
    c.onHeldCallEnded(MeetingApp{"us.zoom.xos", "Zoom"});
    c.onLivePCM("m", LiveSource::system, 1.5, std::vector<uint8_t>{1, 2});
    c.onAppSettingChange("us.zoom.xos", MeetingAppSetting::never);
    c.onEndingClosed();
    c.onOpenSettings();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"type":"openZelto"})",
                         R"({"tab":"notes","type":"openZelto"})",
                         R"({"meetingId":"m","question":"q?","requestId":"r","type":"ask"})",
                         R"({"appName":null,"bundleId":null,"type":"permissionNeeded"})",
                         R"({"appName":"Zoom","bundleId":"us.zoom.xos","type":"permissionNeeded"})",
                         R"({"bundleId":"us.zoom.xos","type":"heldCallEnded"})",
                         R"({"data":"AQI=","meetingId":"m","source":"system","t":1.5,"type":"pcm"})",
                         R"({"bundleId":"us.zoom.xos","setting":"never","type":"appSetting"})",
                         R"({"type":"endingClosed"})",
                         R"({"type":"openSettings"})",
                     }));
}

// On a machine without Bluetooth LE every ring attempt ends blocked, "unsupported".
TEST_F(HostTest, RingCommandsWithoutBluetooth) {
    ASSERT_FALSE(sim->world->apply(Json{{"bluetooth", "unsupported"}}));
    rt->runUntilIdle();
    lines.clear();
    handle(R"({"type":"ring","action":"scan"})");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"({"complete":true,"devices":[],"type":"ringDevices"})");
    auto status = parseJson(lines[1]);
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["type"], "ringStatus");
    EXPECT_EQ((*status)["state"], "blocked");
    EXPECT_EQ((*status)["reason"], "unsupported");
    const std::string scanGeneration = (*status)["generation"];

    lines.clear();
    handle(R"({"type":"ring","action":"connect","deviceId":"5A6B7C8D-1E2F-4A3B-8C9D-0E1F2A3B4C5D"})");
    ASSERT_EQ(lines.size(), 2u);
    auto connecting = *parseJson(lines[0]);
    auto blocked = *parseJson(lines[1]);
    EXPECT_EQ(connecting["state"], "connecting");
    EXPECT_EQ(blocked["state"], "blocked");
    EXPECT_EQ(blocked["reason"], "unsupported");
    EXPECT_EQ(connecting["generation"], blocked["generation"]);
    EXPECT_NE(connecting["generation"], scanGeneration);

    // The closed link lets shutdown go on at once.
    lines.clear();
    handle(R"({"type":"shutdown"})");
    rt->runUntilIdle();
    EXPECT_EQ(exits, std::vector<int>{0});
}

} // namespace
} // namespace zelto
