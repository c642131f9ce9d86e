#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/stdin_reader.h"
#include "protocol/helper_command.h"

namespace zelto {
namespace {

using C = HelperCommand;
using V = std::vector<HelperCommand>;

// Runs a reader over `input` (through an unlinked temporary file) and
// returns the commands it passed on.
V readAll(const std::string& input) {
    FILE* file = std::tmpfile();
    EXPECT_TRUE(file);
    EXPECT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
    std::fflush(file);
    ::lseek(::fileno(file), 0, SEEK_SET);
    V seen;
    bool ended = false;
    StdinReader reader(
        ::fileno(file), [&](HelperCommand c) { seen.push_back(std::move(c)); },
        [&] { ended = true; });
    reader.run();
    std::fclose(file);
    EXPECT_TRUE(ended);
    return seen;
}

TEST(StdinReader, LongLinesNulBytesAndAnUnfinishedLastLine) {
    // A 40 MB command (unknown keys are ignored) arrives over many reads.
    std::string big = R"({"type":"pause","pad":")" + std::string(40 << 20, 'x') + "\"}";
    EXPECT_EQ(readAll(big + "\n" + R"({"type":"resume"})" + "\r\n"), (V{C::Pause{}, C::Resume{}}));
    // A NUL inside the line spoils the whole line, not just its tail.
    EXPECT_EQ(readAll(std::string("{\"type\":\"shutdown\"}\0junk\n{\"type\":\"pause\"}\n", 42)), (V{C::Pause{}}));
    EXPECT_EQ(readAll(R"({"type":"pause"})" "\n" R"({"type":"resume"})"), (V{C::Pause{}, C::Resume{}}));
}

} // namespace
} // namespace zelto
