// Which screen edge Stage Manager's strip occupies.
#pragma once

#include <optional>
#include <string>

#include "support/raw_enum.h"

namespace zelto {

struct StageManagerStrip {
    enum class Edge { left, right };

    struct Reading {
        bool enabled = false;
        // Where the strip was measured (only with accessibility access).
        std::optional<Edge> measured;
        // The Dock's orientation.
        std::optional<std::string> dock;
        bool operator==(const Reading&) const = default;
    };

    // Reads the strip now. Stage Manager does not exist here: always off.
    static Reading read() { return {}; }
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::StageManagerStrip::Edge, "left", "right");
