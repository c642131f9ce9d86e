/*
 * Runs a location probe against a simulated location service on virtual time and checks the one
 * JSON line it reports. A JSON section sets the simulated status, answer, delay and fix. The
 * harness installs the service in the world, applies that section, posts the probe's start to the
 * main queue and leaves the clock to the test. Reports land in a list of lines with a parallel
 * list of times, while prompts and requests are counted from the world's traces. The status
 * mapping and the line format are checked directly, without the harness.
 */
#include <gtest/gtest.h>

#include "host/location_probe.h"
#include "platform/sim/sim_location.h"
#include "platform/sim/sim_world.h"
#include "runtime/sim_runtime.h"

namespace zelto {
namespace {

constexpr const char* kFix =
    R"({"latitude":52.37,"longitude":4.89,"accuracy":35,"timestamp":1741079107.25})";

struct Harness {
    SimRuntime rt;
    SimWorld world;
    // Declared after the runtime because its initializer takes the runtime's main queue, and
    // members are built in declaration order.
    SimLocation location{rt.main()};
    std::vector<std::string> lines;
    std::vector<double> at;
    // Declared last so that this reference is released first, while the location, the runtime and
    // the lists the callback writes to still exist.
    std::shared_ptr<LocationProbe> probe;

    explicit Harness(const std::string& section) {
        location.install(world);
        auto e = world.apply(*parseJson(R"({"location":)" + section + "}"));
        EXPECT_FALSE(e) << *e;
    }
    void start(bool request) {
        probe = LocationProbe::make(
            request,
            [this](const LocationReading& r) {
                // Both lists grow together, so at[i] is the virtual time at which lines[i] was
                // reported.
                lines.push_back(r.line());
                at.push_back(rt.now().host);
            },
            location, rt.main());
        // The start runs as a task on the main queue. Running until idle carries it out without
        // moving the clock, so a test can count prompts right after start.
        rt.main().post([this] { probe->start(); });
        rt.runUntilIdle();
    }
    int prompts() const {
        int n = 0;
        for (auto& t : world.traces()) n += t["event"] == "locationPrompt";
        return n;
    }
    int requests() const {
        int n = 0;
        for (auto& t : world.traces()) n += t["event"] == "locationRequest";
        return n;
    }
};

TEST(LocationAccess, FromStatus) {
    EXPECT_EQ(locationAccessFromStatus(0), LocationAccess::undetermined);
    EXPECT_EQ(locationAccessFromStatus(1), LocationAccess::denied);
    // 1 and 2 both give denied, while 4 and the largest 32-bit value both give unavailable.
    EXPECT_EQ(locationAccessFromStatus(2), LocationAccess::denied);
    EXPECT_EQ(locationAccessFromStatus(3), LocationAccess::granted);
    EXPECT_EQ(locationAccessFromStatus(4), LocationAccess::unavailable);
    EXPECT_EQ(locationAccessFromStatus(0xFFFFFFFF), LocationAccess::unavailable);
    EXPECT_EQ(fromRaw<LocationAccess>("granted"), LocationAccess::granted);
    EXPECT_FALSE(fromRaw<LocationAccess>("Granted"));
}

TEST(LocationReading, Lines) {
    LocationReading::Fix fix{52.5, 4.25, 35.0, 1741079107.25};
    EXPECT_EQ(LocationReading(LocationAccess::granted, fix).line(),
              R"({"access":"granted","location":{"accuracyMeters":35.0,"capturedAt":"2025-03-04T09:05:07.250Z","latitude":52.5,"longitude":4.25}})");
    // A negative accuracy drops that one key and leaves the coordinates in place. NaN does the
    // same below, but 0 is kept as a real value.
    fix.accuracyMeters = -1;
    EXPECT_EQ(LocationReading(LocationAccess::granted, fix).line(),
              R"({"access":"granted","location":{"capturedAt":"2025-03-04T09:05:07.250Z","latitude":52.5,"longitude":4.25}})");
    fix.accuracyMeters = 0;
    EXPECT_NE(LocationReading(LocationAccess::granted, fix).line().find(R"("accuracyMeters":0)"),
              std::string::npos);
    fix.accuracyMeters = std::nan("");
    EXPECT_EQ(LocationReading(LocationAccess::granted, fix).line().find("accuracyMeters"),
              std::string::npos);
    // Only a granted reading keeps its fix.
    LocationReading denied(LocationAccess::denied, fix);
    EXPECT_FALSE(denied.fix);
    EXPECT_EQ(denied.line(), R"({"access":"denied","location":null})");
}

TEST(LocationProbe, OutcomesByStatus) {
    struct Case {
        std::string section;
        bool request;
        // Virtual seconds to move after the start: 3 lets the delayed answer arrive, 10 reaches
        // the timeout when no fix comes.
        double advance;
        std::string line;
    } cases[] = {
        {R"({"status":0})", false, 0, R"({"access":"undetermined","location":null})"},
        {R"({"status":1})", false, 0, R"({"access":"denied","location":null})"},
        {R"({"status":2})", true, 0, R"({"access":"denied","location":null})"},
        {R"({"status":4})", false, 0, R"({"access":"unavailable","location":null})"},
        {R"({"status":0,"answer":2,"delay":3})", true, 3, R"({"access":"denied","location":null})"},
        {R"({"status":3,"fix":null})", false, 10, R"({"access":"granted","location":null})"},
        {R"({"status":3,"error":true})", false, 0, R"({"access":"granted","location":null})"},
    };
    for (auto& c : cases) {
        Harness h(c.section);
        h.start(c.request);
        h.rt.advance(c.advance);
        ASSERT_EQ(h.lines.size(), 1u) << c.section;
        EXPECT_EQ(h.lines[0], c.line) << c.section;
        // Thirty more seconds run past the ten-second deadline, so a timer still live after the
        // first report would show up as a second line.
        h.rt.advance(30);
        EXPECT_EQ(h.lines.size(), 1u) << "completion called twice: " << c.section;
    }
}

TEST(LocationProbe, FixAfterTwoSecondsWinsAndLaterTimersDoNothing) {
    Harness h(std::string(R"({"status":3,"delay":2,"fix":)") + kFix + "}");
    double start = h.rt.now().host;
    h.start(false);
    // Runs past both the fix at 2 seconds and the deadline at 10; the recorded time tells which of
    // them reported.
    h.rt.advance(20);
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_DOUBLE_EQ(h.at[0] - start, 2.0);
    EXPECT_EQ(h.lines[0],
              R"({"access":"granted","location":{"accuracyMeters":35.0,"capturedAt":"2025-03-04T09:05:07.250Z","latitude":52.37,"longitude":4.89}})");
}

TEST(LocationProbe, TimeoutFallsBackToTheLastKnownLocation) {
    Harness h(std::string(R"({"status":3,"lastKnown":)") + kFix + "}");
    double start = h.rt.now().host;
    h.start(false);
    h.rt.advance(9.9);
    EXPECT_TRUE(h.lines.empty());
    // 9.9 + 0.2 = 10.1, just past the deadline. The time is taken inside the callback, so it reads
    // 10.0 and not the end of the advance.
    h.rt.advance(0.2);
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_NEAR(h.at[0] - start, 10.0, 1e-9);
    EXPECT_NE(h.lines[0].find("52.37"), std::string::npos);
}

TEST(LocationProbe, RequestAsksOnceThenLocatesOnce) {
    // The one-second delay applies to the answer and again to the fix, so the line is due after 1
    // + 1 = 2 seconds.
    Harness h(std::string(R"({"status":0,"answer":3,"delay":1,"fix":)") + kFix + "}");
    h.start(true);
    EXPECT_EQ(h.prompts(), 1);
    h.rt.advance(1); // answer arrives
    EXPECT_EQ(h.requests(), 1);
    h.rt.advance(1); // fix arrives
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_NE(h.lines[0].find(R"("access":"granted")"), std::string::npos);
    EXPECT_EQ(h.prompts(), 1);
    EXPECT_EQ(h.requests(), 1);
}

TEST(LocationProbe, WithRequestAndNoAnswerItWaits) {
    Harness h(R"({"status":0})");
    h.start(true);
    h.rt.advance(600);
    EXPECT_TRUE(h.lines.empty()); // no read deadline when asking
    EXPECT_EQ(h.prompts(), 1);
}

} // namespace
} // namespace zelto
