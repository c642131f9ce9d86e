#include "platform/linux/tap_mixer.h"

#include <algorithm>

namespace zelto {

int64_t TapMixer::push(uint32_t stream, const float* samples, size_t frames, int64_t at) {
    if (maxBacklog_ == 0 || frames == 0) return 0;
    auto& q = queued_[stream];
    if (q.ring.size() != maxBacklog_) q.ring.assign(maxBacklog_, 0.0f);
    int64_t hole = 0;
    if (q.placed && at < q.end() + followOnWithin_) {
        // Follows on; audio placed earlier than what came before it goes
        // after it all the same, never over it.
        at = q.end();
    } else if (q.placed && q.size > 0) {
        // A hole between the queued audio and this: zeros stand in for it.
        hole = at - q.end();
        for (int64_t left = hole; left > 0;) {
            static const std::vector<float> zeros(4800, 0.0f);
            const auto n = size_t(std::min<int64_t>(left, int64_t(zeros.size())));
            write(q, zeros.data(), n);
            left -= int64_t(n);
        }
    }
    q.placed = true;
    // What lies before the mix's position came too late: the rest keeps its time.
    if (at < position_) {
        const auto late = size_t(std::min<int64_t>(position_ - at, int64_t(frames)));
        samples += late;
        frames -= late;
        at += int64_t(late);
    }
    if (q.size == 0) q.start = at;
    write(q, samples, frames);
    return hole;
}

void TapMixer::write(Queue& q, const float* samples, size_t frames) {
    const size_t cap = maxBacklog_;
    // Only the newest backlog's worth can stay.
    if (frames > cap) {
        q.start += int64_t(q.size + frames - cap);
        q.head = q.size = 0;
        samples += frames - cap;
        frames = cap;
    } else if (q.size + frames > cap) {
        const size_t drop = q.size + frames - cap;
        q.head = (q.head + drop) % cap;
        q.size -= drop;
        q.start += int64_t(drop);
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

void TapMixer::pull(size_t frames, std::vector<float>& out) {
    out.assign(frames, 0.0f);
    const int64_t end = position_ + int64_t(frames);
    for (auto& [stream, q] : queued_) {
        if (q.size == 0 || q.start >= end) continue;
        // Audio before the mix's position has no place left in it.
        const auto skip = size_t(std::clamp<int64_t>(position_ - q.start, 0, int64_t(q.size)));
        const size_t cap = q.ring.size();
        size_t at = (q.head + skip) % cap;
        const auto from = size_t(std::max<int64_t>(q.start - position_, 0));
        const size_t n = std::min(frames - from, q.size - skip);
        for (size_t i = 0; i < n; ++i, at = at + 1 == cap ? 0 : at + 1) out[from + i] += q.ring[at];
        const size_t used = skip + n;
        q.head = (q.head + used) % cap;
        q.size -= used;
        q.start += int64_t(used);
    }
    position_ = end;
}

size_t TapMixer::mixable(size_t frames, size_t least, const std::vector<uint32_t>& waitFor) const {
    size_t n = frames;
    for (uint32_t stream : waitFor) n = std::min(n, queued(stream));
    return std::min(frames, std::max(n, least));
}

size_t TapMixer::queued(uint32_t stream) const {
    auto it = queued_.find(stream);
    if (it == queued_.end() || it->second.size == 0) return 0;
    // Audio that starts later leaves nothing to wait for before it.
    return size_t(std::max<int64_t>(it->second.end() - position_, 0));
}

} // namespace zelto
