/*
 * Sends texts with control characters, a backslash and non-ASCII letters through ringDiagnostic
 * and compares each line that reaches the sink with its expected escaped form after the tag and a
 * space.
 */
#include "ring/ring_diagnostics.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

TEST(RingDiagnostics, TextFromTheRingCannotBreakTheLine) {
    struct Case {
        std::string text;
        std::string written;
    };
    std::vector<Case> cases = {
        {"rejected message=busy", "rejected message=busy"},
        {"message=a\nb\r\tc", "message=a\\nb\\r\\tc"},
        {std::string("x\0y", 3) + "\x1B[2J\x7F", "x\\x00y\\x1B[2J\\x7F"},
        {"next\xC2\x85line", "next\\u{85}line"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xC3\xA9 \xE2\x80\x94 ok", "caf\xC3\xA9 \xE2\x80\x94 ok"},
    };
    std::vector<std::string> lines;
    setRingDiagnosticSink([&](const std::string& line) { lines.push_back(line); });
    for (const auto& c : cases) ringDiagnostic("[ring.auth]", c.text);
    // The sink holds a reference to the local vector, so it is removed before the test returns.
    setRingDiagnosticSink(nullptr);
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], "[ring.auth] " + cases[i].written);
}

} // namespace
} // namespace zelto
