#include "platform/linux/tap_mixer.h"

#include <algorithm>

namespace zelto {

void TapMixer::push(uint32_t stream, const float* samples, size_t frames) {
    if (maxBacklog_ == 0) return;
    auto& q = queued_[stream];
    if (q.ring.size() != maxBacklog_) q.ring.assign(maxBacklog_, 0.0f);
    // Samples for time already mixed came too late: the rest keeps its time.
    const size_t late = std::min(q.owed, frames);
    q.owed -= late;
    samples += late;
    frames -= late;
    // Only the newest backlog's worth can stay.
    if (frames > maxBacklog_) {
        samples += frames - maxBacklog_;
        frames = maxBacklog_;
    }
    const size_t cap = maxBacklog_;
    if (q.size + frames > cap) {
        const size_t drop = q.size + frames - cap;
        q.head = (q.head + drop) % cap;
        q.size -= drop;
    }
    size_t at = (q.head + q.size) % cap;
    const size_t first = std::min(frames, cap - at);
    std::copy(samples, samples + first, q.ring.begin() + std::ptrdiff_t(at));
    std::copy(samples + first, samples + frames, q.ring.begin());
    q.size += frames;
}

std::vector<float> TapMixer::pull(size_t frames) {
    std::vector<float> out;
    pull(frames, out);
    return out;
}

void TapMixer::pull(size_t frames, std::vector<float>& out) { pull(frames, out, {}); }

void TapMixer::resync(uint32_t stream) {
    if (auto it = queued_.find(stream); it != queued_.end()) it->second.owed = 0;
}

size_t TapMixer::mixable(size_t frames, size_t least, const std::vector<uint32_t>& waitFor) const {
    size_t n = frames;
    for (uint32_t stream : waitFor) n = std::min(n, queued(stream));
    return std::min(frames, std::max(n, least));
}

void TapMixer::pull(size_t frames, std::vector<float>& out, const std::vector<uint32_t>& waitFor) {
    out.assign(frames, 0.0f);
    for (auto& [stream, q] : queued_) {
        const size_t n = std::min(frames, q.size);
        const bool waited = std::find(waitFor.begin(), waitFor.end(), stream) != waitFor.end();
        // More than a backlog late cannot be told from new audio.
        q.owed = waited ? std::min(q.owed + (frames - n), maxBacklog_) : 0;
        const size_t cap = q.ring.size();
        for (size_t i = 0, at = q.head; i < n; ++i, at = at + 1 == cap ? 0 : at + 1) out[i] += q.ring[at];
        if (n > 0) q.head = (q.head + n) % cap;
        q.size -= n;
    }
}

size_t TapMixer::queued(uint32_t stream) const {
    auto it = queued_.find(stream);
    return it == queued_.end() ? 0 : it->second.size;
}

} // namespace zelto
