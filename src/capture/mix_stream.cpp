/*
 * Turns several tracks into one mix file, moving only forward along a shared timeline. planMix
 * first settles where the mix stops and which sources take part; then next is called until it
 * returns false, finish writes what is left, and placeAt moves the file to its final name. Each
 * MixSource buffers decoded samples, and add consumes them as summed_ advances, so a block cannot
 * be summed twice.
 */
#include "capture/mix_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "capture/media/audio_file_writer.h"
#include "capture/mix_frontier.h"
#include "capture/media/resampler.h"

namespace zelto {

namespace fs = std::filesystem;

bool MixSource::readMore() {
    // Used samples are dropped only once they fill half the buffer, so an erase never moves more
    // samples than it frees. With 96000 pending, nothing moves until 48000 have been used.
    if (pendingStart > 0 && pendingStart >= pending.size() / 2) {
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(pendingStart));
        pendingStart = 0;
    }
    if (reader->read(pending)) return true;
    // A growing file that has no more for now has not ended.
    if (!reader->waiting()) exhausted = true;
    return false;
}

void MixSource::pullTo(int64_t frame) {
    while (!exhausted && reach() < frame)
        if (!readMore()) break;
}

size_t MixSource::add(std::vector<float>& block, int64_t start) {
    auto length = int64_t(block.size());
    // A source may start inside the block: with offsetFrames 72000 and start 48000, first is
    // 24000, so half the block is left alone and only 24000 samples are needed.
    int64_t first = std::max<int64_t>(0, offsetFrames - start);
    if (first >= length || exhausted) return 0;
    auto need = size_t(length - first);
    while (available() < need)
        if (!readMore()) break;
    size_t take = std::min(need, available());
    if (take == 0) return 0;
    const float* from = pending.data() + pendingStart;
    float* to = block.data() + first;
    for (size_t i = 0; i < take; ++i) to[i] += from[i];
    pendingStart += take;
    taken += int64_t(take);
    return size_t(first) + take;
}

MixPlan planMix(const std::vector<MixSource>& sources, const MixBounds& bounds) {
    constexpr int perMixFrame = MixStream::trackRate / MixStream::mixRate;
    MixReach reach(bounds.meetingSpan, [&] {
        double held = 0;
        for (const auto& source : sources) held = std::max(held, source.reader->heldSeconds());
        return held;
    });
    MixPlan plan;
    // within runs parallel to sources. The integer division puts each start on a mix frame: an
    // offset of 100 becomes frame 33.
    for (const auto& source : sources)
        plan.within.push_back(reach.allows(double(source.offsetFrames / perMixFrame) / MixStream::mixRate));
    if (bounds.end) {
        double end = std::max(0.0, *bounds.end);
        if (!reach.allows(end)) end = reach.limit();
        // On a frame of the mix, as the starts are.
        plan.end = offsetFrames16k(end).value_or(0) * perMixFrame;
    }
    return plan;
}

MixStream::MixStream(const fs::path& partial, const media::ParallelEncoder::Layout& layout) : partial_(partial) {
    const auto settings = media::EncoderSettings::opusMix();
    // Made before the writer, so a failure here leaves no partial file behind.
    resampler_ = media::Resampler::make(trackRate, mixRate);
    if (!resampler_) throw std::system_error(EINVAL, std::generic_category(), "resampler");
    writer_ = std::make_unique<media::AudioFileWriter>(partial, settings);
    // Held until the file is placed or removed: a partial file that can be
    // locked is one whose writer is gone.
    lockFd_ = ::open(partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lockFd_ >= 0) (void)::flock(lockFd_, LOCK_EX | LOCK_NB);
    try {
        encoder_ = std::make_unique<media::ParallelEncoder>(*writer_, settings, layout);
    } catch (...) {
        // A constructor that throws never reaches its destructor, so the file and the lock are
        // given up here.
        writer_->abandon();
        release();
        throw;
    }
    block_.reserve(blockFrames);
}

MixStream::~MixStream() {
    // The encoder writes through writer_, so it goes before the file is abandoned.
    encoder_.reset();
    if (!finished_) writer_->abandon();
    release();
}

void MixStream::release() {
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

void MixStream::encode(std::vector<float> samples) {
    // Two tracks at 0.8 sum to 1.6 and are written as 1.0. Clamping waits until after resampling
    // because the filter can itself overshoot.
    for (float& s : samples) s = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
    encoder_->write(samples.data(), samples.size());
    mixed_ += int64_t(samples.size());
}

bool MixStream::next(std::vector<MixSource>& sources, bool more, std::optional<int64_t> end) {
    if (end && summed_ >= *end) return false;
    // The last block ends with the meeting.
    block_.assign(size_t(end ? std::min<int64_t>(blockFrames, *end - summed_) : blockFrames), 0.0f);
    size_t produced = 0;
    // The longest contribution sets the length; shorter tracks leave zeros behind them.
    for (auto& source : sources) produced = std::max(produced, source.add(block_, summed_));
    if (produced == 0) {
        bool ended = std::all_of(sources.begin(), sources.end(), [](auto& s) { return s.exhausted; });
        if (ended && !more && !end) return false;
        produced = block_.size();
    }
    // A sample that is not a number would spread through the filter.
    for (size_t i = 0; i < produced; ++i)
        if (!std::isfinite(block_[i])) block_[i] = 0.0f;
    // Multiplying first matters in integers: 48000 * 16000 / 48000 + 256 is 16256, while mixRate /
    // trackRate alone would be 0.
    encode(resampler_->convert(block_.data(), produced, produced * mixRate / trackRate + 256));
    summed_ += int64_t(produced);
    return true;
}

bool MixStream::placeAt(const fs::path& final, const Place& place) {
    if (!writer_->isAt(partial_)) return false;
    place(partial_, final);
    if (writer_->isAt(final)) return true;
    // Swapped in between the look and the move: what was moved is not ours.
    std::error_code ignored;
    fs::remove(final, ignored);
    return false;
}

void MixStream::addThreads(int threads) { encoder_->addThreads(threads); }

void MixStream::finish() {
    for (;;) {
        auto tail = resampler_->drain(4096);
        if (tail.empty()) break;
        encode(std::move(tail));
    }
    // The encoder must hand over its last stretches before the writer closes the file.
    encoder_->finish();
    encoder_.reset();
    // On storage before it takes the final name.
    writer_->finish(true);
    // Set last, so that if any step above throws, the destructor still abandons the file.
    finished_ = true;
}

} // namespace zelto
