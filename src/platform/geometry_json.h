// The JSON form of a rectangle in the simulated world's sections and the panels' replies.
#pragma once

#include <optional>

#include "platform/geometry.h"
#include "support/json.h"

namespace zelto {

inline Json rectJson(const Rect& r) {
    return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

// Nothing unless the value is an object with the four numbers.
inline std::optional<Rect> parseRect(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto x = jsonNumber(value, "x"), y = jsonNumber(value, "y");
    auto w = jsonNumber(value, "width"), h = jsonNumber(value, "height");
    if (!x || !y || !w || !h) return std::nullopt;
    return Rect{*x, *y, *w, *h};
}

} // namespace zelto
