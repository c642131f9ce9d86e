// Encodes one long stream on several threads into an AudioFileWriter. The
// timeline is cut into stretches at whole packets, each cut in the quietest
// spot near the stretch's end; each stretch is encoded by an encoder of its
// own that first takes the pre-roll before the stretch and drops its packets,
// so that its state has settled on the same audio by the seam. Packets reach the writer in order with continuous timestamps, so the
// file is one stream as if one encoder had made it; a stream no longer than
// one stretch is exactly that. Memory holds a few stretches of samples,
// whatever the stream's length.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/media/audio_file_writer.h"

namespace zelto::media {

class ParallelEncoder {
public:
    struct Layout {
        double stretchSeconds = 30;
        double preRollSeconds = 0.5;
        // 0: no threads of its own, each stretch is encoded inside write()
        // and finish(), on the caller's thread.
        int threads = 2;
    };

    // `settings` must be those of the writer. Throws std::system_error.
    ParallelEncoder(AudioFileWriter& writer, const EncoderSettings& settings, const Layout& layout);
    // Stops the workers; what was not written yet is dropped.
    ~ParallelEncoder();
    ParallelEncoder(const ParallelEncoder&) = delete;
    ParallelEncoder& operator=(const ParallelEncoder&) = delete;

    // Throws std::system_error, also for a failure of an earlier stretch.
    void write(const float* samples, size_t count);
    // Encodes the rest and hands every packet to the writer, which is then
    // to be finished.
    void finish();
    // Encodes the stretches to come on up to `threads` threads of its own
    // (the file stays the same); for an encoder made without threads.
    void addThreads(int threads);
    // The timeline frames where a stretch after the first begins.
    const std::vector<int64_t>& seams() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zelto::media
