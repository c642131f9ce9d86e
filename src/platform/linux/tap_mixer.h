// Mixes the streams a process tap records into one mono signal pulled at
// the pace of the clock. Each stream's audio comes with its place on the
// mix's time line (from when it was captured), so a stream that delivers
// late or in a rush still sits at its own time: what comes after the mix has
// passed its place is dropped, what comes early waits, and a stream that is
// short gives zeros. A stream that runs ahead beyond the backlog loses its
// oldest samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace zelto {

class TapMixer {
public:
    // Audio within `followOnWithin` frames of where a stream's last ended
    // follows on from it (two stamps of one stream meet to within rounding).
    explicit TapMixer(size_t maxBacklog, int64_t followOnWithin = 48)
        : maxBacklog_(maxBacklog), followOnWithin_(followOnWithin) {}

    // `frames` samples of `stream` whose first lies at mix frame `at`.
    // Returns the frames of a hole this leaves in the stream's queued audio
    // (audio that did not come), which the mix holds as zeros.
    int64_t push(uint32_t stream, const float* samples, size_t frames, int64_t at);
    void remove(uint32_t stream) { queued_.erase(stream); }
    // The sum of the next `frames` samples of every stream; the mix moves on.
    std::vector<float> pull(size_t frames);
    // The same into `out` (its contents replaced), reusing its storage.
    void pull(size_t frames, std::vector<float>& out);
    // How many of `frames` every stream in `waitFor` has ready, but no fewer
    // than `least` (nor more than `frames`).
    size_t mixable(size_t frames, size_t least, const std::vector<uint32_t>& waitFor) const;
    // The stream's audio ready from where the mix is (a break before its
    // next audio is settled: zeros).
    size_t queued(uint32_t stream) const;
    // The next frame the mix gives.
    int64_t position() const { return position_; }

private:
    // A ring of the backlog's size per stream: pushing and pulling allocate nothing.
    struct Queue {
        std::vector<float> ring;
        size_t head = 0;
        size_t size = 0;
        int64_t start = 0; // mix frame of the ring's head
        bool placed = false;
        int64_t end() const { return start + int64_t(size); }
    };
    void write(Queue& q, const float* samples, size_t frames);

    size_t maxBacklog_;
    int64_t followOnWithin_;
    int64_t position_ = 0;
    std::map<uint32_t, Queue> queued_;
};

} // namespace zelto
