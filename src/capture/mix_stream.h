// The one way a meeting's tracks become its mix, whether at the end or while
// the meeting goes on: the tracks summed block by block at their own rate,
// the sum resampled once to 16 kHz, clamped and encoded in stretches into a
// partial file, which is locked while it is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture/media/audio_file_reader.h"
#include "capture/media/parallel_encoder.h"

namespace zelto {

namespace media {
class Resampler;
}

// One track read back lazily, in step with the blocks being summed.
struct MixSource {
    std::unique_ptr<media::AudioFileReader> reader;
    int64_t offsetFrames = 0; // where its first sample lies on the timeline, at the tracks' rate
    std::vector<float> pending;
    size_t pendingStart = 0;
    int64_t taken = 0; // samples summed so far
    bool exhausted = false;

    size_t available() const { return pending.size() - pendingStart; }
    // The timeline frame just past the samples at hand.
    int64_t reach() const { return offsetFrames + taken + int64_t(available()); }
    // Reads until the samples at hand reach `frame`, the file ends or a
    // growing file has no more for now.
    void pullTo(int64_t frame);
    // Adds this track's samples to the block that begins at timeline frame
    // `start`; the index just past the last sample added, or 0.
    size_t add(std::vector<float>& block, int64_t start);

private:
    bool readMore();
};

// What a meeting's record says of how far its mix goes.
struct MixBounds {
    // The meeting's span when the record gives a believable one (seconds).
    std::optional<double> meetingSpan;
    // Where the mix ends (seconds on the time line); none: with its tracks.
    std::optional<double> end;
};

// Where the mix of `sources` ends (a time line frame at the tracks' rate;
// none: where its tracks end), and which sources start within its reach
// (see MixReach). The mix from the tracks and the one made while recording
// plan alike.
struct MixPlan {
    std::optional<int64_t> end;
    std::vector<bool> within;
};
MixPlan planMix(const std::vector<MixSource>& sources, const MixBounds& bounds);

class MixStream {
public:
    // The tracks' rate, at which they are summed.
    static constexpr int trackRate = 48000;
    // A second of the timeline.
    static constexpr int blockFrames = trackRate;
    static constexpr int mixRate = 16000;

    // Creates and locks the partial file; throws std::system_error.
    MixStream(const std::filesystem::path& partial, const media::ParallelEncoder::Layout& layout);
    // Without finish(): stops, and the partial file is removed.
    ~MixStream();
    MixStream(const MixStream&) = delete;
    MixStream& operator=(const MixStream&) = delete;

    // Sums the next block of `sources` (in their order), resamples and
    // encodes it. A block no source reaches is silence, unless every source
    // has ended (false, nothing written) and `more` is false: while a
    // meeting goes on, a track may still start later. With `end` (a
    // timeline frame) the mix stops there, silent to the end where every
    // source has ended before it.
    bool next(std::vector<MixSource>& sources, bool more, std::optional<int64_t> end = std::nullopt);
    // From here on the stretches are encoded on `threads` threads (for a
    // stream made without).
    void addThreads(int threads);
    // Encodes the rest and puts the file on storage; throws std::system_error.
    void finish();
    using Place = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;
    // After finish(): moves the file this stream wrote to `final` with
    // `place` (whose failure is passed on). False, with nothing placed, when
    // the partial name no longer names that file (something was put in its
    // place): the mix is then to be made again.
    bool placeAt(const std::filesystem::path& final, const Place& place);

    int64_t summedFrames() const { return summed_; }
    int64_t mixedFrames() const { return mixed_; }
    const std::filesystem::path& partial() const { return partial_; }
    // Releases the partial file's lock once it has been placed.
    void release();

private:
    void encode(std::vector<float> samples);

    std::filesystem::path partial_;
    std::unique_ptr<media::AudioFileWriter> writer_;
    int lockFd_ = -1;
    std::unique_ptr<media::ParallelEncoder> encoder_;
    std::unique_ptr<media::Resampler> resampler_;
    std::vector<float> block_;
    int64_t summed_ = 0;
    int64_t mixed_ = 0;
    bool finished_ = false;
};

} // namespace zelto
