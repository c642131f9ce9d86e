/*
 * Keeps heard and lost frames as two separate range lists and subtracts one from the other only
 * when stretches is called, so a loss may be reported before or after the audio it concerns. The
 * free functions then work in seconds: they join stretch lists, take pauses out of a time and add
 * up the holes that are long enough to matter.
 */
#include "capture/track_coverage.h"

#include <algorithm>

namespace zelto {

void TrackCoverage::add(std::vector<Range>& ranges, int64_t from, int64_t to) {
    if (to <= from) return;
    // Audio comes in order: almost always right after the end, or later.
    if (ranges.empty() || from > ranges.back().to) {
        ranges.push_back({from, to});
        return;
    }
    if (from >= ranges.back().from) {
        ranges.back().to = std::max(ranges.back().to, to);
        return;
    }
    // A late range can bridge several. Adding 8 to 22 to [0,10) [20,30) [40,50) starts at the
    // first range ending at or after 8, swallows two and leaves [0,30) [40,50). If it meets none,
    // the erase is empty and the range is inserted in its sorted place.
    auto first = std::lower_bound(ranges.begin(), ranges.end(), from,
                                  [](const Range& r, int64_t at) { return r.to < at; });
    auto last = first;
    while (last != ranges.end() && last->from <= to) {
        from = std::min(from, last->from);
        to = std::max(to, last->to);
        ++last;
    }
    first = ranges.erase(first, last);
    ranges.insert(first, Range{from, to});
}

void TrackCoverage::heard(int64_t from, int64_t to) { add(heard_, from, to); }

void TrackCoverage::lost(int64_t from, int64_t to) { add(lost_, std::max<int64_t>(from, 0), to); }

std::vector<Stretch> TrackCoverage::stretches(double startSeconds, double frameRate) const {
    std::vector<Stretch> out;
    auto seconds = [&](int64_t frame) { return startSeconds + double(frame) / frameRate; };
    auto lost = lost_.begin();
    for (Range r : heard_) {
        int64_t at = r.from;
        while (lost != lost_.end() && lost->to <= at) ++lost;
        // Heard [0,100) with lost [30,40) and [90,120) gives [0,30) and [40,90). The walk uses a
        // copy of the iterator because one loss may reach into the next heard range too.
        for (auto l = lost; l != lost_.end() && l->from < r.to; ++l) {
            if (l->from > at) out.push_back({seconds(at), seconds(l->from)});
            at = std::max(at, l->to);
        }
        if (at < r.to) out.push_back({seconds(at), seconds(r.to)});
    }
    return out;
}

double uncoveredSeconds(const std::vector<Stretch>& covered, double span, double lead) {
    // Written this way so that a span that is not a number also gives 0.
    if (!(span > 0)) return 0;
    double holes = 0;
    double at = 0; // the span is covered up to here
    bool first = true;
    for (const Stretch& s : covered) {
        const double from = std::clamp(s.from, 0.0, span), to = std::clamp(s.to, 0.0, span);
        if (to <= from) continue;
        if (from > at) {
            const double hole = from - at;
            // For a span of 60 and [0.5,20) [20.2,40) [45,58), the holes of 0.5 and 0.2 are
            // forgiven; 5 counts here and the tail of 2 below, 7 in all.
            if (hole > (first ? lead : holeTolerance)) holes += hole;
        }
        first = false;
        at = std::max(at, to);
    }
    const double tail = span - at;
    if (tail > 0 && tail > sourceEdgeSeconds) holes += tail;
    return holes;
}

std::vector<Stretch> merged(const std::vector<Stretch>& a, const std::vector<Stretch>& b) {
    std::vector<Stretch> all(a);
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end(), [](const Stretch& x, const Stretch& y) { return x.from < y.from; });
    std::vector<Stretch> out;
    for (const Stretch& s : all) {
        // Touching stretches join as well: [0,5) and [5,8) become [0,8).
        if (!out.empty() && s.from <= out.back().to)
            out.back().to = std::max(out.back().to, s.to);
        else
            out.push_back(s);
    }
    return out;
}

double timelineSeconds(double seconds, const std::vector<Stretch>& pauses) {
    double paused = 0;
    // At 100 with pauses [30,50) and [90,120), 20 + 10 are taken out, giving 70. A later pause
    // adds nothing; overlapping pauses would be counted twice, so they must be disjoint.
    for (const Stretch& p : pauses) paused += std::max(0.0, std::min(p.to, seconds) - std::max(p.from, 0.0));
    return std::max(0.0, seconds - paused);
}

} // namespace zelto
