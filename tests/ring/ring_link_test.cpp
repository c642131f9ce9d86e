// The ring link against simulated rings, in process and on virtual time:
// the service, the link, the simulated adapter and the ring's firmware.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "platform/platform.h"
#include "platform/sim/sim_bluetooth.h"
#include "platform/sim/sim_world.h"
#include "protocol/helper_event.h"
#include "protocol/ring_command.h"
#include "ring/ring_ble_service.h"
#include "ring/ring_diagnostics.h"
#include "ring/sim/sim_ring.h"
#include "runtime/sim_runtime.h"
#include "support/files.h"
#include "support/user_defaults.h"

namespace zelto {
namespace {

constexpr const char* kRing = "6F1D2C3B-4A59-4867-9786-A5B4C3D2E1F0";
constexpr const char* kKey = "bind-key";

// Given fields are written after the defaults and so replace or extend them: ring({{"writeLimit",
// 124}}) keeps the id, name and key and adds the limit.
Json ring(Json fields = Json::object()) {
    Json r = {{"id", kRing}, {"name", "Zelto Ring"}, {"bindKey", "62696e642d6b6579"}};
    for (auto& [k, v] : fields.items()) r[k] = v;
    return r;
}

using Texts = std::vector<std::string>;

// Where the controller id goes: user defaults out of the real home, shared by
// every bench of the process.
const std::shared_ptr<UserDefaults>& ringDefaults() {
    // The directory is declared before the defaults that use it. Statics are destroyed in reverse
    // order, so the defaults go first.
    static const test::TempDir config;
    static const auto defaults = std::make_shared<UserDefaults>(config.path() / "defaults.json");
    return defaults;
}

// One service and one simulated ring on virtual time. handle() plays the parent that sends
// commands, act() plays the ring or its surroundings, and the events and diagnostics that come
// back are collected for the tests to read. Time moves when a test advances rt.
struct Bench {
    explicit Bench(Json ringFields = Json::object()) {
        // The sink is set before anything else is built, so lines written during construction are
        // collected too.
        setRingDiagnosticSink([this](const std::string& line) { diagnostics.push_back(line); });
        platform.runtime = &rt;
        installSimBluetooth(platform, world);
        installSimRings(platform, world);
        EXPECT_FALSE(world.apply(Json{{"rings", Json::array({ring(ringFields)})}}));
        // Each event is turned into its text line and parsed back, so the tests look at what the
        // parent would read and not at the HelperEvent object.
        service = std::make_unique<RingBLEService>(
            [this](const HelperEvent& e) { events.push_back(*parseJson(e.line())); }, platform, ringDefaults(),
            std::nullopt);
    }
    // The service goes first, while the runtime, the world and the vectors its callbacks write to
    // still exist. The sink is removed last because tasks that end during the 30 seconds may still
    // write diagnostics through this bench.
    ~Bench() {
        service.reset();
        rt.advance(30); // let every task of the link end
        setRingDiagnosticSink(nullptr);
    }
    // Commands go through RingCommand::fromJson like real ones, so a malformed command fails here.
    // A failed ASSERT leaves this helper but not the calling test. Work that waits for a timer is
    // not finished on return: a scan, for example, still needs rt.advance.
    void handle(Json command) {
        command["type"] = "ring";
        auto parsed = RingCommand::fromJson(command);
        ASSERT_TRUE(parsed) << dumpJson(command);
        service->handle(*parsed);
        rt.runUntilIdle();
    }
    // Runs an operation on the simulated ring itself, past the service. It works before a
    // connection too, which is how tests prepare faults and refusals that have to be in place when
    // ready() connects.
    void act(Json request) {
        request["id"] = kRing;
        auto result = world.runOperation("ring", request);
        ASSERT_FALSE(result.error) << *result.error;
        rt.runUntilIdle();
    }
    // Taken fresh from the world at each call. Index 0 is enough because the constructor puts a
    // single ring into the world.
    Json state() { return world.dump()["rings"][0]; }
    // The requests the ring has received so far, oldest first, as hexadecimal text. Opcode 0x0F
    // with control action 13 reads "0f/0d"; a gesture map request shows its opcode alone, "12".
    Texts requests() { return state()["requests"].get<Texts>(); }
    // Requests sent since the mark.
    Texts since(size_t mark) {
        // The mark is an earlier requests().size(). It is capped at the present size, so a mark
        // beyond the end gives an empty list and not an iterator past the end.
        Texts all = requests();
        return Texts(all.begin() + ptrdiff_t(std::min(mark, all.size())), all.end());
    }
    // Copies the events of one type in order of arrival and removes nothing, so a second call
    // returns the same events again. A test that wants only later ones clears events first.
    std::vector<Json> take(const std::string& type) {
        std::vector<Json> out;
        for (auto& e : events)
            if (e["type"] == type) out.push_back(e);
        return out;
    }
    // Each status becomes "state" or "state:reason", for example "ready" or "blocked:unsupported",
    // so a whole sequence can be compared in one line.
    Texts statuses() {
        Texts out;
        for (auto& e : take("ringStatus"))
            out.push_back(e["state"].get<std::string>() + (e.contains("reason") ? ":" + e["reason"].get<std::string>() : ""));
        return out;
    }
    // Connects and authenticates; the link's generation.
    std::string ready() {
        // Answers the key request only if the link made one, so the same helper serves rings
        // without authentication. It does not check the outcome, because several tests expect the
        // link to end up blocked or disconnected. The generation it returns has to go into later
        // commands such as gestures, standby and start.
        handle({{"action", "connect"}, {"deviceId", kRing}});
        rt.advance(0.1);
        auto asked = take("ringAuthRequired");
        std::string g = service->generation();
        if (!asked.empty()) handle({{"action", "auth"}, {"generation", g}, {"bindKey", kKey}});
        rt.advance(0.1);
        return g;
    }
    // Gives the first capture among the collected events, or an empty text if there is none. After
    // a second capture it would still return the first one's id unless events was cleared in
    // between.
    std::string captureID() {
        auto c = take("ringCapture");
        return c.empty() ? "" : c.front()["captureId"].get<std::string>();
    }
    // Looks for the text anywhere within a line, so the tag in front may be left out.
    bool logged(const std::string& text) {
        for (auto& d : diagnostics)
            if (d.find(text) != std::string::npos) return true;
        return false;
    }

    SimRuntime rt;
    Platform platform;
    SimWorld world;
    std::unique_ptr<RingBLEService> service;
    std::vector<Json> events;
    Texts diagnostics;
};

// The two limits lie on either side of the boundary: with 124 the link blocks the ring as
// unsupported, with 125 it becomes ready.
TEST(RingLink, TheWriteLimitDecidesWhetherTheRingIsUsable) {
    for (auto [limit, expected] : {std::pair{124, "blocked:unsupported"}, std::pair{125, "ready"}}) {
        Bench b(Json{{"writeLimit", limit}});
        b.ready();
        EXPECT_EQ(b.statuses().back(), expected) << limit;
    }
}

TEST(RingLink, FindingTheRing) {
    {
        Bench b(Json{{"known", true}}); // known to the central: opened without a scan
        b.ready();
        EXPECT_TRUE(b.take("ringDevices").empty());
        EXPECT_EQ(b.statuses().back(), "ready");
        auto info = b.take("ringInfo");
        // The battery level and the firmware version arrive as two separate events, the battery
        // first.
        ASSERT_EQ(info.size(), 2u);
        EXPECT_EQ(info[0]["battery"], 87);
        EXPECT_EQ(info[1]["firmware"], "1.4.2");
    }
    {
        Bench b; // a ring that is not in range
        b.handle({{"action", "connect"}, {"deviceId", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}});
        b.rt.advance(3.9);
        EXPECT_EQ(b.statuses(), (Texts{"connecting"}));
        // The search gives up after about four seconds: at 3.9 s the link is still connecting, at
        // 4.1 s it has reported not_found and a completed device list.
        b.rt.advance(0.2);
        EXPECT_EQ(b.statuses(), (Texts{"connecting", "disconnected:not_found"}));
        EXPECT_TRUE(b.take("ringDevices").back()["complete"].get<bool>());
    }
    {
        Bench b; // not allowed to use Bluetooth
        ASSERT_FALSE(b.world.apply(Json{{"bluetooth", "unauthorized"}}));
        b.handle({{"action", "scan"}});
        // A scan that is not permitted still gets a completed, empty list, besides the blocked
        // status that carries the reason.
        EXPECT_EQ(b.take("ringDevices").at(0), (Json{{"type", "ringDevices"}, {"complete", true}, {"devices", Json::array()}}));
        EXPECT_EQ(b.statuses(), (Texts{"blocked:permission_denied"}));
    }
    {
        Bench b; // nothing held yet: a disconnect closes at once, without a request
        b.handle({{"action", "connect"}, {"deviceId", kRing}});
        b.rt.advance(0.1);
        b.handle({{"action", "disconnect"}});
        EXPECT_EQ(b.statuses().back(), "disconnected:manual");
        EXPECT_TRUE(b.requests().empty());
    }
}

// No key is asked for, so ready() sends no auth command and the status goes from connecting
// straight to preparing.
TEST(RingLink, ARingWithoutAuthenticationIsUsedAtOnce) {
    Bench b(Json{{"auth", false}});
    b.ready();
    EXPECT_TRUE(b.take("ringAuthRequired").empty());
    EXPECT_EQ(b.statuses(), (Texts{"connecting", "preparing", "ready"}));
}

// Missing capabilities do not keep the link from becoming ready. The gesture state is reported as
// unsupported without being asked for, a map sent anyway gets the same answer, and a press record
// from the ring produces no event.
TEST(RingLink, CapabilitiesWithoutGesturesOrPresses) {
    Bench b(Json{{"capabilities", 0x7800}});
    b.ready();
    EXPECT_EQ(b.statuses().back(), "ready");
    EXPECT_EQ(b.take("ringGestureConfig").at(0)["state"], "unsupported");
    b.handle({{"action", "gestures"}, {"generation", b.service->generation()}, {"map", {3, 3, 3, 3}}});
    EXPECT_EQ(b.take("ringGestureConfig").back()["state"], "unsupported");
    b.act({{"action", "press"}, {"pressId", 5}, {"phase", 1}, {"sequence", 1}});
    EXPECT_TRUE(b.take("ringPress").empty());
}

// The ring goes silent right after ready. The link closes between 2.7 and 3.0 seconds later, which
// fits a first tick about one second after ready and two seconds of waiting for the answer.
TEST(RingLink, ARequestTimesOutAfterTwoSecondsWhenIdle) {
    Bench b;
    b.ready();
    b.act({{"action", "silence"}, {"on", true}});
    b.rt.advance(2.7); // the first tick waits for its renewal
    EXPECT_EQ(b.statuses().back(), "ready");
    b.rt.advance(0.3);
    EXPECT_EQ(b.statuses().back(), "disconnected:timeout");
}

// With a capture running, a missed heartbeat is logged and counted where an idle link would close.
// The capture is accepted as "d" first, so that its end can be traced to the dictation.
TEST(RingLink, DuringACaptureFourHeartbeatTimeoutsAreTolerated) {
    Bench b;
    b.ready();
    b.act({{"action", "capture"}, {"seconds", 60.0}});
    b.handle({{"action", "accept"}, {"captureId", b.captureID()}, {"id", "d"}});
    b.act({{"action", "silence"}, {"on", true}});
    b.rt.advance(6.5); // one tick's renewal timed out after 5 s
    EXPECT_TRUE(b.logged("[ring.control] transient_heartbeat_timeout missed=1"));
    EXPECT_EQ(b.statuses().back(), "ready");
    // A round is a tick and a wait of 5 s, about 6 s together. Five rounds take some 30 s and fit
    // into the 31.5 s passed by now: four are tolerated, the fifth closes the link.
    b.rt.advance(25);
    EXPECT_TRUE(b.logged("transient_heartbeat_timeout missed=4"));
    EXPECT_EQ(b.statuses().back(), "disconnected:timeout");
    // The capture ends exactly once, with the reason of the link and the id given in accept.
    auto ended = b.take("ringEnded");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["error"], "timeout");
    EXPECT_EQ(ended[0]["id"], "d");
}

TEST(RingLink, PressesOfOnePressThenANewOne) {
    Bench b;
    b.ready();
    b.rt.advance(1.5);
    // Phase 3 needs a detail other than 0 to be a valid record, so the helper fills in 1 for it.
    auto press = [&](int id, int phase, int sequence) {
        b.act({{"action", "press"}, {"pressId", id}, {"phase", phase}, {"detail", phase == 3 ? 1 : 0}, {"sequence", sequence}});
    };
    press(5, 1, 1);
    press(5, 1, 2);
    press(5, 1, 2); // the same sequence again
    press(5, 3, 3);
    press(5, 1, 4); // the press has ended
    press(6, 1, 1);
    // Six records go in and four events come out: the repeated sequence 2 and the record after
    // phase 3 are dropped. Id 6 may start at sequence 1 again, since sequences count within one
    // press.
    Texts seen;
    for (auto& e : b.take("ringPress"))
        seen.push_back(e["pressId"].get<std::string>() + "/" + std::to_string(e["phase"].get<int>()) + "/" +
                       std::to_string(e["sequence"].get<int>()));
    EXPECT_EQ(seen, (Texts{"5/1/1", "5/1/2", "5/3/3", "6/1/1"}));
}

TEST(RingLink, AudioBeforeItsAnnouncementIsHeldThenReplayed) {
    // Within the first second after ready the link still holds the record the
    // ring gave before standby; after a heartbeat, the one it gives now. A
    // capture the ring starts fits both, and so does the next one.
    for (double wait : {0.0, 0.5, 1.5}) {
        SCOPED_TRACE(wait);
        Bench b;
        b.ready();
        b.rt.advance(wait);
        for (int n = 1; n <= 2; ++n) {
            // Without this, captureID() would find the first round's capture again in the second
            // round, and the status check below would see the statuses of connecting.
            b.events.clear();
            // The ring sends two audio packets before it announces the capture. The link has to
            // keep them until the announcement and then put them into the stream, which ends as
            // verified.
            b.act({{"action", "capture"}, {"seconds", 0.5}, {"early", 2}});
            std::string capture = b.captureID();
            ASSERT_FALSE(capture.empty()) << n;
            b.handle({{"action", "accept"}, {"captureId", capture}, {"id", "d" + std::to_string(n)}});
            b.rt.advance(2);
            auto ended = b.take("ringEnded");
            ASSERT_EQ(ended.size(), 1u) << n;
            EXPECT_EQ(ended[0]["integrity"], "verified") << n;
            EXPECT_TRUE(b.statuses().empty()) << n; // still ready
        }
    }
}

// Both bounds apply at once, and going over either blocks the link with authorization_expired
// before a capture is announced.
TEST(RingLink, TheEarlyBufferHoldsThirtyTwoPacketsAndTwoKilobytes) {
    struct Case {
        int early;
        int packetBytes;
        bool taken;
    };
    // Each refused case breaks one bound only. 33 packets of 60 bytes are 1980 bytes, within 2048,
    // so the count decides; 2 packets of 1025 are 2050 bytes, so the size decides. 32 packets of
    // 60 and 2 of 1024 just fit.
    const Case cases[] = {
        {32, 60, true}, {33, 60, false}, {1, 2048, true}, {1, 2049, false}, {2, 1024, true}, {2, 1025, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.early) + " x " + std::to_string(c.packetBytes));
        Bench b;
        b.ready();
        b.rt.advance(1.5);
        b.act({{"action", "capture"}, {"seconds", 2.0}, {"packetBytes", c.packetBytes}, {"early", c.early}});
        b.rt.advance(0.1);
        EXPECT_EQ(b.statuses().back(), c.taken ? "ready" : "blocked:authorization_expired");
        EXPECT_EQ(b.take("ringCapture").empty(), !c.taken);
    }
}

TEST(RingLink, AnOlderStateRecordIsDroppedAlsoAcrossTheWrapOfItsSequence) {
    // Records pushed during a capture: (event sequence, whether it names another
    // epoch, which ends the capture if the record is taken).
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, bool>> records;
        bool ended;
    };
    // The results fit a 32-bit difference that wraps: 0 - 0xFFFFFFFF is 1, so 0 is newer, while
    // 999 - 1000 is 0xFFFFFFFF, so 999 is older. The step over 0x80000000 keeps each jump within
    // half the range; a direct jump from a small sequence to 0xFFFFFFFF would count as a step
    // back.
    const Case cases[] = {
        {"one less is older", {{1000, false}, {999, true}}, false},
        {"the same is taken again", {{1000, false}, {1000, true}}, true},
        {"0 is newer than 0xFFFFFFFF", {{0x80000000, false}, {0xFFFFFFFF, false}, {0, true}}, true},
        {"0xFFFFFFFF is older than 0", {{0x80000000, false}, {0xFFFFFFFF, false}, {0, false}, {0xFFFFFFFF, true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.ready();
        b.act({{"action", "capture"}, {"seconds", 60.0}});
        b.handle({{"action", "accept"}, {"captureId", b.captureID()}, {"id", "d"}});
        for (auto [sequence, foreign] : c.records) {
            Json push = {{"action", "snapshot"}, {"eventSequence", sequence}};
            if (foreign) push["epoch"] = 0xE0E0;
            b.act(push);
        }
        auto ended = b.take("ringEnded");
        // Records without a foreign epoch leave the capture running, so an end can come only from
        // the last record of cases two and three.
        ASSERT_EQ(ended.size(), c.ended ? 1u : 0u);
        if (c.ended) {
            EXPECT_EQ(ended[0]["error"], "ownership_changed");
        }
    }
}

TEST(RingLink, OnlyABatteryLevelOfOneByteUpToAHundredIsReported) {
    Bench b;
    b.ready();
    // Connecting reports a battery level of its own, which would otherwise stand first in the list
    // compared below.
    b.events.clear();
    for (Json bytes : {Json::array({100}), Json::array({101}), Json::array({50, 0}), Json::array(), Json::array({0})})
        b.act({{"action", "notify"}, {"characteristic", "battery"}, {"bytes", bytes}});
    // 40 would be a valid level; the error flag alone keeps it from being reported.
    b.act({{"action", "notify"}, {"characteristic", "battery"}, {"bytes", {40}}, {"error", true}});
    std::vector<int> levels;
    for (auto& e : b.take("ringInfo")) levels.push_back(e["battery"]);
    EXPECT_EQ(levels, (std::vector<int>{100, 0}));
    EXPECT_TRUE(b.statuses().empty()); // a faulty battery value never closes the link
}

TEST(RingLink, BluetoothFaultsCloseWithTheirReason) {
    struct Case {
        const char* what;
        Json fault;
        // Set before connecting, or once the ring is ready.
        bool beforeConnecting;
        const char* expected;
    };
    // Faults of the battery characteristic leave the link ready, whether the subscription fails or
    // a notification has no value. The same kinds of fault on auth, tx or audio close it.
    const Case cases[] = {
        {"service discovery", {{"action", "discoveryFails"}, {"step", "services"}}, true, "disconnected:discovery_failed"},
        {"characteristic discovery", {{"action", "discoveryFails"}, {"step", "characteristics"}}, true,
         "disconnected:discovery_failed"},
        {"subscribing to auth", {{"action", "subscriptionFails"}, {"characteristic", "auth"}}, true,
         "disconnected:subscription_failed"},
        {"subscribing to tx", {{"action", "subscriptionFails"}, {"characteristic", "tx"}}, true,
         "disconnected:subscription_failed"},
        {"subscribing to battery", {{"action", "subscriptionFails"}, {"characteristic", "battery"}}, true, "ready"},
        {"a write", {{"action", "writeFails"}}, false, "disconnected:write_failed"},
        {"a tx notification with an error", {{"action", "notify"}, {"characteristic", "tx"}, {"error", true}}, false,
         "disconnected:notification_failed"},
        {"an audio notification without a value", {{"action", "notify"}, {"characteristic", "audio"}}, false,
         "disconnected:notification_failed"},
        {"a battery notification without a value", {{"action", "notify"}, {"characteristic", "battery"}}, false,
         "ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        if (c.beforeConnecting) b.act(c.fault);
        b.ready();
        // A fault meant for a ready link is set only after ready is confirmed, so a failure to
        // connect cannot pass for the expected disconnect.
        if (!c.beforeConnecting) {
            ASSERT_EQ(b.statuses().back(), "ready");
            b.act(c.fault);
            b.rt.advance(1.5); // the heartbeat writes
        }
        EXPECT_EQ(b.statuses().back(), c.expected);
    }
}

// Stopping ends the parent's interest, not the ring's stream. The link still receives all five
// seconds and finishes the exchange with the ring, but the parent gets no audio, no capture and no
// end event.
TEST(RingLink, StoppedBeforeAcceptIsCheckedAndAcknowledgedButNeverDelivered) {
    Bench b;
    b.ready();
    b.act({{"action", "capture"}, {"seconds", 5.0}});
    std::string capture = b.captureID();
    size_t mark = b.requests().size();
    b.handle({{"action", "stop"}, {"captureId", capture}});
    b.handle({{"action", "accept"}, {"captureId", capture}, {"id", "late"}}); // ignored now
    b.rt.advance(8);
    EXPECT_TRUE(b.take("dictationAudio").empty());
    EXPECT_TRUE(b.take("dictationCapture").empty());
    EXPECT_TRUE(b.take("ringEnded").empty());
    // Both requests have to appear after the stop; other requests may lie between them. With them
    // done, the ring's state shows no receipt waiting.
    Texts sent = b.since(mark);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "0f/0c"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "0f/0e"), sent.end());
    EXPECT_FALSE(b.state()["receipt"].get<bool>());
    EXPECT_EQ(b.statuses().back(), "ready");
}

// The ring closes its stream with end state 7. The accepted capture is reported as failed with
// device_incomplete, while the link stays ready for the next one.
TEST(RingLink, AnIncompleteStreamFailsOnlyTheCapture) {
    Bench b;
    b.ready();
    b.act({{"action", "capture"}, {"seconds", 0.3}, {"endState", 7}});
    b.handle({{"action", "accept"}, {"captureId", b.captureID()}, {"id", "d"}});
    b.rt.advance(2);
    auto ended = b.take("ringEnded");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["integrity"], "failed");
    EXPECT_EQ(ended[0]["error"], "device_incomplete");
    EXPECT_EQ(b.statuses().back(), "ready");
}

TEST(RingLink, ACaptureEndsWhenTheRingMovesToAnotherEpoch) {
    Bench b;
    b.ready();
    b.act({{"action", "capture"}, {"seconds", 5.0}});
    std::string capture = b.captureID();
    b.handle({{"action", "accept"}, {"captureId", capture}, {"id", "d"}});
    b.rt.advance(0.5);
    // The change comes half a second into a five second capture, so audio of the old epoch is
    // still on its way when the capture ends.
    b.act({{"action", "newEpoch"}});
    auto ended = b.take("ringEnded");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["error"], "ownership_changed");
    // The rest of that stream is dropped quietly; the link stays.
    b.rt.advance(1);
    // take() returns the earlier event again, so a size of 1 means that no second end followed.
    EXPECT_EQ(b.take("ringEnded").size(), 1u);
    EXPECT_EQ(b.statuses().back(), "ready");
}

TEST(RingLink, HeldAudioIsBoundedBeforeTheParentAccepts) {
    Bench b;
    b.ready();
    // Twelve seconds of audio in three: more than ten seconds of PCM waits for an accept.
    b.act({{"action", "capture"}, {"seconds", 12.0}, {"speed", 4.0}});
    b.rt.advance(3.5);
    EXPECT_EQ(b.take("ringEnded").at(0)["error"], "audio_integrity_failed");
    EXPECT_EQ(b.statuses().back(), "disconnected:audio_integrity_failed");
}

// A disconnect while a capture runs does not try the orderly release: no request is sent, and the
// link ends as blocked and not as a manual disconnect.
TEST(RingLink, DisconnectDuringACaptureIsACleanupFailure) {
    Bench b;
    b.ready();
    b.act({{"action", "capture"}, {"seconds", 5.0}});
    size_t mark = b.requests().size();
    b.handle({{"action", "disconnect"}});
    EXPECT_EQ(b.statuses().back(), "blocked:cleanup_failed");
    EXPECT_EQ(b.take("ringEnded").at(0)["error"], "cleanup_failed");
    EXPECT_TRUE(b.since(mark).empty());
}

TEST(RingLink, ARefusedReleaseStopsTheReleaseThere) {
    Bench b;
    b.ready();
    b.rt.advance(1.5);
    // Prepares the ring to refuse the second request of the release with status 3.
    b.act({{"action", "refuse"}, {"opcode", 0x0F}, {"controlAction", 13}, {"status", 3}});
    size_t mark = b.requests().size();
    b.handle({{"action", "disconnect"}});
    b.rt.advance(0.1);
    // 10/04 goes out first, then the refused 0f/0d, and nothing after it. The link reports the
    // failed cleanup instead of a manual disconnect.
    EXPECT_EQ(b.since(mark), (Texts{"10/04", "0f/0d"}));
    EXPECT_EQ(b.statuses().back(), "blocked:cleanup_failed");
}

// A map belongs to its configuration id. The same four values under the id "two" are not taken as
// already applied but go to the ring again, after the old map is disabled.
TEST(RingLink, TheSameMapUnderAnotherIdIsResetFirst) {
    Bench b;
    std::string g = b.ready();
    b.handle({{"action", "gestures"}, {"generation", g}, {"map", {3, 1, 2, 3}}, {"configurationId", "one"}});
    b.rt.advance(0.1);
    b.events.clear();
    size_t mark = b.requests().size();
    b.handle({{"action", "gestures"}, {"generation", g}, {"map", {3, 1, 2, 3}}, {"configurationId", "two"}});
    b.rt.advance(0.1);
    Texts states;
    for (auto& e : b.take("ringGestureConfig")) states.push_back(e["state"]);
    // Applying appears twice, matching the two requests below, and applied comes once at the end.
    EXPECT_EQ(states, (Texts{"pending", "applying", "applying", "applied"}));
    EXPECT_EQ(b.take("ringGestureConfig").back()["appliedConfigurationId"], "two");
    EXPECT_EQ(b.since(mark), (Texts{"12", "12"})); // disable, then set
    // Asking again for what the ring has changes nothing on the ring.
    b.handle({{"action", "gestures"}, {"generation", g}, {"map", {3, 1, 2, 3}}, {"configurationId", "two"}});
    b.rt.advance(0.1);
    EXPECT_EQ(b.take("ringGestureConfig").back()["state"], "applied");
    EXPECT_EQ(b.since(mark).size(), 2u);
}

TEST(RingLink, PreparationOutcomes) {
    {
        Bench b(Json{{"ownedByOther", true}});
        b.ready();
        EXPECT_EQ(b.statuses().back(), "blocked:ownership_conflict");
    }
    {
        Bench b(Json{{"retainedReceipt", true}});
        b.ready();
        EXPECT_EQ(b.statuses().back(), "ready");
        EXPECT_TRUE(b.logged("[ring.preparation] discarded_retained_receipt role=0"));
        Texts sent = b.requests();
        EXPECT_NE(std::find(sent.begin(), sent.end(), "0f/0e"), sent.end());
    }
    {
        // The open request refused while the ring is busy: waited out once a second.
        Bench b;
        // Set before ready(), because the open request goes out while connecting. Three refusals a
        // second apart are over within the 3.5 s below and the next try succeeds. The same status
        // 3 that stops a release is waited out here, and the wait is reported once, not per
        // refusal.
        b.act({{"action", "refuse"}, {"opcode", 0x0F}, {"controlAction", 1}, {"status", 3}, {"count", 3}});
        b.ready();
        b.rt.advance(3.5);
        Texts s = b.statuses();
        EXPECT_EQ(std::count(s.begin(), s.end(), "preparing:busy_status"), 1);
        EXPECT_EQ(s.back(), "ready");
    }
}

// The link stays connected while standby is off, so the same generation is still valid for
// switching it on again.
TEST(RingLink, StandbyOffReleasesTheLeaseAndOnEntersAgain) {
    Bench b;
    std::string g = b.ready();
    b.handle({{"action", "standby"}, {"generation", g}, {"enabled", false}});
    b.rt.advance(0.1);
    EXPECT_FALSE(b.state()["standbyLease"].get<bool>());
    size_t mark = b.requests().size();
    b.rt.advance(3);
    EXPECT_TRUE(b.since(mark).empty()); // no lease, no renewals
    b.handle({{"action", "standby"}, {"generation", g}, {"enabled", true}});
    b.rt.advance(0.1);
    EXPECT_TRUE(b.state()["standbyLease"].get<bool>());
}

// A start from the host is ignored silently unless a gesture map is applied and the start names
// its configuration id.
TEST(RingLink, AHostStartedCaptureNeedsALiveGestureGrant) {
    Bench b;
    std::string g = b.ready();
    b.handle({{"action", "start"}, {"generation", g}});
    b.rt.advance(0.1);
    EXPECT_TRUE(b.take("ringCapture").empty()); // no grant yet
    b.handle({{"action", "gestures"}, {"generation", g}, {"map", {3, 1, 2, 3}}, {"configurationId", "c"}});
    b.rt.advance(1.1);
    size_t mark = b.requests().size();
    b.handle({{"action", "start"}, {"generation", g}, {"configurationId", "other"}});
    EXPECT_TRUE(b.since(mark).empty()); // another configuration
    b.handle({{"action", "start"}, {"generation", g}, {"configurationId", "c"}});
    // Just long enough for the four requests of the start. A longer wait could let heartbeat
    // requests into the list, which is compared exactly.
    b.rt.advance(0.01);
    EXPECT_EQ(b.since(mark), (Texts{"0f/02", "0f/03", "0f/04", "0f/0b"}));
    EXPECT_EQ(b.take("ringCapture").at(0)["state"], "started");
}

TEST(RingLink, TheControllerIdIsKeptAndADamagedOneReplaced) {
    // Reads the stored file and not the UserDefaults object, so it shows what was really saved. It
    // gives the full key, prefix and suffix, with its value, or two empty texts if no key matches.
    auto stored = [] {
        Json defaults = *parseJson(*readStoredFile(ringDefaults()->file(), 1 << 20));
        for (auto& [k, v] : defaults.items())
            if (k.rfind("com.tovenlabs.zelto.ring-controller-v1.", 0) == 0) return std::pair{k, v.get<std::string>()};
        return std::pair{std::string(), std::string()};
    };
    Texts ids;
    for (int i = 0; i < 3; ++i) {
        // The key was found in the file, so this spoils the entry the earlier rounds wrote. The
        // next bench has to notice that the text is not a UUID and store a new one.
        if (i == 2) ringDefaults()->set(stored().first, "not a uuid");
        Bench b;
        b.ready();
        EXPECT_EQ(b.statuses().back(), "ready");
        ids.push_back(stored().second);
    }
    // All benches share one UserDefaults, so the second finds the id of the first, just as a
    // restarted program would.
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_NE(ids[2], ids[0]);
    EXPECT_TRUE(isUuidText(ids[2]));
}

} // namespace
} // namespace zelto
