// The pill's level meter: one display level from the two track levels, its
// smoothing over time, and the lengths of the bars.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace zelto {

struct WaveMeter {
    WaveMeter() = delete;

    static constexpr int pillBars = 9;
    struct Range {
        double lower;
        double upper;
    };
    static constexpr Range pillWidths{3, 12};
    static constexpr float noiseFloor = 0.25f;
    static constexpr Range jitterRange{0.7, 1.0};

    // The louder source above the noise floor, in 0...1 (computed in 32-bit
    // floating point).
    static double level(float microphone, float system);
    // Bell-shaped weight of bar `bar` of `count`.
    static double envelope(int bar, int count);
    static std::vector<double> lengths(int count, Range range, double level,
                                       const std::vector<double>& jitter, bool reduceMotion);
};

// The meter's smoothing state, shared by the pill window and its view.
class LiveLevel {
public:
    // Draws a uniform number in the closed range 0.7...1.0.
    using Random = std::function<double()>;

    LiveLevel();
    explicit LiveLevel(Random random);

    double target = 0;
    double level = 0;
    std::vector<double> jitter = std::vector<double>(WaveMeter::pillBars, 1.0);
    std::optional<double> last;

    struct Frame {
        double level;
        std::vector<double> jitter;
    };
    // Advances the smoothing to `now` (seconds) and gives what to draw.
    Frame frame(double now, bool reduceMotion);

private:
    Random random_;
};

} // namespace zelto
