/*
 * Chunks pass through a resampler into 16-bit samples in `pending_`, and full frames are cut from
 * its front. The first chunk of a stream creates the converter and sets `anchor_`, from which
 * frame times are counted. Ending a stream drops the converter, so the next chunk starts another.
 */
#include "capture/live_pcm_encoder.h"

#include <algorithm>
#include <cmath>

#include "capture/host_time.h"
#include "capture/media/resampler.h"

namespace zelto {

namespace {
void appendInt16(const std::vector<float>& samples, std::vector<int16_t>& out) {
    const size_t at = out.size();
    out.resize(at + samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        float s = samples[i];
        // Full scale is symmetric: -1.0 and below give -32767, never -32768.
        float v = s >= 1.0f ? 32767.0f : std::max(s, -1.0f) * 32767.0f;
        out[at + i] = int16_t(std::lround(v));
    }
}
} // namespace

// At least 1, since a length of 0 would keep the loop in append() from ending.
LivePCMEncoder::LivePCMEncoder(int frameSamples) : samplesPerFrame_(std::max(frameSamples, 1)) {}
LivePCMEncoder::~LivePCMEncoder() = default;

std::vector<LivePCMFrame> LivePCMEncoder::append(const AudioChunk& chunk) {
    std::vector<LivePCMFrame> frames;
    if (!(chunk.sampleRate > 0) || chunk.samples.empty()) return frames;
    double host = hostSeconds(chunk.hostTime);
    // With `anchor_` 10 and 1.5 s taken in, 11.5 is expected; a chunk at 11.8 flushes the old
    // stream first.
    if (converter_ && (chunk.sampleRate != inputRate_ || std::fabs(host - (anchor_ + inputSeconds_)) > 0.2))
        frames = flush();
    if (!converter_) {
        converter_ = media::Resampler::make(chunk.sampleRate, outputRate);
        // Frames flushed from the previous stream are still returned.
        if (!converter_) return frames;
        inputRate_ = chunk.sampleRate;
        anchor_ = host;
    }
    convert(chunk.samples);
    inputSeconds_ += double(chunk.samples.size()) / inputRate_;
    while (pending_.size() >= size_t(samplesPerFrame_)) frames.push_back(take(size_t(samplesPerFrame_)));
    return frames;
}

void LivePCMEncoder::convert(const std::vector<float>& samples) {
    if (!converter_) return;
    input_.assign(samples.begin(), samples.end());
    // A sample that is not a number is silence.
    for (float& s : input_)
        if (!std::isfinite(s)) s = 0;
    size_t capacity = size_t(double(input_.size()) * outputRate / inputRate_) + 64;
    converter_->convert(input_.data(), input_.size(), capacity, resampled_);
    appendInt16(resampled_, pending_);
}

void LivePCMEncoder::drain() { appendInt16(converter_->drain(64), pending_); }

LivePCMFrame LivePCMEncoder::take(size_t count) {
    LivePCMFrame frame;
    // Uses `emitted_` before this frame is added: after 1600 samples, `anchor_` + 0.1 s.
    frame.t = anchor_ + double(emitted_) / outputRate;
    frame.data.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // Unsigned, so the shift brings in no sign bits: -2 becomes FE FF.
        auto v = uint16_t(pending_[i]);
        frame.data[2 * i] = uint8_t(v & 0xFF);
        frame.data[2 * i + 1] = uint8_t(v >> 8);
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(count));
    emitted_ += int64_t(count);
    return frame;
}

std::vector<LivePCMFrame> LivePCMEncoder::flush() {
    std::vector<LivePCMFrame> frames;
    if (!converter_) return frames;
    drain();
    if (!pending_.empty()) frames.push_back(take(pending_.size()));
    // Must follow take(), which still needs `emitted_`.
    reset();
    return frames;
}

void LivePCMEncoder::reset() {
    converter_.reset();
    inputRate_ = 0;
    inputSeconds_ = 0;
    emitted_ = 0;
    pending_.clear();
}

} // namespace zelto
