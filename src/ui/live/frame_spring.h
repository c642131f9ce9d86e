// A damped spring that moves a window frame towards a target, one step per
// display refresh, and can be retargeted while it runs without a jump in
// speed. Pure: the caller gives the window's frame and the tick times and sets
// the frames it returns.
#pragma once

#include <array>
#include <functional>
#include <optional>

#include "platform/geometry.h"

namespace zelto {

class FrameSpring {
public:
    // A response of 0.32 s at a damping ratio of 0.86.
    static const double stiffness;
    static const double damping;
    // Longest time integrated in one tick, so a stalled display does not jump.
    static constexpr double stepCap = 0.05;
    static constexpr double subStep = 1.0 / 240;
    static constexpr double restDistance = 0.1;
    static constexpr double restSpeed = 2;

    using Vector = std::array<double, 4>;

    // Starts from `current` at rest, or, while running, changes only the
    // target and the completion (a completion given earlier is dropped).
    void animate(const Rect& target, const Rect& current, double now, std::function<void()> done);
    // One display tick at `t` seconds: the frame to set, in whole points. At
    // rest the spring stops and then calls its completion. Nothing while idle.
    std::optional<Rect> step(double t);
    // Stops where it is; the completion is dropped.
    void stop();
    bool running() const { return running_; }

    const Vector& position() const { return position_; }
    const Vector& velocity() const { return velocity_; }
    const Vector& target() const { return target_; }

    // Whole points from a fractional frame: the edges are rounded (halves away
    // from zero) and the size follows from them.
    static Rect wholePoints(const Vector& frame);

private:
    Vector position_{};
    Vector velocity_{};
    Vector target_{};
    double last_ = 0;
    bool running_ = false;
    std::function<void()> done_;
};

} // namespace zelto
