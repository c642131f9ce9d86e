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
// rush after a source said it stopped: it may hold the last block it
// captured before or the first after.
#pragma once

#include <algorithm>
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
    // Reads wait for the source's pace at most this long after a backlog's
    // rush.
    static constexpr double holdAtMost = 1.0;
    // A source whose clock runs slower than the host's comes ever later:
    // when every read over this long came late, the anchor follows.
    static constexpr double driftWindow = 5.0;
    static constexpr double driftAtLeast = 0.01;
    // No source's clock is this much slower than the host's: a busy machine
    // that delivers every read late for a while moves the anchor no faster.
    static constexpr double driftAtMost = 0.002;
    // How much audio a source hands over at once (a null sink's monitor
    // renders a quarter second at a time).
    static constexpr double blockAtMost = 0.25;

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

    explicit StreamStamps(double rate) : rate_(rate) {}

    // A read of `frames` frames (its holes included) whose last frame came
    // at `arrival`. Appends to `out` the reads this places, in order: this
    // one, none while reads wait, or the ones that waited.
    void read(int64_t id, double arrival, int64_t frames, std::vector<Placed>& out);
    // The source said it stopped (suspended), after the reads so far: should
    // a loss follow, it began there.
    void stopped();
    bool holding() const { return !held_.empty(); }

private:
    struct Held {
        int64_t id;
        int64_t start;
        int64_t frames;
        double lag;
        double arrival;
        double since; // after the read before it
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
    void followDrift(double arrival, double lag);

    double rate_;
    std::optional<double> anchor_; // when the stream's frame 0 was captured
    int64_t position_ = 0;          // frames of the reads so far
    double lastArrival_ = 0;
    std::vector<Held> held_;
    double holdingSince_ = 0;
    std::optional<double> pacedLag_; // the last waiting read that came at the source's pace
    std::optional<int64_t> stoppedAt_; // a frame
    double windowStart_ = 0;
    double windowLeast_ = std::numeric_limits<double>::infinity();
};

} // namespace zelto
