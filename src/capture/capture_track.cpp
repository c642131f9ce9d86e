/*
 * Writes one audio track so that its frames stay lined up with host time. A chunk is converted to
 * the track's rate, measured for level, preceded by silence where time is missing, and then
 * written or queued. The time line's framesPlaced decides where each buffer goes. Frames are
 * counted as written or dropped, and finish flushes the queue and derives the outcome from those
 * counts.
 */
#include "capture/capture_track.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "capture/host_time.h"
#include "capture/media/audio_file_writer.h"
#include "capture/media/resampler.h"
#include "support/log.h"

namespace zelto {

// ---- AssetWriterSink ----

AssetWriterSink::AssetWriterSink(const std::filesystem::path& fileURL, double sampleRate, int bitRate,
                                 double fragmentInterval) {
    // The settings are given no sample rate, so any rate but the track's is refused before a
    // writer exists.
    if (sampleRate != CaptureTrack::sampleRate) throw CaptureError::writerFailed();
    auto settings = media::EncoderSettings::aacTrack(bitRate, fragmentInterval);
    writer_ = std::make_unique<media::AudioFileWriter>(fileURL, settings);
}

AssetWriterSink::~AssetWriterSink() = default;

bool AssetWriterSink::append(const SampleBuffer& buffer) {
    // A failure is final: later buffers are refused without touching the closed writer.
    if (status_ != Status::writing) return false;
    try {
        writer_->write(buffer.samples.data(), buffer.samples.size());
        return true;
    } catch (const std::system_error& e) {
        status_ = Status::failed;
        error_ = e.code();
        // The audio written before the failure stays in the file.
        writer_->close();
        return false;
    }
}

void AssetWriterSink::requestMediaDataWhenReady(Executor& queue, std::function<void()> block) {
    // Encoding is synchronous: the sink is ready whenever it is writing.
    queue.post(std::move(block));
}

// The completion runs before this returns, and reports false for a sink that failed or was
// cancelled earlier.
void AssetWriterSink::finish(int64_t, std::function<void(bool)> completion) {
    if (status_ == Status::writing) {
        try {
            writer_->finish(false);
            status_ = Status::completed;
        } catch (const std::system_error& e) {
            status_ = Status::failed;
            error_ = e.code();
        }
    }
    completion(status_ == Status::completed);
}

void AssetWriterSink::cancelWriting() {
    if (status_ != Status::writing) return;
    writer_->abandon();
    status_ = Status::cancelled;
}

// ---- TrackTimeline ----

int64_t TrackTimeline::silenceBefore(double hostSeconds) {
    // The flag holds for one chunk and is used up even by the first one.
    const bool atItsTime = std::exchange(nextAtItsTime, false);
    if (!firstHostSeconds) {
        firstHostSeconds = hostSeconds;
        return 0;
    }
    int64_t expected = std::llround((hostSeconds - *firstHostSeconds) * sampleRate);
    int64_t diff = expected - framesPlaced;
    // The condition covers both tests before the choice of diff. Small delays are ignored, but
    // since diff is measured from the first chunk they add up until they pass the tolerance. A
    // chunk that comes early gets 0 and simply follows the last frame.
    return double(diff) > sampleRate * gapTolerance || (atItsTime && diff > 0) ? diff : 0;
}

// Applies no tolerance and changes nothing, so asking does not use up the flag.
int64_t TrackTimeline::silenceUntil(double hostSeconds) const {
    if (!firstHostSeconds) return 0;
    int64_t expected = std::llround((hostSeconds - *firstHostSeconds) * sampleRate);
    return std::max<int64_t>(0, expected - framesPlaced);
}

// ---- CaptureTrack ----

CaptureTrack::CaptureTrack(std::filesystem::path fileURL, std::shared_ptr<SampleSink> sink)
    : fileURL_(std::move(fileURL)), sink_(std::move(sink)) {}

CaptureTrack::~CaptureTrack() = default;

void CaptureTrack::process(const AudioChunk& chunk, double now) {
    lastCallbackAt_ = now;
    if (chunk.samples.empty())
        waitsAt_ = now;
    else
        waitsAt_.reset();
    if (!accepting_ || failure_) {
        // Dropped audio is counted in track frames, so half a second counts the same whatever the
        // source's rate.
        if (chunk.sampleRate > 0)
            droppedFrames_ += std::llround(sampleRate * double(chunk.samples.size()) / chunk.sampleRate);
        return;
    }
    if (!convert(chunk)) return;
    const std::vector<float>& buffer = converted_.samples;
    float peak = 0;
    for (float s : buffer) peak = std::max(peak, std::fabs(s));
    if (peak > 0.0f) lastNonZeroAt_ = now;
    if (peak > 0.0001f) lastSoundAt_ = now;
    // The whole chunk's length counts once its peak passes, not just the loud samples.
    if (peak > 0.0056f) speechSeconds_ += double(buffer.size()) / sampleRate;
    // Maps -60 to 0 dB onto 0 to 1: a peak of 0.1 is -20 dB, which gives 40 / 60, about 0.67. The
    // lower bound on the peak keeps log10 away from zero.
    float next = (20.0f * std::log10(std::max(peak, 0.000001f)) + 60.0f) / 60.0f;
    next = std::max(std::min(next, 1.0f), 0.0f);
    // Rises at once and falls gradually: from 1, silence gives 0.7, then 0.49.
    level_ = level_ < next ? next : 0.3f * next + 0.7f * level_;

    int64_t gap = timeline_.silenceBefore(hostSeconds(chunk.hostTime));
    if (gap > 0) {
        // Said in the log: an incomplete meeting's account of why.
        const auto ms = [](int64_t frames) { return std::to_string(std::llround(double(frames) * 1000 / sampleRate)); };
        logInfo("capture", fileURL_.stem().string() + " track: " + ms(gap) + " ms without audio at " +
                               ms(timeline_.framesPlaced) + " ms");
        // Silence goes in before the chunk, so that framesPlaced is the chunk's own start when the
        // lost range is measured back from it.
        appendSilence(gap);
    }
    // What the source lost before this chunk (silence stands in for it in
    // the audio it delivered) is no coverage.
    if (chunk.lostSeconds > 0)
        coverage_.lost(timeline_.framesPlaced - std::llround(chunk.lostSeconds * sampleRate), timeline_.framesPlaced);
    enqueue(converted_);
}

// Leaves the chunk in track format in `converted_`; false when there is nothing to write.
bool CaptureTrack::convert(const AudioChunk& chunk) {
    if (chunk.samples.empty()) return false;
    const bool resample = chunk.sampleRate != sampleRate;
    // When resampling, the input needs its own buffer because the converter writes into
    // converted_.
    std::vector<float>& input = resample ? cleaned_ : converted_.samples;
    input.assign(chunk.samples.begin(), chunk.samples.end());
    // A sample that is not a number is silence, not something to encode.
    for (float& s : input)
        if (!std::isfinite(s)) s = 0;
    if (!resample) return true;
    // One converter serves successive chunks of the same rate, and a change of rate replaces it.
    if (!converter_ || converterSampleRate_ != chunk.sampleRate) {
        converter_ = media::Resampler::make(chunk.sampleRate, sampleRate);
        converterSampleRate_ = chunk.sampleRate;
        if (!converter_) return false;
    }
    // The expected length rounded up, plus 64 frames of room: 480 samples at half the track's rate
    // give 960 + 64 = 1024.
    size_t capacity = size_t(std::ceil(sampleRate * double(input.size()) / chunk.sampleRate)) + 64;
    converter_->convert(input.data(), input.size(), capacity, converted_.samples);
    return !converted_.samples.empty();
}

void CaptureTrack::appendSilence(int64_t frames) {
    while (frames > 0) {
        // Pieces of at most one second bound each buffer: 2.5 seconds become 1, 1 and 0.5. They
        // are marked as not heard, so they add no coverage.
        int64_t n = std::min<int64_t>(frames, int64_t(sampleRate));
        SampleBuffer silence{std::vector<float>(size_t(n), 0.0f), 0, false};
        enqueue(silence);
        frames -= n;
    }
}

// Places `buffer` next on the time line and writes it, or keeps a copy while
// the sink is not ready; the buffer itself stays the caller's to reuse.
void CaptureTrack::enqueue(SampleBuffer& buffer) {
    auto frames = int64_t(buffer.samples.size());
    if (failure_) {
        droppedFrames_ += frames;
        return;
    }
    // A full backlog ends the track for new audio, but buffers already waiting are kept and can
    // still be written.
    if (pending_.size() >= maxPending) {
        failure_ = CaptureError::backlogOverflow();
        droppedFrames_ += frames;
        return;
    }
    buffer.presentationFrame = timeline_.framesPlaced;
    timeline_.framesPlaced += frames;
    // Writing directly is allowed only with an empty queue; otherwise this buffer would overtake
    // older ones.
    if (pending_.empty() && sink_->isReadyForMoreMediaData()) {
        if (!sink_->append(buffer)) {
            // This buffer never entered the queue, so dropPending would not count it.
            droppedFrames_ += frames;
            recordFailure();
            return;
        }
        writtenFrames_ += frames;
        if (buffer.heard) coverage_.heard(buffer.presentationFrame, buffer.presentationFrame + frames);
        if (sink_->status() == SampleSink::Status::failed) recordFailure();
        return;
    }
    pending_.push_back(buffer);
    flushPending();
}

void CaptureTrack::flushPending() {
    while (!pending_.empty()) {
        if (!sink_->isReadyForMoreMediaData()) break;
        // The refused buffer stays at the front, so that recordFailure counts it as dropped along
        // with the rest.
        if (!sink_->append(pending_.front())) {
            recordFailure();
            return;
        }
        const SampleBuffer& written = pending_.front();
        writtenFrames_ += int64_t(written.samples.size());
        if (written.heard)
            coverage_.heard(written.presentationFrame, written.presentationFrame + int64_t(written.samples.size()));
        pending_.pop_front();
    }
    if (sink_->status() == SampleSink::Status::failed) recordFailure();
}

void CaptureTrack::recordFailure() {
    failure_ = sink_->error().value_or(AnyError(CaptureError::writerFailed()));
    dropPending();
}

void CaptureTrack::dropPending() {
    for (const SampleBuffer& b : pending_) droppedFrames_ += int64_t(b.samples.size());
    pending_.clear();
}

// The track must be owned by a shared_ptr, and the queue must outlive the blocks posted to it.
// With an empty backlog and nothing written, the completion can run before this returns.
void CaptureTrack::finish(Executor& queue, double timeout, std::function<void(Outcome)> completion) {
    accepting_ = false;
    flushPending();
    if (pending_.empty()) {
        finalize(queue, std::move(completion));
        return;
    }
    // Shared by the drain and the timeout, so that only the first to end finalizes. It is a plain
    // bool, which relies on the queue running one block at a time.
    auto done = std::make_shared<bool>(false);
    auto self = shared_from_this();
    Executor* q = &queue;
    sink_->requestMediaDataWhenReady(queue, [self, done, q, completion] {
        if (*done) return;
        self->flushPending();
        if (self->pending_.empty()) {
            *done = true;
            self->finalize(*q, completion);
        }
    });
    queue.postAfter(timeout, [self, done, q, completion] {
        if (*done) return;
        *done = true;
        // What is still waiting counts as dropped, which makes the outcome incomplete.
        self->dropPending();
        self->finalize(*q, completion);
    });
}

void CaptureTrack::finalize(Executor& queue, std::function<void(Outcome)> completion) {
    Outcome outcome{double(writtenFrames_) / sampleRate, double(droppedFrames_) / sampleRate, false};
    SampleSink::Status status = sink_->status();
    if (writtenFrames_ > 0 && status != SampleSink::Status::failed) {
        if (status == SampleSink::Status::writing) {
            auto self = shared_from_this();
            Executor* q = &queue;
            sink_->finish(writtenFrames_, [self, q, outcome, completion](bool ok) mutable {
                // Completeness is judged on the queue, from the counts and failure as they stand
                // once the sink is done.
                q->post([self, outcome, ok, completion]() mutable {
                    outcome.complete = ok && self->droppedFrames_ == 0 && !self->failure_;
                    completion(outcome);
                });
            });
        } else {
            queue.post([outcome, completion] { completion(outcome); });
        }
        return;
    }
    // With no frames written there is nothing to keep, so the sink is cancelled; the outcome can
    // still be complete if nothing was dropped or failed.
    if (status == SampleSink::Status::writing) sink_->cancelWriting();
    outcome.complete = droppedFrames_ == 0 && !failure_;
    completion(outcome);
}

void CaptureTrack::padSilenceUntil(double hostSeconds, double now) {
    // A source that recently delivered an empty chunk still has audio to come, and padding now
    // would take its place on the time line.
    if (waitsAt_ && now - *waitsAt_ < waitsFor) return;
    // Only what the sink takes at once: padding must never be what overflows
    // the backlog or is counted as dropped.
    if (!accepting_ || failure_ || !pending_.empty() || !sink_->isReadyForMoreMediaData()) return;
    appendSilence(timeline_.silenceUntil(hostSeconds));
}

// Waiting buffers are discarded without being counted as dropped, and no outcome is reported from
// here.
void CaptureTrack::cancel() {
    accepting_ = false;
    pending_.clear();
    if (sink_->status() == SampleSink::Status::writing) sink_->cancelWriting();
}

} // namespace zelto
