// The ring through the built executable: ring commands on stdin, simulated
// rings in radio range and their faults through the simulator's socket, all
// on virtual time.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/helper_process.h"
#include "support/files.h"
#include "support/user_defaults.h"
#include "support/text.h"

namespace zelto::testing {
namespace {

namespace fs = std::filesystem;

// Desk connects to this id and addresses simulator faults to it, and ringEntry uses it unless a
// test overrides the id.
constexpr const char* kRing = "6F1D2C3B-4A59-4867-9786-A5B4C3D2E1F0";
// The user's bind key, as the parent holds it and as the ring keeps it (hex).
constexpr const char* kKey = "bind-KEY-7f3a9c";

// Entries in `fields` replace a default of the same name or add a new one: {"binding","none"}
// turns the bound ring into an unbound one and leaves the rest. The key is stored here in hex,
// whereas the parent's auth command carries it as plain text.
Json ringEntry(Json fields = Json::object()) {
    Json ring = {{"id", kRing}, {"name", "Zelto Ring"}, {"rssi", -50}, {"bindKey", hexOf(kKey)}, {"binding", "bound"}};
    for (auto& [k, v] : fields.items()) ring[k] = v;
    return ring;
}

std::vector<Json> ofType(const std::vector<Json>& events, const std::string& type) {
    std::vector<Json> out;
    for (auto& e : events)
        if (e.value("type", "") == type) out.push_back(e);
    return out;
}

// "state" or "state:reason" of each ringStatus, in order.
std::vector<std::string> statuses(const std::vector<Json>& events) {
    std::vector<std::string> out;
    // The reason is appended only when the event has one: state "blocked" with reason
    // "auth_failed" gives "blocked:auth_failed", while a plain "ready" stays as it is.
    for (auto& e : ofType(events, "ringStatus"))
        out.push_back(e["state"].get<std::string>() + (e.contains("reason") ? ":" + e["reason"].get<std::string>() : ""));
    return out;
}

using Texts = std::vector<std::string>;

// One helper process with its simulated rings. Commands go in through send(), faults and time
// through the control socket, and events come back in batches through events(). Virtual time moves
// only when a test calls advance(), so each delay in a test is exact.
struct Desk {
    explicit Desk(Json rings = Json::array({ringEntry()}), std::map<std::string, std::string> env = {})
        : h({.env = std::move(env), .scenario = dumpJson(Json{{"rings", rings}}), .captureStderr = true}) {
        // The two startup lines are taken here so that the first events() holds only what the test
        // caused; BluetoothOffThenBackOn, for one, counts exactly two events.
        h.readLine(); // inputs
        h.readLine(); // ready
    }
    // The events since the last call; `seen` keeps them all.
    std::vector<Json> events() {
        // Each event is returned once, then remains only in `seen`. A test that checks `seen` has
        // to call events() first, or the latest output is not in it yet.
        auto out = h.events();
        seen.insert(seen.end(), out.begin(), out.end());
        return out;
    }
    // Taken by value so that the type can be filled in; a command of another type, such as
    // shutdown, has to go through h.sendLine instead.
    void send(Json command) {
        command["type"] = "ring";
        h.sendLine(dumpJson(command));
    }
    // A single request to the control socket. It throws when the helper exits before answering,
    // which ShutdownWaitsForTheOrderlyClose allows for.
    void advance(double seconds) { h.control({{"op", "advance"}, {"seconds", seconds}}); }
    Json ring(Json request) {
        request["op"] = "ring";
        request["id"] = kRing;
        return h.control(request);
    }
    // A snapshot of the first ring in the scenario only, so a test that inspects ring state has to
    // put its ring first.
    Json state() { return h.control({{"op", "world"}})["world"]["rings"][0]; }
    // The list grows from the start of the run. Tests note its size, or count entries before and
    // after, to see what one step sent.
    std::vector<std::string> requests() { return state()["requests"].get<std::vector<std::string>>(); }

    // Connects and answers the key request; the generation of the link.
    std::string connect(const std::string& key = kKey) {
        send({{"action", "connect"}, {"deviceId", kRing}});
        advance(1);
        auto asked = ofType(events(), "ringAuthRequired");
        // A ring that needs no key never asks for one, so the generation then comes from whatever
        // event last carried it.
        if (asked.empty()) return generation();
        std::string g = asked[0]["generation"];
        // The answer has to name the generation that asked; an answer for a replaced link is
        // dropped.
        send({{"action", "auth"}, {"generation", g}, {"bindKey", key}});
        // What follows the answer, such as the ready status, is left unread. Tests call events()
        // after connect() to clear it before they look at later events.
        advance(0.1);
        return g;
    }
    // Takes pending output first, then searches from the newest event back, so after a reconnect
    // it gives the current link. Empty when no event has carried a generation.
    std::string generation() {
        events();
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->contains("generation")) return (*it)["generation"];
        return "";
    }

    HelperProcess h;
    // Filled by events() alone; lines a test reads straight from h.readLine do not appear here.
    std::vector<Json> seen;
};

// Headphones has the strongest signal of the three, -30, and must still be absent, so being strong
// is not enough to be listed.
TEST(RingScan, ListsRingsStrongestFirstAndFollowsNewAdvertisements) {
    Json far = ringEntry({{"name", "ZELTO far"}, {"rssi", -80}});
    Json near = ringEntry({{"id", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}, {"name", "pavik ring"}, {"rssi", -40}});
    Json other = ringEntry({{"id", "1B2C3D4E-5F60-4A6B-8C7D-9E0F1A2B3C4D"}, {"name", "Headphones"}, {"rssi", -30}});
    Desk d(Json::array({far, near, other}));
    d.send({{"action", "scan"}});
    d.advance(0.1);
    auto lists = ofType(d.events(), "ringDevices");
    ASSERT_FALSE(lists.empty());
    auto names = [](const Json& list) {
        Texts out;
        for (auto& device : list["devices"]) out.push_back(device["name"]);
        return out;
    };
    // -40 ranks before -80, although the far ring comes first in the scenario.
    EXPECT_EQ(names(lists.back()), (Texts{"pavik ring", "ZELTO far"}));
    EXPECT_FALSE(lists.back()["complete"].get<bool>());
    // ringEntry sets no mac, so this is the simulated ring's own value.
    EXPECT_EQ(lists.back()["devices"][1]["mac"], "11:22:33:44:55:66");

    // The far ring comes closer: the next advertisement reorders the list.
    far["rssi"] = -20;
    // The whole array is passed again with only the far ring changed: -20 now beats -40.
    d.h.control({{"op", "set"}, {"rings", Json::array({far, near, other})}});
    d.advance(0.5);
    lists = ofType(d.events(), "ringDevices");
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(names(lists.back()), (Texts{"ZELTO far", "pavik ring"}));

    // This brings the scan to 4.6 s in all, by which time the list must be marked complete with
    // its order kept.
    d.advance(4);
    lists = ofType(d.events(), "ringDevices");
    ASSERT_FALSE(lists.empty());
    EXPECT_TRUE(lists.back()["complete"].get<bool>());
    EXPECT_EQ(names(lists.back()), (Texts{"ZELTO far", "pavik ring"}));
    // A scan-only link stays open: nothing closes it.
    EXPECT_TRUE(statuses(d.seen).empty());
}

// With Bluetooth off the scan is answered without any time passing: an empty list already marked
// complete, so the parent does not wait for rings, and then the reason.
TEST(RingScan, BluetoothOffThenBackOn) {
    Desk d;
    d.h.control({{"op", "set"}, {"bluetooth", "off"}});
    d.send({{"action", "scan"}});
    auto first = d.events();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], (Json{{"type", "ringDevices"}, {"complete", true}, {"devices", Json::array()}}));
    EXPECT_EQ(statuses(first), (Texts{"disconnected:bluetooth_off"}));
    d.h.control({{"op", "set"}, {"bluetooth", "on"}});
    d.advance(5);
    // Power coming back is still reported as disconnected; only the reason changes, and no link is
    // opened by itself.
    EXPECT_EQ(statuses(d.events()), (Texts{"disconnected:bluetooth_restored"}));
}

TEST(RingConnect, AuthenticatesWithTheParentsKeyAndKeepsTheRing) {
    Desk d;
    std::string g = d.connect();
    // A reference, so the events() call below extends what the checks read.
    auto& all = d.seen;
    d.events();
    EXPECT_EQ(statuses(all), (Texts{"connecting", "preparing", "ready"}));
    auto asked = ofType(all, "ringAuthRequired");
    ASSERT_EQ(asked.size(), 1u);
    // Whole-object equality also fails on an extra field. The deviceId here is the ring's own name
    // for itself, not the kRing id that the connect command used.
    EXPECT_EQ(asked[0], (Json{{"type", "ringAuthRequired"}, {"generation", g}, {"userId", "user-1"}, {"sn", "ZR-0001"},
                              {"mac", "11:22:33:44:55:66"}, {"deviceId", "zelto-ring-1"}}));
    auto gestures = ofType(all, "ringGestureConfig");
    ASSERT_EQ(gestures.size(), 1u);
    EXPECT_EQ(gestures[0]["state"], "available");
    Json state = d.state();
    EXPECT_TRUE(state["owned"].get<bool>());
    EXPECT_TRUE(state["standbyLease"].get<bool>());
    // Hello, open, ownership record, claim, snapshot, standby: in that order.
    Texts sent = d.requests();
    // Only the first six requests are compared, because heartbeats may follow them. Each entry is
    // an opcode and, after the slash, a control action, both in hex.
    Texts bootstrap(sent.begin(), sent.begin() + 6);
    EXPECT_EQ(bootstrap, (Texts{"01", "0f/01", "0f/02", "0e/01", "0f/02", "10/01"}));

    // The heartbeat: one standby renewal and one ownership renewal a second.
    auto renewals = [](const Texts& r, const std::string& which) { return std::count(r.begin(), r.end(), which); };
    // Renewals are compared as a difference, since the list already holds those sent while
    // connecting: one a second over 5 s must add exactly five of each.
    Texts before = d.requests();
    d.advance(5);
    Texts after = d.requests();
    EXPECT_EQ(renewals(after, "10/03") - renewals(before, "10/03"), 5);
    EXPECT_EQ(renewals(after, "0f/0a") - renewals(before, "0f/0a"), 5);
    EXPECT_TRUE(statuses(d.events()).empty());
}

// One row of the table: the ring's binding, the parent's answer, and the complete list of statuses
// that must result.
struct AuthCase {
    const char* name;
    Json ring;
    // What the parent answers: a key, a refusal reason, or nothing.
    std::optional<std::string> key;
    std::optional<std::string> reject;
    // Seconds to let pass after the answer, on top of the 0.5 s given to connecting.
    double wait;
    Texts expected;
    // Whether the helper must ask the parent for a key at all; an unbound ring and one with
    // binding disabled are settled without it.
    bool asked;
};

TEST(RingConnect, EveryWayAuthenticationEnds) {
    const AuthCase cases[] = {
        {"the wrong key", ringEntry(), "not the key", std::nullopt, 1, {"connecting", "preparing", "blocked:auth_failed"}, true},
        {"bound to someone else", ringEntry({{"binding", "other"}}), std::nullopt, "bound_other_user", 1,
         {"connecting", "preparing", "blocked:bound_other_user"}, true},
        {"not bound", ringEntry({{"binding", "none"}}), std::nullopt, std::nullopt, 1,
         {"connecting", "preparing", "blocked:ring_unbound"}, false},
        {"binding disabled", ringEntry({{"binding", "disabled"}}), std::nullopt, std::nullopt, 1,
         {"connecting", "preparing", "ready"}, false},
        {"no answer from the parent", ringEntry(), std::nullopt, std::nullopt, 21,
         {"connecting", "preparing", "blocked:auth_unavailable"}, true},
    };
    // Every case gets a helper of its own, so no link or status carries over to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d(Json::array({c.ring}));
        d.send({{"action", "connect"}, {"deviceId", kRing}});
        d.advance(0.5);
        auto asked = ofType(d.events(), "ringAuthRequired");
        EXPECT_EQ(!asked.empty(), c.asked);
        if (!asked.empty() && c.key)
            d.send({{"action", "auth"}, {"generation", asked[0]["generation"]}, {"bindKey", *c.key}});
        if (!asked.empty() && c.reject)
            d.send({{"action", "authReject"}, {"generation", asked[0]["generation"]}, {"reason", *c.reject}});
        // Only the unanswered case needs 21 s, enough for the wait for a key to run out; the
        // others settle within 1 s.
        d.advance(c.wait);
        d.events();
        EXPECT_EQ(statuses(d.seen), c.expected);
    }
}

TEST(RingConnect, ProofSettingsLeftInTheDefaultsChangeNothing) {
    // The separator and the host label are the ring firmware's; a stored value
    // would make every proof fail.
    test::TempDir config;
    // Written before the helper starts, in the place it looks once XDG_CONFIG_HOME points at this
    // folder.
    UserDefaults stored(config / "Zelto" / "defaults.json");
    stored.set("com.tovenlabs.zelto.ring-auth-separator", ":");
    stored.set("com.tovenlabs.zelto.ring-auth-host-label", "ZLT1");
    {
        // The inner scope ends the helper while its configuration folder still exists.
        Desk d(Json::array({ringEntry()}), {{"XDG_CONFIG_HOME", config.path().string()}});
        d.connect();
        d.events();
        EXPECT_EQ(statuses(d.seen), (Texts{"connecting", "preparing", "ready"}));
    }
}

// The ring falls silent before the connect, so the link gets as far as preparing. Still waiting at
// 9 s and given up by 11 s, the limit is held between the two.
TEST(RingConnect, ARingThatStopsAnsweringTimesOut) {
    Desk d;
    d.ring({{"action", "silence"}, {"on", true}});
    d.send({{"action", "connect"}, {"deviceId", kRing}});
    d.advance(9);
    EXPECT_EQ(statuses(d.events()), (Texts{"connecting", "preparing"}));
    d.advance(2);
    d.events();
    EXPECT_EQ(statuses(d.seen), (Texts{"connecting", "preparing", "disconnected:timeout"}));
}

TEST(RingConnect, ADroppedConnectionAndARemovedPairing) {
    // The code decides how final the end is: 0 leaves the link merely disconnected, while 14
    // blocks it because the pairing is gone.
    for (auto [code, expected] : {std::pair{0, "disconnected:disconnected"}, std::pair{14, "blocked:pairing_removed"}}) {
        Desk d;
        d.connect();
        d.events();
        d.ring({{"action", "drop"}, {"code", code}});
        d.advance(0.1);
        EXPECT_EQ(statuses(d.events()), (Texts{expected}));
    }
}

TEST(RingHeartbeat, ALostLeaseIsEnteredAgainAndTheSixthRefusalEndsTheLink) {
    Desk d;
    d.connect();
    d.events();
    // One refused renewal: the lease is lost, logged, and entered again a second later.
    d.ring({{"action", "refuse"}, {"opcode", 0x10}, {"controlAction", 3}, {"status", 9}});
    // One second brings one renewal, which uses up the single refusal.
    d.advance(1);
    EXPECT_NE(d.h.stderrText().find("[ring.standby] lost lease=true misses=1 error="), std::string::npos);
    // Marks the end of the requests so far, so that the next second's can be looked at alone.
    size_t mark = d.requests().size();
    d.advance(1);
    Texts all = d.requests();
    Texts next(all.begin() + ptrdiff_t(mark), all.end());
    // Entering again repeats the last two steps of the bootstrap, the snapshot and then standby,
    // rather than sending another renewal.
    EXPECT_EQ(next.front(), "0f/02");
    EXPECT_EQ(next.at(1), "10/01");
    // The parent hears nothing of a lease that was lost and regained.
    EXPECT_TRUE(statuses(d.events()).empty());

    // Six refusals in a row while idle: five are tolerated, the sixth fails the link.
    d.ring({{"action", "refuse"}, {"opcode", 0x10}, {"status", 9}, {"count", 6}});
    // The refusals name no control action because they must hit both kinds of request: the first
    // renewal, and the attempts to enter again that follow it. Five seconds use up five of the
    // six.
    d.advance(5);
    EXPECT_TRUE(statuses(d.events()).empty());
    d.advance(1);
    // The ring's status number becomes part of the reason: a refusal with status 9 reads
    // rejected_9.
    EXPECT_EQ(statuses(d.events()), (Texts{"blocked:rejected_9"}));
    EXPECT_NE(d.h.stderrText().find("lost lease=false misses=5"), std::string::npos);
}

TEST(RingGestures, AppliedThenEachGestureReportedOnce) {
    Desk d;
    std::string g = d.connect();
    d.events();
    // The map is indexed by gesture, counted from 1: {3, 1, 2, 3} gives gestures 1 and 4 code 3,
    // and gesture 2 code 1.
    d.send({{"action", "gestures"}, {"generation", g}, {"map", {3, 1, 2, 3}}, {"configurationId", "cfg-1"}});
    d.advance(0.1);
    Texts states;
    Json applied;
    // Collects the states in order and leaves the last event in `applied` for the checks below.
    for (auto& e : ofType(d.events(), "ringGestureConfig")) {
        states.push_back(e["state"]);
        applied = e;
    }
    EXPECT_EQ(states, (Texts{"pending", "applying", "applied"}));
    EXPECT_EQ(applied["map"], Json::array({3, 1, 2, 3}));
    EXPECT_EQ(applied["appliedConfigurationId"], "cfg-1");

    // Five gestures go in and two must come out. The sequence number tells a repeat from a new
    // gesture, and the revision tells whether it belongs to the configuration now applied.
    d.ring({{"action", "gesture"}, {"gesture", 1}, {"sequence", 4}});            // code 3: reported
    d.ring({{"action", "gesture"}, {"gesture", 1}, {"sequence", 4}});            // the same again
    d.ring({{"action", "gesture"}, {"gesture", 2}, {"sequence", 5}});            // code 1: never reported
    d.ring({{"action", "gesture"}, {"gesture", 4}, {"sequence", 6}, {"revisionOffset", -1}}); // a stale grant
    d.ring({{"action", "gesture"}, {"gesture", 4}, {"sequence", 7}});            // reported
    auto gestures = ofType(d.events(), "ringGesture");
    ASSERT_EQ(gestures.size(), 2u);
    EXPECT_EQ(gestures[0], (Json{{"type", "ringGesture"}, {"generation", g}, {"gesture", 1}, {"stream", "0"},
                                 {"configurationId", "cfg-1"}}));
    EXPECT_EQ(gestures[1]["gesture"], 4);

    // A gestures command for a link that was replaced changes nothing.
    d.send({{"action", "gestures"}, {"generation", "old"}, {"map", {3, 3, 3, 3}}});
    // Not even a pending event may appear, as it would overwrite what the parent knows of the
    // current link.
    EXPECT_TRUE(ofType(d.events(), "ringGestureConfig").empty());
}

// Before the parent accepts, audio is held in the helper; acceptance ties the capture to the
// parent's own id and releases it.
TEST(RingCapture, HeldAudioFirstThenLiveThenTheVerifiedReceipt) {
    Desk d;
    std::string g = d.connect();
    d.events();
    // Reordered and duplicated slices still make the whole stream.
    d.ring({{"action", "capture"}, {"seconds", 1.0}, {"duplicate", {1, 4}}, {"late", {7}}});
    d.advance(0.1);
    auto captures = ofType(d.events(), "ringCapture");
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0]["state"], "started");
    std::string capture = captures[0]["captureId"];
    // The capture id begins with the link's generation, so captures of different links cannot be
    // confused.
    EXPECT_EQ(capture.rfind(g + ":", 0), 0u);
    d.advance(0.2);
    // Audio has had 0.3 s to arrive, yet none may be passed on until the capture is accepted.
    EXPECT_TRUE(ofType(d.events(), "dictationAudio").empty());

    d.send({{"action", "accept"}, {"captureId", capture}, {"id", "dict-1"}});
    auto accepted = d.events();
    ASSERT_FALSE(accepted.empty());
    // The started event has to precede the audio, so that the parent knows the id before data
    // arrives under it.
    EXPECT_EQ(accepted[0], (Json{{"type", "dictationCapture"}, {"id", "dict-1"}, {"state", "started"}}));
    // No time passes between accepting and reading, so these chunks can only be audio that was
    // already held.
    size_t held = ofType(accepted, "dictationAudio").size();
    EXPECT_GT(held, 0u);
    d.advance(2);
    auto rest = d.events();
    auto audio = ofType(d.seen, "dictationAudio");
    // Counts decoded bytes, not base64 text. With two bytes a sample the total must be 17 * 960 *
    // 2 = 32640; a lost slice would make it smaller and a duplicate let through would make it
    // larger.
    size_t bytes = 0;
    for (size_t i = 0; i < audio.size(); ++i) {
        // Numbering starts at 0 and runs on without a gap from the held chunks into the live ones.
        EXPECT_EQ(audio[i]["seq"], int64_t(i));
        EXPECT_EQ(audio[i]["id"], "dict-1");
        bytes += base64Decode(audio[i]["data"].get<std::string>())->size();
    }
    // More than the held part shows that live audio followed it.
    EXPECT_GT(audio.size(), held);
    // 1 s: seventeen frames of 960 samples, every one of them delivered.
    EXPECT_EQ(bytes, 17u * 960 * 2);
    auto ended = ofType(rest, "ringEnded");
    // Exactly one end event, tying the link, the capture and the parent's id together, with the
    // integrity verdict.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], (Json{{"type", "ringEnded"}, {"generation", g}, {"captureId", capture}, {"id", "dict-1"},
                              {"integrity", "verified"}}));
    // The receipt is acknowledged on the ring, and the link stays ready.
    EXPECT_FALSE(d.state()["receipt"].get<bool>());
    EXPECT_EQ(statuses(d.seen).back(), "ready");
}

TEST(RingCapture, AHoleThatNeverFillsFailsTheCapture) {
    Desk d;
    d.connect();
    d.events();
    // Slice 1 is never delivered, unlike a late one, so the stream cannot be completed.
    d.ring({{"action", "capture"}, {"seconds", 0.3}, {"drop", {1}}});
    d.advance(0.1);
    // at() throws on an empty list, which fails the test instead of reading past the end.
    std::string capture = ofType(d.events(), "ringCapture").at(0)["captureId"];
    d.send({{"action", "accept"}, {"captureId", capture}, {"id", "dict-2"}});
    // For the first minute the helper still waits for the missing slice; the failure has to come
    // during the second.
    d.advance(60);
    EXPECT_TRUE(ofType(d.events(), "ringEnded").empty());
    d.advance(60);
    auto events = d.events();
    auto ended = ofType(events, "ringEnded");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["integrity"], "failed");
    EXPECT_EQ(ended[0]["error"], "audio_integrity_failed");
    // The damaged capture takes the link down with it, under the same reason as the capture's
    // error.
    EXPECT_EQ(statuses(events), (Texts{"disconnected:audio_integrity_failed"}));
}

// The link is given up as well as the capture, so that a parent that never answers does not leave
// audio held for ever.
TEST(RingCapture, NotAcceptedInTimeEndsTheLink) {
    Desk d;
    d.connect();
    d.ring({{"action", "capture"}, {"seconds", 2.0}});
    d.advance(10.5);
    auto events = d.events();
    auto ended = ofType(events, "ringEnded");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["error"], "timeout");
    // events() was not called after connect(), so this batch also holds the connecting statuses;
    // only the last one matters.
    EXPECT_EQ(statuses(events).back(), "disconnected:timeout");
}

TEST(RingRelease, DisconnectReleasesThenCloses) {
    Desk d;
    d.connect();
    d.advance(1.5); // a heartbeat has seen the ring owned
    d.events();
    size_t mark = d.requests().size();
    d.send({{"action", "disconnect"}});
    d.advance(0.1);
    EXPECT_EQ(statuses(d.events()), (Texts{"disconnected:manual"}));
    Texts all = d.requests();
    Texts sent(all.begin() + ptrdiff_t(mark), all.end());
    // The whole tail is compared, so standby has to be given up before ownership and no heartbeat
    // renewal may slip in between.
    EXPECT_EQ(sent, (Texts{"10/04", "0f/0d", "0e/01"}));
    EXPECT_FALSE(d.state()["owned"].get<bool>());
}

TEST(RingRelease, ShutdownWaitsForTheOrderlyClose) {
    Desk d;
    d.connect();
    d.events();
    // The ring answers the release slowly: the process stays until it is done.
    d.ring({{"action", "silence"}, {"on", true}});
    d.h.sendLine(R"({"type":"shutdown"})");
    // Just short of the 2 s limit, the process must still be running and holding the link.
    d.advance(1.9);
    EXPECT_TRUE(d.state()["connected"].get<bool>());
    // The release request times out at 2 s; the process ends while this advance runs.
    try {
        // The helper may exit before it answers this request. Both outcomes are accepted here; the
        // exit status and the last line decide the test.
        d.advance(0.5);
    } catch (const std::runtime_error&) {
    }
    // A release the ring never confirmed is reported as an event, not through the exit status,
    // which stays 0.
    EXPECT_EQ(d.h.wait(), 0);
    Texts lines;
    while (auto line = d.h.readLine(1)) lines.push_back(*line);
    ASSERT_FALSE(lines.empty());
    // The closing status must be the very last line, with nothing written after it.
    auto last = parseJson(lines.back());
    EXPECT_EQ((*last)["state"], "blocked");
    EXPECT_EQ((*last)["reason"], "cleanup_failed");
}

// The counterpart of the silent ring: when the ring answers, the release finishes without any
// further advance, and the end is reported as a manual disconnect.
TEST(RingRelease, ShutdownReleasesTheRingFirst) {
    Desk d;
    d.connect();
    d.advance(1.5);
    d.events();
    d.h.sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(d.h.wait(), 0);
    Texts lines;
    while (auto line = d.h.readLine(1)) lines.push_back(*line);
    ASSERT_FALSE(lines.empty());
    auto last = parseJson(lines.back());
    EXPECT_EQ((*last)["state"], "disconnected");
    EXPECT_EQ((*last)["reason"], "manual");
}

TEST(RingService, EventsOfAReplacedLinkNeverReachTheParent) {
    Desk d;
    d.send({{"action", "connect"}, {"deviceId", kRing}});
    // No key is sent, so the first link is still waiting when the second connect arrives.
    d.advance(0.5);
    std::string first = ofType(d.events(), "ringAuthRequired").at(0)["generation"];
    // A new connect replaces the link waiting for its key.
    d.send({{"action", "connect"}, {"deviceId", kRing}});
    d.advance(0.5);
    auto events = d.events();
    ASSERT_FALSE(events.empty());
    // The replaced link gets one closing event, ahead of everything from the new link.
    EXPECT_EQ(events[0], (Json{{"type", "ringStatus"}, {"generation", first}, {"state", "disconnected"},
                               {"reason", "replaced"}}));
    // The old link's key answer is dropped; nothing of it is heard again.
    d.send({{"action", "auth"}, {"generation", first}, {"bindKey", kKey}});
    // Long enough for the new link's own wait for a key to run out.
    d.advance(25);
    auto later = d.events();
    // Joins both batches but leaves out events[0], the one event that may still name the old
    // generation.
    later.insert(later.begin(), events.begin() + 1, events.end());
    ASSERT_FALSE(later.empty());
    // Events without a generation read as "" and so pass.
    for (auto& e : later) EXPECT_NE(e.value("generation", ""), first) << dumpJson(e);
    // The new link, never given its key, ends on its own.
    EXPECT_EQ(statuses(later).back(), "blocked:auth_unavailable");
}

// Takes the key through authentication, a capture, a disconnect and a shutdown, then searches the
// events, the log and the files left behind.
TEST(RingSecrets, TheBindKeyAppearsInNoOutputLogOrFile) {
    Desk d;
    std::string g = d.connect();
    d.ring({{"action", "capture"}, {"seconds", 0.2}});
    d.advance(1);
    d.send({{"action", "disconnect"}});
    d.advance(1);
    d.h.sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(d.h.wait(), 0);
    while (d.h.readLine(1)) {
    }
    std::string key = kKey;
    for (auto& e : d.seen) EXPECT_EQ(dumpJson(e).find(key), std::string::npos);
    EXPECT_EQ(d.h.stderrText().find(key), std::string::npos);
    // The ring keeps the key in hex, so that form would reveal it just as well as the plain text.
    EXPECT_EQ(d.h.stderrText().find(hexOf(key)), std::string::npos);
    size_t files = 0;
    for (auto& entry : fs::recursive_directory_iterator(d.h.dir())) {
        // scenario.json is skipped because the test itself wrote the key into it, in hex.
        if (!entry.is_regular_file() || entry.path().filename() == "scenario.json") continue;
        ++files;
        auto text = readFile(entry.path()).value_or("");
        EXPECT_EQ(text.find(key), std::string::npos) << entry.path();
        EXPECT_EQ(text.find(hexOf(key)), std::string::npos) << entry.path();
    }
    // Without this, a walk that found no files would pass having checked nothing.
    EXPECT_GT(files, 0u);
}

TEST(RingSecrets, TheControllerIdIsKeptPrivately) {
    std::string stored;
    fs::path defaults;
    {
        Desk d;
        d.connect();
        defaults = d.h.dir() / "config" / "Zelto" / "defaults.json";
        // Read while the helper is still running, so the id must be on disk by the time connecting
        // is done.
        auto text = readFile(defaults);
        ASSERT_TRUE(text);
        auto json = parseJson(*text);
        // The entry is found by its prefix, as the rest of its name is not fixed here. If none
        // matches, `stored` stays empty and the length check fails.
        for (auto& [k, v] : json->items())
            if (k.rfind("com.tovenlabs.zelto.ring-controller-v1.", 0) == 0) stored = v;
        // The mask keeps the nine permission bits: the owner may read and write, and nobody else
        // has any access.
        EXPECT_EQ(fs::status(defaults).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(stored.size(), 36u);
}

} // namespace
} // namespace zelto::testing
