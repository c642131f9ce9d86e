/*
 * Reduces two track levels to one meter value, eases that value over time and works out the bar
 * lengths. LiveLevel::frame moves level toward target and renews the jitter, and the pair it
 * returns fits the level and jitter arguments of WaveMeter::lengths. Its state carries over
 * between calls, so each frame builds on the one before.
 */
#include "ui/model/wave_meter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace zelto {

double WaveMeter::level(float microphone, float system) {
    float m = (std::isnan(microphone) || std::isnan(system)) ? NAN : std::max(microphone, system);
    // Written as a negated comparison so that NaN also gives 1. Between floor and top, 0.625 gives
    // 0.375 / 0.75 = 0.5.
    if (!(m < 1.0f)) return 1;
    if (m <= noiseFloor) return 0;
    return double((m - noiseFloor) / (1.0f - noiseFloor));
}

double WaveMeter::envelope(int bar, int count) {
    double x = (bar - (count - 1) * 0.5) / (count * 0.27);
    return std::exp(-x * x / 2);
}

std::vector<double> WaveMeter::lengths(int count, Range range, double level,
                                       const std::vector<double>& jitter, bool reduceMotion) {
    std::vector<double> out;
    if (count <= 0) return out;
    double l = std::clamp(level, 0.0, 1.0);
    double span = (range.upper - range.lower) * l;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        double factor = 1;
        // Jitter shortens only the part above range.lower: with 3...12, level 1 and jitter 0.7,
        // the centre bar is 3 + 9 * 0.7 = 9.3.
        if (!reduceMotion && size_t(i) < jitter.size() && jitter[size_t(i)] < 1)
            factor = std::max(jitter[size_t(i)], jitterRange.lower);
        out.push_back(range.lower + envelope(i, count) * span * factor);
    }
    return out;
}

namespace {
LiveLevel::Random systemRandom() {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    // Closed range: the upper end is reachable too.
    auto dist = std::make_shared<std::uniform_real_distribution<double>>(
        WaveMeter::jitterRange.lower, std::nextafter(WaveMeter::jitterRange.upper, 2.0));
    return [engine, dist] { return std::min((*dist)(*engine), WaveMeter::jitterRange.upper); };
}
} // namespace

LiveLevel::LiveLevel() : random_(systemRandom()) {}

LiveLevel::LiveLevel(Random random) : random_(std::move(random)) {}

LiveLevel::Frame LiveLevel::frame(double now, bool reduceMotion) {
    if (last && now > *last) {
        double dt = std::min(now - *last, 0.25);
        double tau = target > level ? 0.05 : 0.2;
        level += (target - level) * (1 - std::exp(-dt / tau));
        // The exponential step only approaches zero, so a small remainder is cut off here.
        if (target == 0 && level < 0.002) {
            level = 0;
        } else if (!reduceMotion && level > 0) {
            for (double& j : jitter) j += (random_() - j) * 0.5;
        }
    }
    // Keeps the latest time, so a call with an earlier `now` cannot make the same interval count
    // twice.
    last = last ? std::max(*last, now) : now;
    return {level, jitter};
}

} // namespace zelto
