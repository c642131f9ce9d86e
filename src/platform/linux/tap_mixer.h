// Mixes the streams a process tap records, each arriving at its own pace,
// into one mono signal pulled at the pace of the clock: a stream that is
// short gives zeros for the rest, and one that runs ahead beyond the backlog
// loses its oldest samples.
//
// A stream the mix waits for (it plays and has delivered) that is late holds
// the mix back instead, as far as the caller allows: its audio keeps its own
// time. Where the mix could not wait, the stream owes the frames it gave
// zeros for, and its samples for them are dropped when they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace zelto {

class TapMixer {
public:
    explicit TapMixer(size_t maxBacklog) : maxBacklog_(maxBacklog) {}

    void push(uint32_t stream, const float* samples, size_t frames);
    void remove(uint32_t stream) { queued_.erase(stream); }
    // What the stream sends next is new audio, not late: it owes nothing.
    void resync(uint32_t stream);
    // The sum of the next `frames` samples of every stream.
    std::vector<float> pull(size_t frames);
    // The same into `out` (its contents replaced), reusing its storage.
    void pull(size_t frames, std::vector<float>& out);
    // How many of `frames` every stream in `waitFor` has queued, but no
    // fewer than `least` (nor more than `frames`).
    size_t mixable(size_t frames, size_t least, const std::vector<uint32_t>& waitFor) const;
    // As pull, where a stream in `waitFor` that is short owes the rest; any
    // other stream owes nothing.
    void pull(size_t frames, std::vector<float>& out, const std::vector<uint32_t>& waitFor);
    size_t queued(uint32_t stream) const;

private:
    // A ring of the backlog's size per stream: pushing and pulling allocate nothing.
    struct Queue {
        std::vector<float> ring;
        size_t head = 0;
        size_t size = 0;
        size_t owed = 0; // frames mixed as zeros that its next samples stand for
    };
    size_t maxBacklog_;
    std::map<uint32_t, Queue> queued_;
};

} // namespace zelto
