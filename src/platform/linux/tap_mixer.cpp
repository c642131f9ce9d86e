/*
 * Sums the streams' audio on one time line counted in frames, where position_ is the next frame to
 * give. push() places new audio behind what its stream has queued, and write() stores it in the
 * stream's ring, dropping the oldest when the bound is reached. pull() adds up what falls in the
 * next span and moves position_ on, while mixable() tells how far to pull before a stream runs
 * short. Nothing here locks, so callers must not overlap their calls.
 */
#include "platform/linux/tap_mixer.h"

#include <algorithm>

namespace zelto {

TapMixer::Pushed TapMixer::push(uint32_t stream, const float* samples, size_t frames, int64_t at) {
    if (maxBacklog_ == 0 || frames == 0) return {};
    auto& q = queued_[stream];
    if (q.ring.empty()) q.ring.assign(std::max<size_t>(backlog_, 1), 0.0f);
    Pushed pushed;
    int64_t& hole = pushed.hole;
    // With an end of 1000 and the default 48, audio at 1040 is moved to 1000, while audio at 1048
    // leaves a hole of 48.
    if (q.placed && at < q.end() + followOnWithin_) {
        // Follows on; audio placed earlier than what came before it goes
        // after it all the same, never over it.
        at = q.end();
    } else if (q.placed && q.size > 0) {
        // A hole between the queued audio and this: zeros stand in for it.
        hole = at - q.end();
        // The zeros take up room like audio, so a long hole can push out queued samples and add to
        // dropped.
        for (int64_t left = hole; left > 0;) {
            static const std::vector<float> zeros(4800, 0.0f);
            const auto n = size_t(std::min<int64_t>(left, int64_t(zeros.size())));
            pushed.dropped += write(q, zeros.data(), n);
            left -= int64_t(n);
        }
    }
    q.placed = true;
    // What lies before the mix's position came too late: the rest keeps its time.
    if (at < position_) {
        // With the mix at 1000, 480 frames placed at 900 lose their first 100 and the other 380
        // start at 1000.
        const auto late = size_t(std::min<int64_t>(position_ - at, int64_t(frames)));
        samples += late;
        frames -= late;
        at += int64_t(late);
    }
    // An empty queue simply starts at the new place, so a gap after it needs no zeros.
    if (q.size == 0) q.start = at;
    pushed.dropped += write(q, samples, frames);
    return pushed;
}

void TapMixer::grow(Queue& q, size_t needed) {
    const size_t cap = q.ring.size();
    // At least doubles, so that a run of small pushes does not copy the ring each time; at the
    // bound it stays as it is and write() drops instead.
    if (needed <= cap || cap >= maxBacklog_) return;
    std::vector<float> ring(std::min(std::max(needed, 2 * cap), maxBacklog_), 0.0f);
    const size_t first = std::min(q.size, cap - q.head);
    std::copy_n(q.ring.begin() + std::ptrdiff_t(q.head), first, ring.begin());
    std::copy_n(q.ring.begin(), q.size - first, ring.begin() + std::ptrdiff_t(first));
    q.ring = std::move(ring);
    q.head = 0;
}

int64_t TapMixer::write(Queue& q, const float* samples, size_t frames) {
    grow(q, q.size + frames);
    const size_t cap = q.ring.size();
    int64_t dropped = 0;
    // Only the newest bound's worth can stay.
    if (frames > cap) {
        // With room for 1000, 300 queued and 1500 coming, 800 go: start moves on by 800 and the
        // newest 1000 stay.
        dropped = int64_t(q.size + frames - cap);
        q.start += dropped;
        q.head = q.size = 0;
        samples += frames - cap;
        frames = cap;
    } else if (q.size + frames > cap) {
        const size_t drop = q.size + frames - cap;
        dropped = int64_t(drop);
        q.head = (q.head + drop) % cap;
        q.size -= drop;
        q.start += int64_t(drop);
    }
    size_t at = (q.head + q.size) % cap;
    const size_t first = std::min(frames, cap - at);
    std::copy(samples, samples + first, q.ring.begin() + std::ptrdiff_t(at));
    std::copy(samples + first, samples + frames, q.ring.begin());
    q.size += frames;
    return dropped;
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
        // Audio that starts at 1100 with the mix at 1000 is added from index 100 on, leaving zeros
        // before it.
        const auto from = size_t(std::max<int64_t>(q.start - position_, 0));
        const size_t n = std::min(frames - from, q.size - skip);
        for (size_t i = 0; i < n; ++i, at = at + 1 == cap ? 0 : at + 1) out[from + i] += q.ring[at];
        const size_t used = skip + n;
        q.head = (q.head + used) % cap;
        q.size -= used;
        // A drained queue keeps its old end as start, which push() needs to tell whether the next
        // audio follows on.
        q.start += int64_t(used);
    }
    position_ = end;
}

size_t TapMixer::mixable(size_t frames, size_t least, const std::vector<uint32_t>& waitFor) const {
    // With 480 frames asked, least 100 and streams holding 300 and 50, this gives 100. A stream
    // without audio counts as 0.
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
