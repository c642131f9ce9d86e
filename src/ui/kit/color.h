// Colours of drawn views: plain sRGB values and named colours with a light
// and a dark value, resolved against the colour scheme when drawn.
#pragma once

#include <cstdint>
#include <string>

namespace zelto::kit {

enum class ColorScheme { light, dark };

struct Color {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 0;

    static constexpr Color hex(std::uint32_t rgb, double alpha = 1) {
        return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
    }
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    bool operator==(const Color&) const = default;
};

// A colour as views name it: a token (e.g. "hudInk"), its two values and an
// extra opacity applied on top (`hudInk` at 0.92 is `Theme::hudInk.opacity(0.92)`).
// Views keep the token so tests can assert on it without drawing.
struct Paint {
    std::string name;
    Color light;
    Color dark;
    double alpha = 1;

    static Paint fixed(Color c, std::string name = {}) { return {std::move(name), c, c, 1}; }
    Paint opacity(double a) const {
        Paint p = *this;
        p.alpha *= a;
        return p;
    }
    Color resolve(ColorScheme scheme) const {
        Color c = scheme == ColorScheme::dark ? dark : light;
        c.a *= alpha;
        return c;
    }
    bool operator==(const Paint&) const = default;
};

// The colour `t` of the way from `a` to `b` (0: `a` itself, 1: `b` itself),
// in both schemes; named after the nearer end.
inline Paint mix(const Paint& a, const Paint& b, double t) {
    if (t <= 0) return a;
    if (t >= 1) return b;
    auto lerp = [t](Color x, Color y) {
        return Color{x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
    };
    return {t < 0.5 ? a.name : b.name, lerp(a.resolve(ColorScheme::light), b.resolve(ColorScheme::light)),
            lerp(a.resolve(ColorScheme::dark), b.resolve(ColorScheme::dark)), 1};
}

} // namespace zelto::kit
