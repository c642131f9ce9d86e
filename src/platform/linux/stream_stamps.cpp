#include "platform/linux/stream_stamps.h"

#include <algorithm>
#include <cmath>

namespace zelto {

void StreamStamps::read(int64_t id, double arrival, int64_t frames, std::vector<Placed>& out) {
    const int64_t start = position_;
    position_ += frames;
    const double since = arrival - lastArrival_;
    const bool paced = isPaced(since, frames);
    lastArrival_ = arrival;
    if (!anchor_) {
        anchor_ = arrival - double(position_) / rate_;
        windowStart_ = arrival;
        out.push_back({id, at(start)});
        return;
    }
    const double lag = arrival - at(position_);
    if (held_.empty()) {
        if (lag > suspectAfter) {
            held_.push_back({id, start, frames, lag, arrival, since});
            holdingSince_ = arrival;
            pacedLag_ = paced ? std::optional(lag) : std::nullopt;
            return;
        }
        stoppedAt_.reset();
        // Captured before it came: the anchor was late.
        if (lag < 0) *anchor_ += lag;
        followDrift(arrival, std::max(lag, 0.0));
        out.push_back({id, at(start)});
        return;
    }
    held_.push_back({id, start, frames, lag, arrival, since});
    // A backlog's rush tells nothing yet, however long the reader takes
    // over it: the wait is for reads at the source's pace.
    if (!paced) holdingSince_ = arrival;
    if (paced) {
        // On time again: the reads before were a backlog, nothing was lost.
        if (lag <= suspectAfter) return conclude(lag, out);
        if (pacedLag_ && std::abs(lag - *pacedLag_) <= agreeWithin) return conclude(std::min(lag, *pacedLag_), out);
        pacedLag_ = lag;
    }
    if (arrival - holdingSince_ > holdAtMost) {
        double least = lag;
        for (auto& h : held_) least = std::min(least, h.lag);
        conclude(least, out);
    }
}

void StreamStamps::conclude(double late, std::vector<Placed>& out) {
    // The first read that waited is older than the loss explains: the
    // reader was held up and read a backlog first.
    const bool stopped = stoppedAt_ && *stoppedAt_ >= held_.front().start;
    if (late > suspectAfter && stopped) return concludeStop(late, out);
    if (late > suspectAfter && held_.front().lag > late + blockAtMost) return concludeRush(late, out);
    size_t first = held_.size();
    if (late > suspectAfter) {
        // The hole lies before the first read that is as late as the rest.
        first = 0;
        while (first < held_.size() && held_[first].lag > late + agreeWithin) ++first;
    }
    for (size_t i = 0; i < held_.size(); ++i) {
        if (i == first) *anchor_ += late;
        out.push_back({held_[i].id, at(held_[i].start)});
    }
    if (late < 0) *anchor_ += late;
    endHold();
}

void StreamStamps::concludeStop(double late, std::vector<Placed>& out) {
    // The source said it stopped: the hole lies after what came before it
    // said so. The first rush after the hole may hold the last of what the
    // source captured before it stopped (a monitor hands over the block it
    // held at its return) or the first of what it captured after: which,
    // only the source knows, so that rush is left out, part of the hole.
    size_t rush = 0;
    for (size_t i = 1; i < held_.size(); ++i)
        if (held_[i].since > held_[rush].since) rush = i;
    size_t end = rush;
    while (end + 1 < held_.size() && !isPaced(held_[end + 1].since, held_[end + 1].frames)) ++end;
    const int64_t dropFrom = std::max(*stoppedAt_, held_[rush].start);
    leaveOut(dropFrom, std::max(held_[end].start + held_[end].frames, dropFrom), late, out);
}

void StreamStamps::concludeRush(double late, std::vector<Placed>& out) {
    // The server took the source's audio again once the reader was back:
    // what was captured a block before that may be either side of the hole.
    const double back = held_.front().arrival;
    const auto frameAt = [&](double postHole) {
        return std::clamp(int64_t(std::llround((postHole - late - *anchor_) * rate_)), held_.front().start,
                          position_);
    };
    leaveOut(frameAt(back - blockAtMost), frameAt(back + agreeWithin), late, out);
}

void StreamStamps::leaveOut(int64_t dropFrom, int64_t resumeFrom, double late, std::vector<Placed>& out) {
    for (const Held& h : held_) {
        const int64_t end = h.start + h.frames;
        Placed p{h.id, at(h.start)};
        if (end > dropFrom) {
            p.splitAt = std::max<int64_t>(dropFrom - h.start, 0);
            p.resumeAt = std::clamp<int64_t>(resumeFrom - h.start, 0, h.frames);
            p.after = at(h.start + p.resumeAt) + late;
            if (p.resumeAt == 0) p = {h.id, p.after};
        }
        out.push_back(p);
    }
    *anchor_ += late;
    endHold();
}

void StreamStamps::endHold() {
    held_.clear();
    pacedLag_.reset();
    stoppedAt_.reset();
    windowStart_ = lastArrival_;
    windowLeast_ = std::numeric_limits<double>::infinity();
}

void StreamStamps::stopped() {
    // The source tells in order with its audio: what was read so far came
    // before the stop.
    if (anchor_) stoppedAt_ = position_;
}

void StreamStamps::followDrift(double arrival, double lag) {
    windowLeast_ = std::min(windowLeast_, lag);
    if (arrival - windowStart_ < driftWindow) return;
    if (windowLeast_ >= driftAtLeast) *anchor_ += std::min(windowLeast_, driftWindow * driftAtMost);
    windowStart_ = arrival;
    windowLeast_ = std::numeric_limits<double>::infinity();
}

} // namespace zelto
