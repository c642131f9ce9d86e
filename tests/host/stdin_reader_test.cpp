#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "host/stdin_reader.h"
#include "protocol/helper_command.h"
#include "support/log.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELTO_HEAP_COUNTS 1
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc)(const volatile void*, size_t),
                                              void (*free)(const volatile void*));
size_t __sanitizer_get_current_allocated_bytes();
}
#endif

namespace zelto {
namespace {

using C = HelperCommand;
using V = std::vector<HelperCommand>;

HelperCommand copied(std::string text) { return C::Dictation{{DictationCommand::Copy{std::move(text)}}}; }

// Runs a reader over `input` (through an unlinked temporary file).
void readInto(const std::string& input, const StdinReader::OnCommand& onCommand,
              size_t maxLine = StdinReader::kMaxLine) {
    FILE* file = std::tmpfile();
    ASSERT_TRUE(file);
    EXPECT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
    std::fflush(file);
    ::lseek(::fileno(file), 0, SEEK_SET);
    bool ended = false;
    StdinReader reader(::fileno(file), onCommand, [&] { ended = true; }, maxLine);
    reader.run();
    std::fclose(file);
    EXPECT_TRUE(ended);
}

// The commands a reader passes on from `input`.
V readAll(const std::string& input, size_t maxLine = StdinReader::kMaxLine) {
    V seen;
    readInto(input, [&](HelperCommand c) { seen.push_back(std::move(c)); }, maxLine);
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

#ifdef ZELTO_HEAP_COUNTS
// The sanitizer's allocator counts the bytes in use; a hook on every
// allocation keeps the highest count seen.
std::atomic<size_t> gPeak{0};
void notePeak(const volatile void*, size_t) {
    size_t now = __sanitizer_get_current_allocated_bytes();
    size_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
}
void noFree(const volatile void*) {}

struct Heap {
    Heap() {
        static bool installed = __sanitizer_install_malloc_and_free_hooks(notePeak, noFree) != 0;
        EXPECT_TRUE(installed);
        base = __sanitizer_get_current_allocated_bytes();
        gPeak = base;
    }
    // Bytes in use now and at most since construction, above what was in use then.
    size_t now() const { return __sanitizer_get_current_allocated_bytes() - base; }
    size_t peak() const { return gPeak - base; }
    size_t base;
};
#endif

// A command whose payload (an unknown key) is `size` bytes long.
std::string paddedPause(size_t size) {
    const std::string head = R"({"type":"pause","pad":")", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(StdinReader, ALargeLineCostsOneCopyAtMostAndIsGivenBack) {
#ifndef ZELTO_HEAP_COUNTS
    GTEST_SKIP() << "counts the heap through a sanitizer's allocator";
#else
    constexpr size_t kSize = 8 << 20;
    const std::string input = R"({"type":"copy","text":")" + std::string(kSize, 'x') + "\"}\n" +
                              R"({"type":"resume"})" "\n";
    Heap heap;
    size_t copied = 0, afterwards = SIZE_MAX;
    readInto(input, [&](HelperCommand c) {
        auto* dictation = c.get<C::Dictation>();
        if (auto* copy = dictation ? std::get_if<DictationCommand::Copy>(&dictation->command.value) : nullptr)
            copied = copy->text.size();
        else
            afterwards = heap.now();
    });
    EXPECT_EQ(copied, kSize);
    // The parser's record of the token and the string made of it, each
    // reserved by doubling (room that is never touched); the line itself is
    // let go of as it is parsed. A further copy of the line would show.
    EXPECT_LE(heap.peak(), 5 * kSize) << double(heap.peak()) / kSize << " times the line";
    EXPECT_LE(afterwards, 1u << 20) << "held after the large line";
#endif
}

TEST(StdinReader, LongLinesKeepTheirCharactersWhereverTheReadsSplitThem) {
    // Three-byte characters, long enough that some fall across the places
    // where a long line is cut into pieces.
    std::string euros;
    for (int i = 0; i < 400000; ++i) euros += "\u20ac";
    const auto copy = [](const std::string& text) { return R"({"type":"copy","text":")" + text + "\"}"; };
    struct Case {
        const char* name;
        std::string line;
        V expected;
    };
    const Case cases[] = {
        {"valid", copy(euros) + "\r", {copied(euros)}},
        {"an invalid byte", copy(euros + "\xff" + euros), {copied(euros + "\ufffd" + euros)}},
        {"a cut character", copy(euros.substr(1)), {copied("\ufffd\ufffd" + euros.substr(3))}},
        {"a NUL", copy(euros + std::string(1, '\0') + "x"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(c.line + "\n" + R"({"type":"resume"})"), [&] {
            V all = c.expected;
            all.push_back(C::Resume{});
            return all;
        }());
    }
}

TEST(StdinReader, LinesOverTheLimitAreSkippedAsTheyComeAndLogged) {
    std::vector<LogRecord> logged;
    setLogSink([&](const LogRecord& r) { logged.push_back(r); });
    constexpr size_t kLimit = 1 << 20;
    const std::string resume = R"({"type":"resume"})";
    EXPECT_EQ(readAll(paddedPause(kLimit) + "\n" + resume + "\n", kLimit), (V{C::Pause{}, C::Resume{}}));
    EXPECT_TRUE(logged.empty());
    // Over the limit: by one byte, by far, as the unfinished last line.
    const std::string input = paddedPause(kLimit + 1) + "\n" + resume + "\n" + paddedPause(kLimit * 16) +
                              "\n" + resume + "\n" + paddedPause(kLimit + 1);
#ifdef ZELTO_HEAP_COUNTS
    Heap heap;
#endif
    EXPECT_EQ(readAll(input, kLimit), (V{C::Resume{}, C::Resume{}}));
#ifdef ZELTO_HEAP_COUNTS
    // However long the line, the reader holds no more than the limit.
    EXPECT_LE(heap.peak(), 2 * kLimit);
#endif
    setLogSink(nullptr);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].level, LogLevel::error);
    EXPECT_EQ(logged[0].message, "skipped an input line longer than 1048576 bytes");
}

} // namespace
} // namespace zelto
