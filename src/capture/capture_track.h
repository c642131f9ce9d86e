// One track file of a meeting: chunks of one source become crash-tolerant
// fragmented AAC at 48 kHz mono, with silence filling gaps in host time,
// meters for the capture status, a bounded backlog and a timed finish.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "capture/audio_chunk.h"
#include "capture/capture_error.h"
#include "capture/track_coverage.h"
#include "records/track_outcome.h"
#include "runtime/runtime.h"

namespace zelto {

namespace media {
class AudioFileWriter;
class Resampler;
} // namespace media

// Track-format samples starting at `presentationFrame` of the track.
struct SampleBuffer {
    std::vector<float> samples;
    int64_t presentationFrame = 0;
    // Audio of the source, not silence standing in for audio that never came.
    bool heard = true;
};

// Where a track's audio goes: an encoder and file writer that takes buffers
// while it is ready for them.
class SampleSink {
public:
    enum class Status { unknown, writing, completed, failed, cancelled };
    virtual ~SampleSink() = default;
    virtual bool isReadyForMoreMediaData() const = 0;
    virtual bool append(const SampleBuffer& buffer) = 0;
    virtual Status status() const = 0;
    virtual std::optional<AnyError> error() const = 0;
    // Calls `block` on `queue` whenever the sink is ready for more data.
    virtual void requestMediaDataWhenReady(Executor& queue, std::function<void()> block) = 0;
    // Ends the file at `endingAtFrames`; `completion` gets whether it completed.
    virtual void finish(int64_t endingAtFrames, std::function<void(bool)> completion) = 0;
    virtual void cancelWriting() = 0;
};

// The file sink: AAC-LC, mono, 48 kHz, in a fragmented MP4 file.
class AssetWriterSink final : public SampleSink {
public:
    // Creates the file; throws std::system_error (an existing file, no space...).
    AssetWriterSink(const std::filesystem::path& fileURL, double sampleRate, int bitRate,
                    double fragmentInterval);
    ~AssetWriterSink() override;
    bool isReadyForMoreMediaData() const override { return status_ == Status::writing; }
    bool append(const SampleBuffer& buffer) override;
    Status status() const override { return status_; }
    std::optional<AnyError> error() const override { return error_; }
    void requestMediaDataWhenReady(Executor& queue, std::function<void()> block) override;
    void finish(int64_t endingAtFrames, std::function<void(bool)> completion) override;
    void cancelWriting() override;

private:
    std::unique_ptr<media::AudioFileWriter> writer_;
    Status status_ = Status::writing;
    std::optional<AnyError> error_;
};

// Places buffers on the track's time line: audio is never dropped to catch up,
// and a buffer more than the tolerance late gets silence before it.
struct TrackTimeline {
    double sampleRate = 48000;
    double gapTolerance = 0.25;
    std::optional<double> firstHostSeconds;
    int64_t framesPlaced = 0;
    // The next buffer sits at its time however little late it is: the
    // first of a source (re)started, whose start-up is no part of its audio.
    bool nextAtItsTime = false;

    // Silent frames to insert before a buffer whose first sample is at `hostSeconds`.
    int64_t silenceBefore(double hostSeconds);
    // Silent frames that bring the time line up to `hostSeconds`: none before
    // the first sample or once the line is there already.
    int64_t silenceUntil(double hostSeconds) const;
};

class CaptureTrack : public std::enable_shared_from_this<CaptureTrack> {
public:
    using Outcome = CaptureTrackOutcome;
    static constexpr double sampleRate = 48000;
    // 32-bit float, 48 kHz, mono, non-interleaved.
    static StreamFormat format() { return StreamFormat::float32(sampleRate, 1, false); }
    static constexpr size_t maxPending = 1000;

    CaptureTrack(std::filesystem::path fileURL, std::shared_ptr<SampleSink> sink);
    ~CaptureTrack();

    // `now`: wall-clock seconds.
    void process(const AudioChunk& chunk, double now);
    // Stops taking audio, writes what waits within `timeout` seconds, and
    // reports on `queue` (the owner's serial queue, where every call runs).
    void finish(Executor& queue, double timeout, std::function<void(Outcome)> completion);
    // Stops writing and removes the file: the only way a track deletes its
    // audio. Dropping a track without finish or cancel keeps the file.
    void cancel();
    // Fills the time line with silence up to `hostSeconds` (on the time line's
    // clock) while the source delivers nothing, so that the file keeps growing
    // behind a stalled source. It is the silence the source's next chunk would
    // get before it anyway, written early: no audio, so no coverage. Not
    // while the source says (an empty chunk, within the last `waitsFor`
    // seconds of `now`) that audio it has waits to be placed: a backlog
    // may be older than any margin, and its place is its own.
    void padSilenceUntil(double hostSeconds, double now);
    static constexpr double waitsFor = 3;
    // The source (re)starts: its first audio sits at its time, not right
    // after what it gave before, so the tracks stay aligned.
    void placeNextAtItsTime() { timeline_.nextAtItsTime = true; }

    const std::filesystem::path& fileURL() const { return fileURL_; }
    const TrackTimeline& timeline() const { return timeline_; }
    // The frames of the file that hold the source's audio.
    const TrackCoverage& coverage() const { return coverage_; }
    float level() const { return level_; }
    std::optional<double> lastCallbackAt() const { return lastCallbackAt_; }
    std::optional<double> lastSoundAt() const { return lastSoundAt_; }
    std::optional<double> lastNonZeroAt() const { return lastNonZeroAt_; }
    double speechSeconds() const { return speechSeconds_; }
    const std::optional<AnyError>& failure() const { return failure_; }
    int64_t writtenFrames() const { return writtenFrames_; }
    int64_t droppedFrames() const { return droppedFrames_; }
    size_t pendingCount() const { return pending_.size(); }

private:
    bool convert(const AudioChunk& chunk);
    void appendSilence(int64_t frames);
    void enqueue(SampleBuffer& buffer);
    void flushPending();
    void recordFailure();
    void dropPending();
    void finalize(Executor& queue, std::function<void(Outcome)> completion);

    std::filesystem::path fileURL_;
    std::shared_ptr<SampleSink> sink_;
    TrackTimeline timeline_;
    TrackCoverage coverage_;
    std::unique_ptr<media::Resampler> converter_;
    double converterSampleRate_ = 0;
    // Reused from chunk to chunk: a steady capture allocates nothing here.
    std::vector<float> cleaned_;
    SampleBuffer converted_;
    std::deque<SampleBuffer> pending_;
    int64_t writtenFrames_ = 0;
    int64_t droppedFrames_ = 0;
    bool accepting_ = true;
    float level_ = 0;
    std::optional<double> lastCallbackAt_;
    std::optional<double> waitsAt_; // the source last said its audio waits, since its last audio
    std::optional<double> lastSoundAt_;
    std::optional<double> lastNonZeroAt_;
    double speechSeconds_ = 0;
    std::optional<AnyError> failure_;
};

} // namespace zelto
