// When each read of a recording stream was captured, in host seconds. The
// frames of one stream follow on from each other, so a read continues from
// where the last one ended. The server's latency estimate strays by as much
// as a source delivers at once (a null sink's monitor renders a quarter
// second at a time, up to half a second seen on a busy machine), and a stray
// taken at its word is a hole in the track that never was; it only places
// the first read, and any read it puts further than `strayAfter` from the
// continuation: audio the server dropped for a helper held off too long, or
// a device clock that drifted that far. A loss shorter than that goes
// uncounted, the price of never counting a stray.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace zelto {

class StreamStamps {
public:
    static constexpr double strayAfter = 1.0;

    explicit StreamStamps(double rate) : rate_(rate) {}

    // Where a read begins that the server's timing puts at `estimate`.
    double start(double estimate) {
        const double next = continuation();
        if (!anchor_ || std::fabs(estimate - next) > strayAfter) {
            anchor_ = estimate;
            frames_ = 0;
        }
        return continuation();
    }
    // The read held `frames` frames, its holes included.
    void advance(int64_t frames) { frames_ += frames; }

private:
    double continuation() const { return anchor_ ? *anchor_ + double(frames_) / rate_ : 0; }

    double rate_;
    std::optional<double> anchor_;
    int64_t frames_ = 0;
};

} // namespace zelto
