/*
 * Turns the elapsed share of an animation into its progress: `animationProgress` settles the ends
 * and the straight line itself and solves a Bézier curve for the other timings.
 */
#include "platform/windows.h"

#include <algorithm>
#include <cmath>

namespace zelto {

namespace {

// A cubic Bézier timing curve through (0,0), (x1,y1), (x2,y2), (1,1).
double bezier(double x1, double y1, double x2, double y2, double x) {
    auto at = [](double a, double b, double s) {
        double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    // x(s) is increasing for control points in 0...1: bisect for s.
    double lo = 0, hi = 1, s = x;
    // Sixty halvings shrink the interval to 2^-60, finer than a double resolves near 1, with no
    // slope to divide by where the curve is flat.
    for (int i = 0; i < 60; ++i) {
        s = (lo + hi) / 2;
        if (at(x1, x2, s) < x)
            lo = s;
        else
            hi = s;
    }
    return at(y1, y2, s);
}

} // namespace

double animationProgress(AnimationTiming timing, double t) {
    // Written as a negation so that NaN gives 0 too.
    if (!(t > 0)) return 0;
    if (t >= 1) return 1;
    switch (timing) {
    case AnimationTiming::linear:
        return t;
    case AnimationTiming::easeIn:
        return bezier(0.42, 0, 1, 1, t);
    case AnimationTiming::easeOut:
        return bezier(0, 0, 0.58, 1, t);
    case AnimationTiming::easeInOut:
        return bezier(0.42, 0, 0.58, 1, t);
    case AnimationTiming::standard:
        return bezier(0.25, 0.1, 0.25, 1, t);
    }
    return t;
}

} // namespace zelto
