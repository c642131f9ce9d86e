// Where the pill sits: a screen edge, a position along it and the live
// panel height the user last chose. Stored as one JSON object.
#pragma once

#include <optional>
#include <string_view>

#include "support/json.h"
#include "support/raw_enum.h"

namespace zelto {

class UserDefaults;

struct PillPlacement {
    enum class Edge { left, right, bottom };

    static constexpr std::string_view defaultsKey = "ZeltoMeetingPillPlacement";

    Edge edge = Edge::right;
    // Side edge: from the top of the visible frame down to the window's top,
    // as a share of its height. Bottom edge: the capsule's centre as a share
    // of the width from the left.
    double along = 0.3;
    std::optional<double> panelHeight;

    // Right edge, 30 % down, no panel height.
    static PillPlacement defaultPlacement() { return {}; }
    static bool isSide(Edge edge) { return edge != Edge::bottom; }

    // Nothing when a number is not finite (it has no JSON form).
    std::optional<Json> encode() const;
    // Nothing when the value is not a valid stored placement.
    static std::optional<PillPlacement> decode(const Json& value);

    // The stored placement, or the default when nothing valid is stored.
    static PillPlacement load(const UserDefaults& defaults);
    // Writes nothing when the placement cannot be encoded.
    void store(UserDefaults& defaults) const;

    bool operator==(const PillPlacement&) const = default;
};

enum class PanelTab { transcript, notes };

} // namespace zelto

ZELTO_RAW_NAMES(zelto::PillPlacement::Edge, "left", "right", "bottom");
ZELTO_RAW_NAMES(zelto::PanelTab, "transcript", "notes");
