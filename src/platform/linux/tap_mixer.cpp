#include "platform/linux/tap_mixer.h"

#include <algorithm>

namespace zelto {

void TapMixer::push(uint32_t stream, const float* samples, size_t frames) {
    auto& q = queued_[stream];
    q.insert(q.end(), samples, samples + frames);
    if (q.size() > maxBacklog_) q.erase(q.begin(), q.begin() + std::ptrdiff_t(q.size() - maxBacklog_));
}

std::vector<float> TapMixer::pull(size_t frames) {
    std::vector<float> out(frames, 0.0f);
    for (auto& [stream, q] : queued_) {
        const size_t n = std::min(frames, q.size());
        for (size_t i = 0; i < n; ++i) out[i] += q[i];
        q.erase(q.begin(), q.begin() + std::ptrdiff_t(n));
    }
    return out;
}

size_t TapMixer::queued(uint32_t stream) const {
    auto it = queued_.find(stream);
    return it == queued_.end() ? 0 : it->second.size();
}

} // namespace zelto
