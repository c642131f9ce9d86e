// Plain screen geometry in points. Screen coordinates have their origin at
// the bottom left of the first screen, with y growing upwards; the top of a
// rectangle is its maximum y.
#pragma once

#include <algorithm>

namespace zelto {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    Size size() const { return {width, height}; }
    Point center() const { return {midX(), midY()}; }
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // Area of the overlap with `other`; 0 when they do not intersect.
    double overlapArea(const Rect& other) const {
        double w = std::min(maxX(), other.maxX()) - std::max(minX(), other.minX());
        double h = std::min(maxY(), other.maxY()) - std::max(minY(), other.minY());
        return w > 0 && h > 0 ? w * h : 0;
    }
    bool operator==(const Rect&) const = default;
};

} // namespace zelto
