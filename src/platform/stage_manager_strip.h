// Which screen edge Stage Manager's strip occupies: read from the window
// manager's preference and, with accessibility access, measured in the window
// manager's own accessibility tree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "support/raw_enum.h"

namespace zelto {

struct Platform;

struct StageManagerStrip {
    enum class Edge { left, right };

    struct Reading {
        bool enabled = false;
        // Where the strip was measured (only with accessibility access).
        std::optional<Edge> measured;
        // The Dock's orientation, as stored.
        std::optional<std::string> dock;
        bool operator==(const Reading&) const = default;
    };

    // One Stage Manager space and its strip, in screen coordinates.
    struct Sample {
        Rect display;
        Rect strip;
    };

    // Reads the strip now. Any failure degrades the reading; never throws.
    static Reading read(const Platform& platform);
    // The side to keep clear, if any.
    static std::optional<Edge> avoid(const Reading& reading, std::optional<Edge> lastMeasured);
    // The side of the first sample whose rectangles are both non-empty.
    static std::optional<Edge> edge(const std::vector<Sample>& samples);
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::StageManagerStrip::Edge, "left", "right");
