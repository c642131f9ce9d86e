#include "platform/linux/stream_stamps.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zelto {

void StreamStamps::read(int64_t id, double arrival, int64_t frames, std::vector<Placed>& out) {
    const int64_t start = position_;
    position_ += frames;
    const double since = arrival - lastArrival_;
    const bool first = !anchor_;
    const bool paced = !first && isPaced(since, frames);
    lastArrival_ = arrival;
    // A read after a pause begins a block; the one before it is whole.
    if (paced) {
        lastBlockFrames_ = std::exchange(blockFrames_, 0);
        // The source's pace shows in pauses at least half as long as what
        // came before them: a loaded machine hands a large block over in
        // pieces with moments between them, none of which is its pace.
        if (since >= 0.5 * double(lastBlockFrames_) / rate_) learnBlock(since);
    }
    blockFrames_ += frames;
    if (first) {
        anchor_ = arrival - double(position_) / rate_;
        settling_ = true;
        onPace_ = 1;
        held_.push_back({id, start, frames, 0, arrival, since, true});
        return;
    }
    Held read{id, start, frames, arrival - at(position_), arrival, since, paced};
    if (settling_) {
        // Still the first block while reads come faster than the source
        // captures (a block's pieces, however the server spaces them; one
        // held up a moment comes a little late): its last frame came no
        // later than now. Reads in a row that come as late as their place
        // or later are the source's own pace, as is a read after a pause.
        onPace_ = read.lag >= 0 ? onPace_ + 1 : 0;
        if (onPace_ < settleAfterReads && !(read.lag >= 0 && since >= wholeAfter)) {
            if (read.lag < 0) *anchor_ += read.lag;
            held_.push_back(read);
            return;
        }
        settle(arrival, out);
    }
    if (held_.empty()) {
        if (read.lag > suspectAfter + excused_) {
            held_.push_back(read);
            floorAt_ = holdStart_ = arrival;
            lossAtMost_ = std::numeric_limits<double>::infinity();
            floor_ = floorRef_ = read.lag;
            floorRead_ = 0;
            // The block this read belongs to began here or before the wait.
            blockBegan_ = previousBlockBegan_ = 0;
            priorLeast_.reset();
            blockLeast_ = paced ? std::optional(read.lag) : std::nullopt;
            return;
        }
        // A stop that reads on time outlast lost nothing. The source's last
        // block before it, or the backlog of a reader held up a moment, may
        // still come after it said so.
        if (stoppedAt_ && position_ - *stoppedAt_ > stopBlock_ + int64_t(std::llround(suspectAfter * rate_)))
            stoppedAt_.reset();
        if (read.lag <= suspectAfter) excused_ = 0;
        // Captured before it came: the anchor was late.
        if (read.lag < 0) *anchor_ += read.lag;
        // The lateness the server's queue explained says nothing of the clock.
        followDrift(arrival, std::max(read.lag - excused_, 0.0));
        out.push_back({id, at(start)});
        return;
    }
    held_.push_back(read);
    // On time again: what waited was a backlog or a block's early pieces;
    // nothing was lost.
    if (read.lag <= suspectAfter) return conclude(read.lag, out);
    floor_ = std::min(floor_, read.lag);
    if (read.lag < floorRef_ - agreeWithin) {
        floorRef_ = read.lag;
        floorAt_ = arrival;
        floorRead_ = held_.size() - 1;
    }
    // Only a whole block's least lag says how late the source is: the
    // block before this one, or this one once it holds a block's frames.
    // More than a source hands over at once came in a backlog's rush, whose
    // least lag falls on for as long as the backlog lasts (the reader may
    // pause amid it): that says nothing of how late the source is; nor does
    // less than half the source's block, a piece of one cut by a pause.
    // A lag stands when a whole block agrees with the one before it.
    const double atOnce = rushBeyond * block() * rate_;
    std::optional<double> whole, before;
    if (paced) {
        if (blockLeast_ && double(lastBlockFrames_) <= atOnce && double(lastBlockFrames_) >= 0.5 * block_ * rate_)
            whole = *blockLeast_;
        before = std::exchange(priorLeast_, whole);
        blockBegan_ = held_.size() - 1;
        blockLeast_ = read.lag;
    } else {
        blockLeast_ = std::min(blockLeast_.value_or(read.lag), read.lag);
    }
    const bool blockWhole = double(blockFrames_) >= 0.9 * block() * rate_ && double(blockFrames_) <= atOnce;
    if (!paced && blockWhole) {
        whole = *blockLeast_;
        before = priorLeast_;
    }
    const size_t wholeBegan = paced ? previousBlockBegan_ : blockBegan_;
    if (paced) previousBlockBegan_ = blockBegan_;
    // A loss is told only once the server has said what it still holds, if
    // it says so at all (and answers in time).
    if (!mayConcludeLoss(arrival)) return;
    // The least lag stood a while and a whole block after the one that set
    // it agrees: the stream lost that much.
    if (whole && before && wholeBegan > floorRead_ && std::abs(*whole - floorRef_) <= agreeWithin &&
        std::abs(*whole - *before) <= agreeWithin && arrival - floorAt_ >= settleFor)
        return conclude(loss(), out);
    // Nor do they wait long once it stands, however the reads come.
    if (arrival - floorAt_ > waitAtMost()) conclude(loss(), out);
}

bool StreamStamps::mayConcludeLoss(double now) const {
    return !reports_ || reportedAt_ >= holdStart_ || now - holdStart_ > waitAtMost() + answerAtMost;
}

void StreamStamps::queued(double now, int64_t frames, std::vector<Placed>& out) {
    reports_ = true;
    reportedAt_ = now;
    if (held_.empty() || settling_) return;
    // What the server still holds was captured after the reads so far, and
    // its newest no later than now: so the last frame read was captured no
    // later than this, and no loss is later than the anchor puts it.
    const double capturedBy = now - double(frames) / rate_;
    const double atMost = capturedBy - at(position_);
    if (atMost > suspectAfter) {
        lossAtMost_ = std::min(lossAtMost_, atMost);
        return;
    }
    // The reads were late for the server's queue alone: nothing was lost,
    // and reads about as late while it drains are no wonder.
    excused_ = held_.back().lag;
    conclude(0, out);
}

void StreamStamps::learnBlock(double seconds) {
    if (!(seconds > 0)) return;
    // How long the source takes between blocks is as long as a block: the
    // upper quarter of the last few, so that a reader held off is one of
    // them, not the source's way, and neither is a block the server hands
    // over in two with a moment between them.
    blocks_[blocksSeen_++ % blocks_.size()] = seconds;
    std::array<double, 9> sorted = blocks_;
    const size_t n = std::min(blocksSeen_, sorted.size()), k = n * 3 / 4;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(k), sorted.begin() + std::ptrdiff_t(n));
    block_ = sorted[k];
}

void StreamStamps::quiet(double now, std::vector<Placed>& out) {
    if (settling_) {
        if (now - lastArrival_ >= wholeAfter) settle(now, out);
        return;
    }
    if (!held_.empty() && now - floorAt_ > waitAtMost() && mayConcludeLoss(now)) conclude(loss(), out);
}

void StreamStamps::settle(double now, std::vector<Placed>& out) {
    // The first block is whole: its pieces sit where the anchor says.
    for (auto& h : held_) out.push_back({h.id, at(h.start)});
    held_.clear();
    settling_ = false;
    windowStart_ = now;
}

void StreamStamps::conclude(double late, std::vector<Placed>& out) {
    // The first read that waited is older than the loss and the source's
    // blocks (handed over a little apart) explain: the reader was held up
    // and read a backlog first.
    if (late > suspectAfter && stoppedAt_) return concludeStop(late, out);
    if (late > suspectAfter && held_.front().lag > late + 1.5 * block() + agreeWithin) return concludeRush(late, out);
    size_t first = held_.size();
    if (late > suspectAfter) {
        // The hole lies before the first read as late as the loss: one less
        // late came before it; one later than that (a block's early piece, a
        // read a busy machine held up) came after it.
        first = 0;
        while (first < held_.size() && held_[first].lag < late - agreeWithin) ++first;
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
    // The rush is a block of the source's at least: a reader held up a
    // moment between its pieces takes them apart, as it would blocks.
    size_t end = rush;
    while (end + 1 < held_.size() && (!isPaced(held_[end + 1].since, held_[end + 1].frames) ||
                                      held_[end].start + held_[end].frames - held_[rush].start < stopBlock_))
        ++end;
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

std::vector<StreamStamps::Stretch> StreamStamps::stretches(const Placed& p, int64_t offset, int64_t frames,
                                                          double rate) {
    if (frames <= 0) return {};
    if (p.splitAt < 0 || offset + frames <= p.splitAt) return {{0, frames, p.at + double(offset) / rate}};
    const int64_t resumeAt = std::max(p.resumeAt, p.splitAt);
    const int64_t before = std::clamp<int64_t>(p.splitAt - offset, 0, frames);
    const int64_t after = std::clamp<int64_t>(resumeAt - offset, 0, frames);
    std::vector<Stretch> out;
    if (before > 0) out.push_back({0, before, p.at + double(offset) / rate});
    if (after < frames) out.push_back({after, frames, p.after + double(offset + after - resumeAt) / rate});
    return out;
}

void StreamStamps::endHold() {
    held_.clear();
    stoppedAt_.reset();
    windowStart_ = lastArrival_;
    windowLeast_ = std::numeric_limits<double>::infinity();
}

void StreamStamps::stopped() {
    // What was read so far came before the stop (its last block may still
    // come after it is said).
    if (!anchor_) return;
    stoppedAt_ = position_;
    // The block it handed over last, or the one before that one's pieces.
    stopBlock_ = std::min(std::max(lastBlockFrames_, blockFrames_), int64_t(std::llround(block() * rate_)));
}

void StreamStamps::followDrift(double arrival, double lag) {
    windowLeast_ = std::min(windowLeast_, lag);
    if (arrival - windowStart_ < driftWindow) return;
    if (windowLeast_ >= driftAtLeast) *anchor_ += std::min(windowLeast_, driftWindow * driftAtMost);
    windowStart_ = arrival;
    windowLeast_ = std::numeric_limits<double>::infinity();
}

} // namespace zelto
