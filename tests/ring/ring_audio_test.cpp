/*
 * Feeds RingAudio encoded tones whole, cut up, out of order or damaged, and checks the 16-bit PCM
 * chunks it gives back and the kind of failure it raises. Bytes go in through append, which places
 * them by their offset in the stream, decodes the frames that follow on without a hole and returns
 * the PCM of those but the newest. That one stays held until finish, where the receipt decides how
 * many of its samples count. The tests rest on one piece of arithmetic: a frame is 960 samples, or
 * 1,920 bytes, which makes three chunks of 640.
 */
#include "ring/ring_audio.h"

#include <gtest/gtest.h>

#include <cmath>

#include "opus_stream.h"
#include "ring_bytes.h"

namespace zelto {
namespace {

using namespace zelto::testing;
using RingWire::Failure;
using Kind = Failure::Kind;

// Adds up bytes, not samples: callers compare it with a sample count times 2.
size_t totalBytes(const std::vector<Bytes>& chunks) {
    size_t n = 0;
    for (const auto& c : chunks) n += c.size();
    return n;
}

// Frames i..j of the stream as one packet.
RingWire::Packet frames(const OpusStream& s, size_t i, size_t j) {
    // The range is half-open: j itself is left out. frameStarts has no entry for the end of the
    // stream, so j equal to the frame count takes everything up to the last byte.
    size_t to = j < s.frameStarts.size() ? s.frameStarts[j] : s.bytes.size();
    return s.slice(s.frameStarts[i], to);
}

// The newest frame can only go out once it is known not to be the last, since the receipt may cut
// the last one short. So one frame in gives nothing, and each later frame releases the one before
// it.
TEST(RingAudio, HoldsTheNewestFrameBack) {
    auto s = OpusStream::tone(4);
    RingAudio audio(4, 9);
    EXPECT_TRUE(audio.append(frames(s, 0, 1)).empty());
    auto second = audio.append(frames(s, 1, 2));
    ASSERT_EQ(second.size(), 3u);
    for (const auto& chunk : second) EXPECT_EQ(chunk.size(), 640u);
    EXPECT_EQ(audio.append(frames(s, 2, 4)).size(), 6u);
    // emitted() counts samples: nine chunks of 320 are 2,880, the first three frames.
    EXPECT_EQ(audio.emitted(), 9u * 320);

    // The receipt trims the held frame to the ring's own count.
    auto rest = audio.finish(s.receipt(4 * 960 - 500));
    // The receipt counts 3,340 samples and 2,880 have gone out, so 460 remain: 920 bytes, in
    // chunks of 640 and 280.
    EXPECT_EQ(totalBytes(rest), size_t(960 - 500) * 2);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_TRUE(audio.finished());
}

TEST(RingAudio, DecodedToneRoundTripsThroughTheCodec) {
    auto s = OpusStream::tone(20, 440);
    RingAudio audio(4, 9);
    auto chunks = audio.append(s.slice(0, s.bytes.size()));
    auto rest = audio.finish(s.receipt(20 * 960));
    chunks.insert(chunks.end(), rest.begin(), rest.end());
    EXPECT_EQ(totalBytes(chunks), 20u * 960 * 2);
    // Past the codec's start-up, the decoded tone is as loud as the one encoded
    // (amplitude 0.3: rms 0.21, about -13.5 dBFS).
    double level = RingAudio::level(chunks[30]);
    // The level maps -55 dBFS to 0 and full scale to 1, so -13.5 dBFS comes to about 41.5 / 55 =
    // 0.755. Chunk 30 is the first of the eleventh frame.
    EXPECT_NEAR(level, (20 * std::log10(0.3 / std::sqrt(2.0)) + 55) / 55, 0.05);
}

TEST(RingAudio, HolesWaitAndRepeatsAddNothing) {
    auto s = OpusStream::tone(6);
    RingAudio audio(4, 9);
    // Frames 2...5 arrive before frames 0 and 1: held without decoding.
    EXPECT_TRUE(audio.append(frames(s, 2, 6)).empty());
    // frameCount() covers only frames decoded in an unbroken run from the start, not those waiting
    // behind a hole.
    EXPECT_EQ(audio.frameCount(), 0u);
    // A frame whose header arrived but whose Opus bytes have not waits.
    EXPECT_TRUE(audio.append(s.slice(0, 3)).empty());
    EXPECT_EQ(audio.frameCount(), 0u);
    // The packet that fills the hole releases every frame behind it, in order.
    auto released = audio.append(s.slice(3, s.frameStarts[2]));
    EXPECT_EQ(audio.frameCount(), 6u);
    // Six frames are now decoded and the newest is held, so five go out at three chunks each.
    EXPECT_EQ(released.size(), 15u);
    EXPECT_TRUE(audio.append(frames(s, 1, 2)).empty());
    EXPECT_EQ(audio.frameCount(), 6u);
}

TEST(RingAudio, FrameIndexWrapsAfter255) {
    auto s = OpusStream::tone(258, 300, 6000);
    RingAudio audio(4, 9);
    auto chunks = audio.append(s.slice(0, s.bytes.size()));
    EXPECT_EQ(audio.frameCount(), 258u);
    // The index on the wire is one byte, so frame 256 carries 0 again while frameCount() goes on
    // past it.
    EXPECT_EQ(s.bytes[s.frameStarts[256]], 0);
    EXPECT_EQ(chunks.size(), 257u * 3);
}

TEST(RingAudio, BadStreamsFail) {
    auto s = OpusStream::tone(3);
    struct Case {
        const char* what;
        std::function<void(RingAudio&)> call;
        Kind failure;
    };
    std::vector<Case> cases = {
        {"other epoch", [&](RingAudio& a) { a.append(s.slice(0, 10, 9, 5)); }, Kind::stale},
        {"other stream", [&](RingAudio& a) { a.append(s.slice(0, 10, 8, 4)); }, Kind::stale},
        {"pre-roll",
         [&](RingAudio& a) {
             auto p = s.slice(0, 10);
             // Stream and epoch still match here, so the flag alone has to make the packet stale.
             p.preRoll = true;
             a.append(p);
         },
         Kind::stale},
        {"length 0", [&](RingAudio& a) { a.append(RingWire::Packet{9, 4, 0, false, {0, 0, 1}}); },
         Kind::opus},
        {"wrong index", [&](RingAudio& a) {
             Bytes b = s.bytes;
             // The first frame has to carry index 0, even though the rest of the stream is intact.
             b[0] = 1;
             a.append(RingWire::Packet{9, 4, 0, false, b});
         },
         Kind::opus},
        {"not Opus", [&](RingAudio& a) {
             // A code-3 packet header with no frames does not decode.
             a.append(RingWire::Packet{9, 4, 0, false, {0, 1, 0x03}});
         },
         Kind::opus},
        {"conflict", [&](RingAudio& a) {
             // Bytes 0 to 9 never arrive, so nothing can be decoded: the failure has to come from
             // comparing the second packet with the bytes already held.
             a.append(s.slice(10, 20));
             Bytes other(s.bytes.begin() + 10, s.bytes.begin() + 20);
             other[3] ^= 1;
             a.append(RingWire::Packet{9, 4, 10, false, other});
         },
         Kind::conflict},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Epoch comes first here, stream second, the reverse of RingWire::Packet. A new object per
        // case keeps one failure from affecting the next.
        RingAudio audio(4, 9);
        EXPECT_EQ(failureKind([&] { c.call(audio); }), c.failure);
    }
}

TEST(RingAudio, ReceiptChecks) {
    auto s = OpusStream::tone(3);
    const uint64_t held = 3 * 960;
    struct Case {
        const char* what;
        std::function<RingWire::Receipt()> receipt;
        std::optional<Kind> failure;
    };
    // After the append 1,920 samples have gone out and 2,880 are decoded. The receipt's count must
    // lie above the first and not above the second: 959 fewer is 1,921 and passes, 960 fewer is
    // 1,920 and fails.
    std::vector<Case> cases = {
        {"exact", [&] { return s.receipt(held); }, std::nullopt},
        {"959 fewer", [&] { return s.receipt(held - 959); }, std::nullopt},
        {"960 fewer", [&] { return s.receipt(held - 960); }, Kind::samples},
        {"more than held", [&] { return s.receipt(held + 1); }, Kind::samples},
        {"other epoch", [&] { return s.receipt(held, 9, 5); }, Kind::stale},
        {"other hash",
         [&] {
             auto r = s.receipt(held);
             r.hash[0] ^= 1;
             return r;
         },
         Kind::digest},
        {"other frame count",
         [&] {
             auto r = s.receipt(held);
             // Three frames were decoded, so a receipt for two is refused although its bytes and
             // hash match.
             r.frames = 2;
             return r;
         },
         Kind::samples},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RingAudio audio(4, 9);
        audio.append(s.slice(0, s.bytes.size()));
        EXPECT_EQ(failureKind([&] { audio.finish(c.receipt()); }), c.failure);
    }
}

TEST(RingAudio, GapLeavesTheCaptureReadyForALaterFinish) {
    auto s = OpusStream::tone(3);
    RingAudio audio(4, 9);
    audio.append(frames(s, 0, 2));
    // Frame 2 is missing, and the failed finish must leave the held frame and the decoder as they
    // were, since the same object is completed below.
    EXPECT_EQ(failureKind([&] { audio.finish(s.receipt(3 * 960)); }), Kind::gap);
    // Bytes beyond a hole are a gap too.
    RingAudio holey(4, 9);
    holey.append(frames(s, 0, 1));
    holey.append(frames(s, 2, 3));
    EXPECT_EQ(failureKind([&] { holey.finish(s.receipt(3 * 960)); }), Kind::gap);

    audio.append(frames(s, 2, 3));
    auto rest = audio.finish(s.receipt(3 * 960));
    // Only frame 2 is left for finish: frame 1 went out with the append just above.
    EXPECT_EQ(totalBytes(rest), 960u * 2);
    // A capture ends once; even the same receipt is stale the second time.
    EXPECT_EQ(failureKind([&] { audio.finish(s.receipt(3 * 960)); }), Kind::stale);
    // After the end: a copy of held bytes is fine, anything beyond is stale.
    EXPECT_TRUE(audio.append(frames(s, 1, 2)).empty());
    // Starts on the last held byte and repeats it correctly, so only the one byte past the end can
    // be at fault.
    RingWire::Packet beyond{9, 4, int64_t(s.bytes.size()) - 1, false, {s.bytes.back(), 0}};
    EXPECT_EQ(failureKind([&] { audio.append(beyond); }), Kind::stale);
}

TEST(RingAudio, EmptyCaptureAndOwedSamples) {
    RingAudio empty(4, 9);
    OpusStream none;
    auto r = none.receipt(0);
    // With no frames at all, a count of 0 samples is accepted, unlike the case below where a frame
    // is held.
    EXPECT_TRUE(empty.finish(r).empty());
    EXPECT_TRUE(empty.finished());

    // One whole frame held: the ring cannot count fewer samples than went out
    // (none yet) but must count more than 0 here.
    auto s = OpusStream::tone(1);
    RingAudio one(4, 9);
    one.append(s.slice(0, s.bytes.size()));
    EXPECT_EQ(failureKind([&] { one.finish(s.receipt(0)); }), Kind::samples);

    // 500 owed samples are 1,000 bytes: chunks of 640 and 360.
    RingAudio owed(4, 9);
    owed.append(s.slice(0, s.bytes.size()));
    auto chunks = owed.finish(s.receipt(500));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 640u);
    EXPECT_EQ(chunks[1].size(), 360u);
}

TEST(RingAudio, Level) {
    Bytes silence(640, 0);
    EXPECT_EQ(RingAudio::level(silence), 0.0);
    // No samples at all must give 0 too, with no division by a count of zero showing through.
    EXPECT_EQ(RingAudio::level({}), 0.0);
    Bytes square(640);
    for (size_t i = 0; i < square.size(); i += 2) {
        // Alternates between the two 16-bit extremes, so the rms is almost exactly full scale: 0
        // dBFS, level 1. Samples are stored low byte first.
        int16_t v = (i / 2) % 2 ? 32767 : -32768;
        square[i] = uint8_t(uint16_t(v));
        square[i + 1] = uint8_t(uint16_t(v) >> 8);
    }
    EXPECT_NEAR(RingAudio::level(square), 1.0, 0.001);
    // A steady value of 0.01 full scale: rms 0.01, -40 dBFS.
    Bytes quiet(640);
    for (size_t i = 0; i < quiet.size(); i += 2) {
        auto v = uint16_t(int16_t(std::lround(0.01 * 32768)));
        quiet[i] = uint8_t(v);
        quiet[i + 1] = uint8_t(v >> 8);
    }
    // -40 dBFS lies 15 dB above the -55 floor, so the level is 15 / 55, about 0.273. Rounding
    // 327.68 to 328 shifts it far less than the tolerance.
    EXPECT_NEAR(RingAudio::level(quiet), 15.0 / 55, 0.002);
}

} // namespace
} // namespace zelto
