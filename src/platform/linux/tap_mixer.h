// Mixes the streams a process tap records, each arriving at its own pace,
// into one mono signal pulled at the pace of the clock: a stream that is
// short gives zeros for the rest, and one that runs ahead beyond the backlog
// loses its oldest samples.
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
    // The sum of the next `frames` samples of every stream.
    std::vector<float> pull(size_t frames);
    // The same into `out` (its contents replaced), reusing its storage.
    void pull(size_t frames, std::vector<float>& out);
    size_t queued(uint32_t stream) const;

private:
    // A ring of the backlog's size per stream: pushing and pulling allocate nothing.
    struct Queue {
        std::vector<float> ring;
        size_t head = 0;
        size_t size = 0;
    };
    size_t maxBacklog_;
    std::map<uint32_t, Queue> queued_;
};

} // namespace zelto
