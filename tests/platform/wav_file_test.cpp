/*
 * Builds WAV files byte by byte in memory, hands them to WavReader through a descriptor, and
 * checks the samples, the format or the error text that comes back. The small builders nest:
 * number encoders fill chunks, and chunks are wrapped in a RIFF header. Sizes are passed apart
 * from the bodies, so a header can claim more than the file holds. Most inputs go through a
 * rewound temporary file, while the last test uses a pipe, which has no size and cannot seek.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/wav_file.h"

namespace zelto {
namespace {

using Bytes = std::string;
using namespace std::string_literals;

// Shifting makes the order little-endian on any host: 48000 (0xBB80) becomes 80 BB 00 00. The
// braces build the string from characters, so zero bytes are kept.
Bytes le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
Bytes le16(uint16_t v) { return {char(v), char(v >> 8)}; }
// Adds no pad byte after an odd body; the caller appends it.
Bytes chunk(const char* id, uint32_t size, const Bytes& body) { return id + le32(size) + body; }
// Oversized values wrap instead of failing: 65535 channels of 16 bits give 131070, stored as an
// align of 65534.
Bytes fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    uint16_t align = uint16_t(channels * bits / 8);
    return chunk("fmt ", 16, le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits));
}
// The RIFF size counts the four bytes of "WAVE" and the chunks, not the eight bytes before them.
Bytes wave(const Bytes& chunks) { return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks; }
// Two 16-bit samples: half scale up and down.
const Bytes samples = le16(16384) + le16(uint16_t(-16384));

struct Opened {
    std::optional<WavReader::Format> format;
    std::string error;
    std::vector<float> values;
};

// Opens `bytes` as a regular file, as loadWav and encode-track do.
Opened open(const Bytes& bytes) {
    FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // The reader works on the descriptor, so stdio's buffer must be written out first; the seek
    // then rewinds the offset both share.
    std::fflush(file);
    ::lseek(::fileno(file), 0, SEEK_SET);
    Opened out;
    if (auto reader = WavReader::open(::fileno(file), &out.error)) {
        out.format = reader->format();
        std::vector<float> block;
        while (reader->read(block, 1024) > 0) out.values.insert(out.values.end(), block.begin(), block.end());
    }
    std::fclose(file);
    return out;
}

TEST(WavReader, ReadsPcmAndSkipsOtherChunks) {
    // The three-byte LIST body needs a pad byte its size does not count. The s suffix matters: a
    // plain "\0" would append nothing.
    auto a = open(wave(chunk("LIST", 3, "abc") + "\0"s + fmt(1, 1, 48000, 16) + chunk("data", 4, samples)));
    ASSERT_TRUE(a.format) << a.error;
    EXPECT_EQ(a.format->channels, 1);
    EXPECT_EQ(a.format->sampleRate, 48000);
    EXPECT_EQ(a.values, (std::vector<float>{0.5f, -0.5f}));
    // A data chunk cut short gives what is there; a streamed one (size 0) runs to the end.
    auto cut = open(wave(fmt(1, 1, 48000, 16) + chunk("data", 1000, samples)));
    EXPECT_EQ(cut.values, (std::vector<float>{0.5f, -0.5f})) << cut.error;
    // With two channels the same two samples are one frame, returned interleaved.
    auto streamed = open(wave(fmt(1, 2, 44100, 16) + chunk("data", 0, samples)));
    EXPECT_EQ(streamed.values, (std::vector<float>{0.5f, -0.5f})) << streamed.error;
    auto wide = open(wave(fmt(1, 32, 384000, 16) + chunk("data", 0, "")));
    EXPECT_TRUE(wide.format) << wide.error;
}

TEST(WavReader, RefusesHeadersItCannotTrust) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error; // a part of the message
    } cases[] = {
        // A 100-byte file claiming a 4 GB chunk: refused before any allocation.
        {"huge chunk", wave(chunk("LIST", 0xFFFFFFF0, Bytes(80, 'x'))), "runs past the end of the file"},
        {"huge fmt", wave(chunk("fmt ", 0xFFFFFFF0, Bytes(80, 'x'))), "runs past the end of the file"},
        {"long fmt", wave(chunk("fmt ", 2000, Bytes(2000, '\0'))), "fmt chunk of 2000 bytes"},
        {"65535 channels at 4 GHz", wave(fmt(1, 65535, 4000000000u, 16) + chunk("data", 0, samples)), "channels"},
        {"no channels", wave(fmt(1, 0, 48000, 16) + chunk("data", 0, samples)), "0 channels"},
        {"33 channels", wave(fmt(1, 33, 48000, 16) + chunk("data", 0, samples)), "33 channels"},
        {"4 GHz", wave(fmt(1, 2, 4000000000u, 16) + chunk("data", 0, samples)), "sample rate"},
        {"0 Hz", wave(fmt(3, 1, 0, 32) + chunk("data", 0, samples)), "sample rate"},
        {"8-bit", wave(fmt(1, 1, 48000, 8) + chunk("data", 0, samples)), "16-bit"},
        {"data first", wave(chunk("data", 4, samples) + fmt(1, 1, 48000, 16)), "before the fmt"},
        {"not RIFF", "RIFX" + le32(4) + "WAVE", "not a RIFF WAVE"},
        {"empty", "", "not a RIFF WAVE"},
        {"no data", wave(fmt(1, 1, 48000, 16)), "no data chunk"},
    };
    for (auto& c : cases) {
        auto r = open(c.bytes);
        EXPECT_FALSE(r.format) << c.name;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
    }
}

TEST(WavReader, SkipsALargeChunkInAPipeWithoutHoldingIt) {
    // 1 MB of metadata ahead of the format, through a pipe (no file size to check against).
    Bytes bytes = wave(chunk("LIST", 1 << 20, Bytes(1 << 20, 'm')) + fmt(1, 1, 16000, 16) + chunk("data", 4, samples));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe usually holds far less than 1 MB, so writing on this thread would block before the
    // reader started.
    std::thread writer([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(fds[1]);
    });
    std::string error;
    auto reader = WavReader::open(fds[0], &error);
    ASSERT_TRUE(reader) << error;
    std::vector<float> block;
    EXPECT_EQ(reader->read(block, 16), 2u);
    // Joined before the read end closes, since a write to a pipe without a reader raises SIGPIPE.
    writer.join();
    ::close(fds[0]);
}

} // namespace
} // namespace zelto
