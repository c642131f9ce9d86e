/*
 * Covers ring messages in both directions: JSON parsed into commands, and events rendered to
 * lines. The large command table calls RingCommand::fromJson directly, and a short test then goes
 * through HelperCommand::parse to show that a refusal by the ring parser reaches the outer one.
 * Events are rendered through the HelperEvent wrapper. The last test checks how a new
 * advertisement is merged with the entry already known for a device.
 */
#include "protocol/helper_command.h"
#include "protocol/helper_event.h"
#include "protocol/ring_command.h"
#include "protocol/ring_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelto {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RingCommand and outside the unnamed one below. A failed comparison shows the zero-based variant
// index, which tells which alternative was parsed but not its field values.
void PrintTo(const RingCommand& command, std::ostream* os) {
    *os << "RingCommand alternative #" << command.value.index();
}

namespace {

using R = RingCommand;

// Must stay equal to the deviceId written out in the first connect row, whose expected command is
// built from it.
const char* kDevice = "5A6B7C8D-1E2F-4A3B-8C9D-0E1F2A3B4C5D";

// Text that is not JSON and JSON that is not a valid command both give nullopt. A row that expects
// a refusal therefore needs well-formed JSON, or it tests the JSON parser instead of the command
// rules.
std::optional<RingCommand> parse(const std::string& text) {
    auto json = parseJson(text);
    return json ? RingCommand::fromJson(*json) : std::nullopt;
}

// A required field that is missing, of the wrong type or outside its allowed values refuses the
// whole command; unknown keys, such as extra in the scan row, are ignored. The two actions with a
// configurationId treat it differently. For gestures a missing one becomes "legacy", while null or
// 7 refuses the command. For start a missing one and the number 5 both read as none, and the
// command stands.
TEST(RingCommand, ParsesEveryActionByItsRules) {
    struct Case {
        std::string json;
        std::optional<RingCommand> expected;
    };
    // 128 characters is the longest configurationId accepted, so the pair sits on both sides of
    // the limit.
    const std::string name129(129, 'c'), name128(128, 'c');
    // Characters, not bytes: "é" is two bytes, "e" and a combining accent one character.
    std::string accented128, accented129, combined128;
    // Both strings have 128 characters but more bytes: 128 times two is 256 for the accented
    // letter, and 128 times three is 384 for the letter with its combining accent. A limit that
    // counted bytes, or code points in the second case, would refuse them.
    for (int i = 0; i < 128; ++i) accented128 += "\u00e9", combined128 += "e\u0301";
    accented129 = accented128 + "\u00e9";
    // A gesture map needs four whole numbers from 1 to 3. 259 is refused as well, though cut down
    // to eight bits it would be 3 and look valid. Code 3 may repeat, as [3,3,3,3] shows, but code
    // 1 may not, so [1,1,2,3] fails. A deviceId needs its hyphens and hexadecimal digits, so the
    // row ending in G is refused. authReject accepts the three reasons shown and refuses
    // auth_failed.
    std::vector<Case> cases = {
        {R"({"type":"ring","action":"connect","deviceId":"5A6B7C8D-1E2F-4A3B-8C9D-0E1F2A3B4C5D"})",
         R{R::Connect{kDevice}}},
        // Kept as received, lower case included.
        {R"({"action":"connect","deviceId":"5a6b7c8d-1e2f-4a3b-8c9d-0e1f2a3b4c5d"})",
         R{R::Connect{"5a6b7c8d-1e2f-4a3b-8c9d-0e1f2a3b4c5d"}}},
        {R"({"action":"connect","deviceId":"5A6B7C8D1E2F4A3B8C9D0E1F2A3B4C5D"})", std::nullopt},
        {R"({"action":"connect","deviceId":"5A6B7C8D-1E2F-4A3B-8C9D-0E1F2A3B4C5G"})", std::nullopt},
        {R"({"action":"connect"})", std::nullopt},
        {R"({"action":"accept","captureId":"c1","id":"d1"})", R{R::Accept{"c1", "d1"}}},
        {R"({"action":"accept","captureId":"c1","id":""})", std::nullopt},
        {R"({"action":"accept","captureId":"","id":"d1"})", std::nullopt},
        {R"({"action":"stop","captureId":"c1"})", R{R::Stop{"c1"}}},
        {R"({"action":"stop","captureId":""})", std::nullopt},
        {R"({"action":"gestures","generation":"g","map":[3,1,2,3]})",
         R{R::Gestures{"g", {3, 1, 2, 3}, "legacy"}}},
        {R"({"action":"gestures","generation":"g","map":[3,3,3,3],"configurationId":"day"})",
         R{R::Gestures{"g", {3, 3, 3, 3}, "day"}}},
        {R"({"action":"gestures","generation":"g","map":[3,1,2,3],"configurationId":")" +
             name128 + R"("})",
         R{R::Gestures{"g", {3, 1, 2, 3}, name128}}},
        {R"({"action":"gestures","generation":"g","map":[3,1,2,3],"configurationId":")" +
             name129 + R"("})",
         std::nullopt},
        {R"({"action":"gestures","generation":"g","map":[3,1,2,3],"configurationId":")" +
             accented128 + R"("})",
         R{R::Gestures{"g", {3, 1, 2, 3}, accented128}}},
        {R"({"action":"gestures","generation":"g","map":[3,1,2,3],"configurationId":")" +
             combined128 + R"("})",
         R{R::Gestures{"g", {3, 1, 2, 3}, combined128}}},
        {R"({"action":"gestures","generation":"g","map":[3,1,2,3],"configurationId":")" +
             accented129 + R"("})",
         std::nullopt},
        {R"({"action":"gestures","generation":"g","map":[3,1,2,3],"configurationId":null})",
         std::nullopt},
        {R"({"action":"gestures","generation":"g","map":[3,1,2,3],"configurationId":""})",
         std::nullopt},
        {R"({"action":"gestures","generation":"g","map":[3,1,2,3],"configurationId":7})",
         std::nullopt},
        {R"({"action":"gestures","generation":"g","map":[0,1,2,3]})", std::nullopt},
        {R"({"action":"gestures","generation":"g","map":[4,1,2,3]})", std::nullopt},
        {R"({"action":"gestures","generation":"g","map":[-1,1,2,3]})", std::nullopt},
        {R"({"action":"gestures","generation":"g","map":[259,1,2,3]})", std::nullopt},
        {R"({"action":"gestures","generation":"g","map":["3",1,2,3]})", std::nullopt},
        {R"({"action":"gestures","generation":"g","map":[3.5,1,2,3]})", std::nullopt},
        // Two gestures on code 1, or a map of the wrong length.
        {R"({"action":"gestures","generation":"g","map":[1,1,2,3]})", std::nullopt},
        {R"({"action":"gestures","generation":"g","map":[3,1,2]})", std::nullopt},
        {R"({"action":"gestures","map":[3,1,2,3]})", std::nullopt},
        {R"({"action":"start","generation":"g"})", R{R::Start{"g", std::nullopt}}},
        {R"({"action":"start","generation":"g","configurationId":"day"})",
         R{R::Start{"g", "day"}}},
        {R"({"action":"start","generation":"g","configurationId":5})",
         R{R::Start{"g", std::nullopt}}},
        {R"({"action":"start"})", std::nullopt},
        {R"({"action":"auth","generation":"","bindKey":"k"})", R{R::Auth{"", Secret("k")}}},
        {R"({"action":"auth","generation":"g","bindKey":""})", std::nullopt},
        {R"({"action":"authReject","generation":"g","reason":"bound_other_user"})",
         R{R::AuthReject{"g", "bound_other_user"}}},
        {R"({"action":"authReject","generation":"g","reason":"server_unbound"})",
         R{R::AuthReject{"g", "server_unbound"}}},
        {R"({"action":"authReject","generation":"g","reason":"auth_unavailable"})",
         R{R::AuthReject{"g", "auth_unavailable"}}},
        {R"({"action":"authReject","generation":"g","reason":"auth_failed"})", std::nullopt},
        {R"({"action":"standby","generation":"g","enabled":false})",
         R{R::Standby{"g", false}}},
        {R"({"action":"standby","generation":"g","enabled":"true"})", std::nullopt},
        {R"({"action":"discardReceipt","generation":"g"})", R{R::DiscardReceipt{"g"}}},
        {R"({"action":"discardReceipt","generation":""})", std::nullopt},
        {R"({"action":"scan","extra":[1,2]})", R{R::Scan{}}},
        {R"({"action":"Scan"})", std::nullopt},
        {R"({"action":"disconnect"})", R{R::Disconnect{}}},
        {R"({"action":"pair"})", std::nullopt},
        {R"({"action":null})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(parse(c.json), c.expected);
    }
}

// The outer parser picks the ring command by "type" and hands on the "action" of the same object.
// A ring action that is not valid must yield no command at all, not a Ring without content.
TEST(RingCommand, ReachesTheHelperCommandOnlyWhenValid) {
    auto scan = HelperCommand::parse(R"({"type":"ring","action":"scan"})");
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->value, HelperCommand::Value(HelperCommand::Ring{R{R::Scan{}}}));
    EXPECT_FALSE(HelperCommand::parse(R"({"type":"ring","action":"Scan"})"));
}

// Ring events leave an absent optional out instead of writing null, in nested device entries too.
TEST(RingEvent, RendersOnlyThePresentKeys) {
    struct Case {
        RingEvent event;
        std::string line;
    };
    // near has a mac and far has none, so the devices line shows the key in one entry and not in
    // the other. An rssi of 127 is still printed as a plain number, although the advertisement
    // test below treats it as no reading.
    RingDevice near{"A", "Zelto Ring", -40, "11:22:33:44:55:66"};
    RingDevice far{"B", "", 127, std::nullopt};
    // pressId and stream are text because they can be large: 18446744073709551615 is 2^64 - 1, and
    // a JSON reader that keeps numbers as doubles is exact only up to 2^53. The sequence
    // 4294967295 is 2^32 - 1, fits such a reader and stays a number.
    std::vector<Case> cases = {
        {RingEvent::Status{"g", "connecting", std::nullopt},
         R"({"generation":"g","state":"connecting","type":"ringStatus"})"},
        {RingEvent::Status{"g", "blocked", "rejected_3"},
         R"({"generation":"g","reason":"rejected_3","state":"blocked","type":"ringStatus"})"},
        {RingEvent::Info{"g", std::nullopt, std::nullopt}, R"({"generation":"g","type":"ringInfo"})"},
        {RingEvent::Info{"g", 87, "1.2.3"},
         R"({"battery":87,"firmware":"1.2.3","generation":"g","type":"ringInfo"})"},
        {RingEvent::Devices{{near, far}, false},
         R"({"complete":false,"devices":[{"id":"A","mac":"11:22:33:44:55:66","name":"Zelto Ring","rssi":-40},{"id":"B","name":"","rssi":127}],"type":"ringDevices"})"},
        {RingEvent::Devices{{}, true}, R"({"complete":true,"devices":[],"type":"ringDevices"})"},
        {RingEvent::GestureConfig{"g", "applied", std::vector<uint8_t>{3, 1, 2, 3}, "day", "day"},
         R"({"appliedConfigurationId":"day","configurationId":"day","generation":"g","map":[3,1,2,3],"state":"applied","type":"ringGestureConfig"})"},
        {RingEvent::GestureConfig{"g", "pending", std::nullopt, std::nullopt, std::nullopt},
         R"({"generation":"g","state":"pending","type":"ringGestureConfig"})"},
        {RingEvent::Gesture{"g", 2, "77", std::nullopt},
         R"({"generation":"g","gesture":2,"stream":"77","type":"ringGesture"})"},
        {RingEvent::Press{"g", 1, "18446744073709551615", 4294967295u, "0"},
         R"({"generation":"g","phase":1,"pressId":"18446744073709551615","sequence":4294967295,"stream":"0","type":"ringPress"})"},
        {RingEvent::Capture{"g", "c1", "started"},
         R"({"captureId":"c1","generation":"g","state":"started","type":"ringCapture"})"},
        {RingEvent::Ended{"g", "c1", "d1", "verified", std::nullopt},
         R"({"captureId":"c1","generation":"g","id":"d1","integrity":"verified","type":"ringEnded"})"},
        {RingEvent::AuthRequired{"g", "u/1", "SN1", "06:05:04:03:02:01", "ZR-1"},
         R"({"deviceId":"ZR-1","generation":"g","mac":"06:05:04:03:02:01","sn":"SN1","type":"ringAuthRequired","userId":"u/1"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Rendered through the wrapper, so the test covers the line as HelperEvent gives it for a
        // ring event, its "type" included.
        EXPECT_EQ(HelperEvent{HelperEvent::Ring{c.event}}.line(), c.line);
    }
}

// Address and signal strength are each judged alone: a usable new value replaces the old one, and
// otherwise the value of the previous entry stays.
TEST(RingDevice, AdvertisementUpdatesTheEntry) {
    using Data = std::optional<std::vector<uint8_t>>;
    // The first two bytes are the tag that marks the data as carrying an address. The six after it
    // are the address itself, printed in the same order as upper-case hexadecimal pairs.
    const Data tagged = std::vector<uint8_t>{0x54, 0x4D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    RingDevice first = RingDevice::discovered("A", "Zelto", -60, tagged, std::nullopt);
    EXPECT_EQ(first, (RingDevice{"A", "Zelto", -60, "11:22:33:44:55:66"}));

    struct Case {
        const char* what;
        std::string name;
        int rssi;
        Data data;
        // nullopt stands for a device that was not known before, so there is nothing to fall back
        // on.
        std::optional<RingDevice> previous;
        RingDevice expected;
    };
    // Turns a list of bytes into Data, so that a row can tell given bytes from nullopt, which
    // stands for no bytes at all.
    auto with = [](std::vector<uint8_t> bytes) { return Data(std::move(bytes)); };
    // Eight bytes are enough, two of tag and six of address, and a ninth is ignored; seven or ten
    // leave the old address in place. A first byte of 0x55 is another tag, so with no previous
    // entry the address stays unset. An rssi of 127 keeps the earlier -60 when there is one and is
    // stored as it is when there is none. The byte 0x0F shows that small values keep their leading
    // zero.
    std::vector<Case> cases = {
        {"ninth byte ignored", "Z", -50,
         with({0x54, 0x4D, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F, 0x99}), first,
         {"A", "Z", -50, "AA:BB:CC:DD:EE:0F"}},
        {"zero address keeps the old one", "", -50,
         with({0x54, 0x4D, 0, 0, 0, 0, 0, 0}), first, {"A", "Zelto", -50, "11:22:33:44:55:66"}},
        {"7 bytes", "", -50, with({0x54, 0x4D, 1, 2, 3, 4, 5}), first,
         {"A", "Zelto", -50, "11:22:33:44:55:66"}},
        {"10 bytes", "", -50, with({0x54, 0x4D, 1, 2, 3, 4, 5, 6, 7, 8}), first,
         {"A", "Zelto", -50, "11:22:33:44:55:66"}},
        {"other tag", "", -50, with({0x55, 0x4D, 1, 2, 3, 4, 5, 6}), std::nullopt,
         {"A", "", -50, std::nullopt}},
        {"no reading keeps the old one", "", 127, std::nullopt, first,
         {"A", "Zelto", -60, "11:22:33:44:55:66"}},
        {"no reading and nothing before", "", 127, std::nullopt, std::nullopt,
         {"A", "", 127, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RingDevice::discovered("A", c.name, c.rssi, c.data, c.previous), c.expected);
    }
}

} // namespace
} // namespace zelto
