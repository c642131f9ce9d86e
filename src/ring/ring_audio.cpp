/*
 * Rebuilds one audio stream from packets that may arrive out of order and turns it into PCM
 * chunks. Each packet goes into the assembly by offset; append then decodes the frames that lie
 * wholly within the gapless prefix, queues their PCM in the tail and hands out chunks while enough
 * is held. finish checks length, hash, frame count and sample count against the receipt before it
 * releases the rest. A stream takes one successful finish, after which append returns no more
 * audio.
 */
#include "ring/ring_audio.h"

#include <openssl/evp.h>
#include <opus.h>

#include <algorithm>
#include <cmath>

namespace zelto {

namespace {

using RingWire::Failure;
using Kind = Failure::Kind;

Bytes sha256(ByteView bytes) {
    Bytes digest(32);
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) ||
        length != 32)
        throw Failure(Kind::digest);
    return digest;
}

// Cuts `count` bytes from `from` into chunks, the last one possibly shorter.
void cut(const uint8_t* from, size_t count, std::vector<Bytes>& out) {
    for (size_t at = 0; at < count; at += RingAudio::chunkBytes) {
        size_t n = std::min(RingAudio::chunkBytes, count - at);
        out.emplace_back(from + at, from + at + n);
    }
}

} // namespace

RingAudio::RingAudio(uint64_t epoch, uint64_t stream)
    : epoch_(epoch), stream_(stream), frame_(frameSamples) {
    int error = OPUS_OK;
    decoder_ = opus_decoder_create(sampleRate, 1, &error);
    if (!decoder_ || error != OPUS_OK) {
        if (decoder_) opus_decoder_destroy(decoder_);
        throw Failure(Kind::opus);
    }
}

RingAudio::~RingAudio() { opus_decoder_destroy(decoder_); }

std::vector<Bytes> RingAudio::append(const RingWire::Packet& packet) {
    if (packet.epoch != epoch_ || packet.stream != stream_ || packet.preRoll)
        throw Failure(Kind::stale);
    if (finished_) {
        // Late copies of bytes already held are tolerated after the end.
        if (int64_t(assembly_.bytes.size()) - packet.offset < int64_t(packet.data.size()))
            throw Failure(Kind::stale);
        assembly_.insert(packet.offset, packet.data);
        return {};
    }
    assembly_.insert(packet.offset, packet.data);

    std::vector<Bytes> chunks;
    const int64_t prefix = assembly_.contiguousPrefix();
    const uint8_t* stream = assembly_.bytes.data();
    // A frame is an index byte, a length byte and that many bytes of Opus data, so two bytes are
    // needed before the length can be read.
    while (prefix - parsed_ >= 2) {
        int64_t length = stream[parsed_ + 1];
        if (length == 0) throw Failure(Kind::opus);
        if (prefix - parsed_ < length + 2) break; // the rest of the frame is still on its way
        // The expected index is a uint8_t and wraps from 255 to 0 along with the frames.
        if (stream[parsed_] != expectedIndex_) throw Failure(Kind::opus);
        std::fill(frame_.begin(), frame_.end(), 0);
        int decoded = opus_decode(decoder_, stream + parsed_ + 2, opus_int32(length), frame_.data(),
                                  frameSamples, 0);
        if (decoded != frameSamples) throw Failure(Kind::opus);
        ++frameCount_;
        ++expectedIndex_;
        parsed_ += length + 2;
        for (int16_t sample : frame_) {
            auto u = uint16_t(sample);
            tail_.push_back(uint8_t(u));
            tail_.push_back(uint8_t(u >> 8));
        }
        // A frame is 1920 bytes. The first stays below 2560 and yields nothing; the second makes
        // 3840, which yields three chunks and leaves 1920, one whole frame that the receipt may
        // still shorten.
        while (tail_.size() - tailStart_ >= holdBytes) {
            chunks.emplace_back(tail_.begin() + ptrdiff_t(tailStart_),
                                tail_.begin() + ptrdiff_t(tailStart_ + chunkBytes));
            tailStart_ += chunkBytes;
            emitted_ += chunkBytes / 2;
        }
    }
    // Handed-out bytes are erased once per call rather than once per chunk, which would shift the
    // tail each time.
    tail_.erase(tail_.begin(), tail_.begin() + ptrdiff_t(tailStart_));
    tailStart_ = 0;
    return chunks;
}

std::vector<Bytes> RingAudio::finish(const RingWire::Receipt& receipt) {
    if (finished_ || receipt.epoch != epoch_ || receipt.stream != stream_)
        throw Failure(Kind::stale);
    tail_.erase(tail_.begin(), tail_.begin() + ptrdiff_t(tailStart_));
    tailStart_ = 0;
    const int64_t prefix = assembly_.contiguousPrefix();
    // The stream must end where the receipt says, with no bytes beyond a hole and no partly
    // received frame. This is checked first, so the caller can append what is missing and call
    // again.
    if (uint64_t(prefix) != receipt.end || int64_t(assembly_.bytes.size()) != prefix ||
        parsed_ != prefix)
        throw Failure(Kind::gap);
    if (sha256(ByteView(assembly_.bytes).first(size_t(prefix))) != receipt.hash)
        throw Failure(Kind::digest);
    if (frameCount_ != receipt.frames) throw Failure(Kind::samples);
    // The receipt may trim at most 959 samples, less than one frame, and nothing already emitted.
    // After two frames 960 samples are out and 960 held; a receipt of 1500 leaves 540, sent as
    // chunks of 640 and 440 bytes.
    const uint64_t held = emitted_ + tail_.size() / 2;
    if (receipt.samples < emitted_ || receipt.samples > held ||
        held - receipt.samples > uint64_t(frameSamples - 1))
        throw Failure(Kind::samples);

    std::vector<Bytes> chunks;
    cut(tail_.data(), size_t(receipt.samples - emitted_) * 2, chunks);
    finished_ = true;
    tail_.clear();
    return chunks;
}

double RingAudio::level(ByteView chunk) {
    if (chunk.empty()) return 0;
    size_t count = chunk.size() / 2;
    if (count == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i + 1 < chunk.size(); i += 2) {
        double s = int16_t(uint16_t(chunk[i] | chunk[i + 1] << 8)) / 32768.0;
        sum += s * s;
    }
    double rms = std::sqrt(sum / double(count));
    // The floor keeps log10 away from zero on silence. An rms of 0.1 is -20 dB and gives 35/55,
    // about 0.64.
    double level = (20 * std::log10(std::max(rms, 0.000001)) + 55) / 55;
    return std::clamp(level, 0.0, 1.0);
}

} // namespace zelto
