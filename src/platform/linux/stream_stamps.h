// When each read of a recording stream was captured, in host seconds.
//
// A stream's frames follow on from each other, so a read is placed by its
// position in the stream: where the stream's first frame lies plus the
// frames before it. That anchor comes from arrivals: a read's last frame
// was captured no later than the read came, and for a source that hands its
// audio over as it captures it, hardly earlier. The server's latency
// estimate is not used: it strays by tenths of a second while its timing is
// stale (a new stream, a source that was suspended, a reader held up).
//
// A read that comes well behind its place either follows audio the stream
// lost (the source was suspended, the server dropped what a stopped reader
// did not take) or is old audio that waited for a reader that was held up.
// Such a read, and the ones after it, wait until reads come at the source's
// pace again (not in the rush of a backlog): if those are on time, nothing
// was lost; if two agree on being late, the stream lost that much, and the
// audio from the first read that is that late on sits after the hole.
// When the reader itself was held up and the server dropped what it could
// not keep, the backlog and the audio captured once the reader was back come
// in one rush, and where one ends and the other begins is known only to
// within a block of the source's: what lies there is left out, part of the
// hole, rather than put seconds from where it was captured. So is the first
// rush after a source said it stopped, and at least a block of the source's
// however apart its pieces come: it may hold the last block the source
// captured before or the first after.
//
// Sources hand their audio over in blocks of their own size, from a few
// milliseconds to seconds, and the server splits a large block into pieces
// that come together: only the last piece of a block is as fresh as the
// block. So the first block places the anchor once it is whole, a loss is
// told by the least lag of the reads after it (each block's freshest, two
// blocks in a row agreeing), and what lies on which side of a hole goes
// block by block. A backlog's rush is no block: more than a source hands
// over at once, its lag falling for as long as the backlog lasts.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace zelto {

class StreamStamps {
public:
    // A read that comes this much later than its place may follow a loss.
    static constexpr double suspectAfter = 0.2;
    // Two reads at the source's pace agree on a loss within this.
    static constexpr double agreeWithin = 0.03;
    // A read comes at the source's pace when at least this long after the
    // one before (and half its own length): not one of a backlog's rush.
    static constexpr double pacedAfter = 0.01;
    // A loss is concluded once the least lag has stood this long (a backlog
    // that a slow reader drains comes ever less late).
    static constexpr double settleFor = 0.5;
    // Reads wait at most this long for the least lag to stand.
    static constexpr double holdAtMost = 1.0;
    // How long reads wait for the server's word on its queue at most.
    static constexpr double answerAtMost = 1.0;
    // The first block is whole once no read came for this long, or once
    // this many reads in a row came at the source's pace.
    static constexpr double wholeAfter = 0.05;
    static constexpr int settleAfterReads = 4;

    // A source whose clock runs slower than the host's comes ever later:
    // when every read over this long came late, the anchor follows.
    static constexpr double driftWindow = 5.0;
    static constexpr double driftAtLeast = 0.01;
    // No source's clock is this much slower than the host's: a busy machine
    // that delivers every read late for a while moves the anchor no faster.
    static constexpr double driftAtMost = 0.002;
    // How much audio a source hands over at once, at the least (a null
    // sink's monitor renders a quarter second at a time); a source's own
    // larger blocks are learned from what it hands over.
    static constexpr double blockAtMost = 0.25;
    // A block that holds more than this many of the source's blocks came in
    // a backlog's rush.
    static constexpr double rushBeyond = 1.5;

    // One read placed: its id and where its first frame lies; where a loss
    // began inside it, the frames from `splitAt` on lie from `after`, but
    // those before `resumeAt` are left out (when set).
    struct Placed {
        int64_t id;
        double at;
        int64_t splitAt = -1;
        double after = 0;
        int64_t resumeAt = -1;
    };

    // A stretch of a read's frames, [from, to), and where its first lies.
    struct Stretch {
        int64_t from, to;
        double at;
    };
    // Where the `frames` frames of a placed read from `offset` on lie: all
    // from the read's place, or cut by its loss into what came before it and
    // what came after it, without what the loss left out.
    static std::vector<Stretch> stretches(const Placed& p, int64_t offset, int64_t frames, double rate);

    explicit StreamStamps(double rate) : rate_(rate) {}

    // A read of `frames` frames (its holes included) whose last frame came
    // at `arrival`. Appends to `out` the reads this places, in order: this
    // one, none while reads wait, or the ones that waited.
    void read(int64_t id, double arrival, int64_t frames, std::vector<Placed>& out);
    // The server said that at `now` it still held `frames` frames of the
    // stream that had not come: reads that waited for lateness the server's
    // queue explains are placed, nothing lost.
    void queued(double now, int64_t frames, std::vector<Placed>& out);
    // Whether reads wait for a word of the server's queue.
    bool wantsQueue() const { return !held_.empty() && !settling_ && reportedAt_ < holdStart_; }
    // No read came from the last until `now`: the first block is whole once
    // the source has been quiet a moment, and reads that wait for a lag
    // that stands wait no longer than they would for reads. Appends to
    // `out` the reads this places.
    void quiet(double now, std::vector<Placed>& out);
    // The source said it stopped (suspended), after the reads so far and
    // perhaps before its last block: should a loss follow before reads on
    // time outlast that block and a moment, it began there.
    void stopped();
    bool holding() const { return !held_.empty(); }
    // The block the source was seen to hand over lately, in seconds.
    double block() const { return std::max(block_, blockAtMost); }
    // How long reads wait for the least lag to stand: a block of the source's
    // and the moments a server takes to hand it over.
    double waitAtMost() const { return std::max(holdAtMost, 1.5 * block()); }

private:
    struct Held {
        int64_t id;
        int64_t start;
        int64_t frames;
        double lag;
        double arrival;
        double since; // after the read before it
        bool begins;  // a block: the first read after a pause
    };
    double at(int64_t frame) const { return *anchor_ + double(frame) / rate_; }
    // Whether a read came at the source's pace, not in a backlog's rush.
    bool isPaced(double since, int64_t frames) const {
        return since >= std::max(pacedAfter, 0.5 * double(frames) / rate_);
    }
    void conclude(double late, std::vector<Placed>& out);
    void concludeRush(double late, std::vector<Placed>& out);
    void concludeStop(double late, std::vector<Placed>& out);
    // Places the reads that waited around a hole of `late`, leaving out the
    // frames from `dropFrom` to `resumeFrom`.
    void leaveOut(int64_t dropFrom, int64_t resumeFrom, double late, std::vector<Placed>& out);
    void endHold();
    void learnBlock(double seconds);
    bool mayConcludeLoss(double now) const;
    void settle(double now, std::vector<Placed>& out);
    void followDrift(double arrival, double lag);

    double rate_;
    std::optional<double> anchor_; // when the stream's frame 0 was captured
    int64_t position_ = 0;          // frames of the reads so far
    double lastArrival_ = 0;
    std::vector<Held> held_;
    bool settling_ = false;          // the first block is not yet whole
    double holdStart_ = 0;           // when the reads began to wait
    bool reports_ = false;           // the server says what it holds
    double reportedAt_ = -std::numeric_limits<double>::infinity();
    double excused_ = 0;             // lateness the server's queue explained
    // The most the stream can have lost, by the server's queue.
    double lossAtMost_ = std::numeric_limits<double>::infinity();
    double loss() const { return std::min(floor_, lossAtMost_); }
    int onPace_ = 0;                 // reads in a row at the source's pace, meanwhile
    double floor_ = 0;               // the least lag of the reads that wait
    double floorRef_ = 0, floorAt_ = 0; // where the least lag last fell, and when
    size_t floorRead_ = 0;           // the read that set it, in held_
    int64_t blockFrames_ = 0;        // of the block being handed over
    int64_t lastBlockFrames_ = 0;    // of the one before it
    std::optional<double> blockLeast_; // its least lag, while reads wait
    std::optional<double> priorLeast_; // the block before it's, if whole
    size_t blockBegan_ = 0, previousBlockBegan_ = 0; // in held_
    double block_ = 0;               // the source's block lately, in seconds
    std::array<double, 9> blocks_{}; // the last ones
    size_t blocksSeen_ = 0;
    std::optional<int64_t> stoppedAt_; // a frame
    int64_t stopBlock_ = 0;            // the source's block then, in frames
    double windowStart_ = 0;
    double windowLeast_ = std::numeric_limits<double>::infinity();
};

} // namespace zelto
