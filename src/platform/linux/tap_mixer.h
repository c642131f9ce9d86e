// Mixes the streams a process tap records, each arriving at its own pace,
// into one mono signal pulled at the pace of the clock: a stream that is
// short gives zeros for the rest, and one that runs ahead beyond the backlog
// loses its oldest samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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
    size_t queued(uint32_t stream) const;

private:
    size_t maxBacklog_;
    std::map<uint32_t, std::deque<float>> queued_;
};

} // namespace zelto
