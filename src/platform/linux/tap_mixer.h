// Mixes the streams a process tap records into one mono signal pulled at
// the pace of the clock. Each stream's audio comes with its place on the
// mix's time line (from when it was captured), so a stream that delivers
// late or in a rush still sits at its own time: what comes after the mix has
// passed its place is dropped, what comes early waits, and a stream that is
// short gives zeros. A stream's backlog grows as it needs to (a reader held
// off hands over seconds at once) up to its bound; beyond it the oldest
// samples go, and are said.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace zelto {

class TapMixer {
public:
    // Each stream's backlog starts at `backlog` frames and grows up to
    // `maxBacklog`. Audio within `followOnWithin` frames of where a stream's
    // last ended follows on from it (two stamps of one stream meet to within
    // rounding).
    TapMixer(size_t backlog, size_t maxBacklog, int64_t followOnWithin = 48)
        : backlog_(std::min(backlog, maxBacklog)), maxBacklog_(maxBacklog), followOnWithin_(followOnWithin) {}

    struct Pushed {
        int64_t hole = 0;    // frames of audio that did not come, held as zeros
        int64_t dropped = 0; // frames of this stream's oldest audio that went, beyond the bound
        bool operator==(const Pushed&) const = default;
    };
    // `frames` samples of `stream` whose first lies at mix frame `at`: the
    // hole this leaves in the stream's queued audio before it, and what the
    // bound made it drop.
    Pushed push(uint32_t stream, const float* samples, size_t frames, int64_t at);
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
    // A ring per stream: pushing and pulling allocate nothing once it is as
    // large as the stream's backlog has been.
    struct Queue {
        std::vector<float> ring;
        size_t head = 0;
        size_t size = 0;
        int64_t start = 0; // mix frame of the ring's head
        bool placed = false;
        int64_t end() const { return start + int64_t(size); }
    };
    // Returns the frames of the oldest audio it had to drop.
    int64_t write(Queue& q, const float* samples, size_t frames);
    void grow(Queue& q, size_t needed);

    size_t backlog_;
    size_t maxBacklog_;
    int64_t followOnWithin_;
    int64_t position_ = 0;
    std::map<uint32_t, Queue> queued_;
};

} // namespace zelto
