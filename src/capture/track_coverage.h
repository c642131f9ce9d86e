// What of a track's time line its source actually delivered: the frames of
// audio that reached the file, less what the source itself said it lost.
// Silence that stands in for audio that never came (a gap in host time,
// padding behind a stalled source, an outage) is not coverage, so whatever
// path left a hole, the hole shows. Pure: frames in, seconds out.
#pragma once

#include <cstdint>
#include <vector>

namespace zelto {

// A source needs a moment to deliver its first audio and hands over its last
// a moment late: a hole at either end of a span no longer than this is not
// audio lost.
inline constexpr double sourceEdgeSeconds = 1.0;

// A track places audio up to this late right after what came before it
// (TrackTimeline's tolerance), and every way of losing audio leaves a longer
// hole: a shorter one inside a span is two clocks meeting, not a loss.
inline constexpr double holeTolerance = 0.25;

// Seconds [from, to) of a time line.
struct Stretch {
    double from = 0;
    double to = 0;
    bool operator==(const Stretch&) const = default;
};

class TrackCoverage {
public:
    // Frames [from, to) of the track hold audio the source delivered.
    void heard(int64_t from, int64_t to);
    // Frames [from, to) of the track are audio the source lost (whatever the
    // file holds there).
    void lost(int64_t from, int64_t to);

    // What was heard and not lost, in order, in seconds of a time line on
    // which the track's frame 0 lies at `startSeconds`.
    std::vector<Stretch> stretches(double startSeconds, double frameRate) const;

private:
    struct Range {
        int64_t from;
        int64_t to;
    };
    static void add(std::vector<Range>& ranges, int64_t from, int64_t to);
    std::vector<Range> heard_; // sorted, disjoint, not touching
    std::vector<Range> lost_;
};

// Seconds of the span [0, span) that `covered` (sorted, disjoint) leaves
// uncovered; a hole at the start up to `lead`, at the end no longer than
// sourceEdgeSeconds, or inside no longer than holeTolerance, does not count.
double uncoveredSeconds(const std::vector<Stretch>& covered, double span, double lead = sourceEdgeSeconds);

// Both lists of stretches (each sorted) as one, sorted, overlaps merged.
std::vector<Stretch> merged(const std::vector<Stretch>& a, const std::vector<Stretch>& b);

// Where `seconds` after a meeting began lies on its tracks' time line: the
// time paused before it taken out (`pauses` in seconds since the start).
double timelineSeconds(double seconds, const std::vector<Stretch>& pauses);

} // namespace zelto
