/*
 * Runs four damped springs, for x, y, width and height, on one shared clock. animate() sets the
 * target and, when idle, the starting state; step() then advances by the time since the last tick.
 * Once all four are at rest, it lands exactly on the target and ends the run.
 */
#include "ui/live/frame_spring.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace zelto {
namespace {

FrameSpring::Vector components(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

} // namespace

const double FrameSpring::stiffness = std::pow(2 * std::numbers::pi / 0.32, 2);
// Reads `stiffness`, so it must stay defined after it: about 385.5 gives a damping of about 33.8.
const double FrameSpring::damping = 2 * 0.86 * std::sqrt(FrameSpring::stiffness);

void FrameSpring::animate(const Rect& target, const Rect& current, double now, std::function<void()> done) {
    target_ = components(target);
    done_ = std::move(done);
    if (running_) return;
    position_ = components(current);
    velocity_ = {};
    last_ = now;
    running_ = true;
}

std::optional<Rect> FrameSpring::step(double t) {
    if (!running_) return std::nullopt;
    const double dt = std::min(stepCap, t - last_);
    last_ = t;
    for (double left = dt; left > 0;) {
        const double h = std::min(subStep, left);
        for (size_t i = 0; i < 4; ++i) {
            // Velocity changes first and the position uses the new value, which keeps the spring
            // stable.
            velocity_[i] += (-stiffness * (position_[i] - target_[i]) - damping * velocity_[i]) * h;
            position_[i] += velocity_[i] * h;
        }
        left -= h;
    }
    bool rest = true;
    for (size_t i = 0; i < 4; ++i)
        if (!(std::abs(position_[i] - target_[i]) < restDistance && std::abs(velocity_[i]) < restSpeed))
            rest = false;
    if (rest) position_ = target_;
    const Rect frame = wholePoints(position_);
    if (rest) {
        // Taken out before stop() clears it and called last, so the completion can start a new
        // animation.
        auto done = std::exchange(done_, nullptr);
        stop();
        if (done) done();
    }
    return frame;
}

void FrameSpring::stop() {
    running_ = false;
    done_ = nullptr;
}

Rect FrameSpring::wholePoints(const Vector& f) {
    const double x = std::round(f[0]), y = std::round(f[1]);
    // With x 10.4 and width 100.3, the edges round to 10 and 111, giving width 101.
    return {x, y, std::round(f[0] + f[2]) - x, std::round(f[1] + f[3]) - y};
}

} // namespace zelto
