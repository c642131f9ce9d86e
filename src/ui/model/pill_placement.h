// Where the pill sits: a screen edge and a position along it.
#pragma once

#include "support/raw_enum.h"

namespace zelto {

struct PillPlacement {
    enum class Edge { left, right, bottom };
};

enum class PanelTab { transcript, notes };

} // namespace zelto

ZELTO_RAW_NAMES(zelto::PillPlacement::Edge, "left", "right", "bottom");
ZELTO_RAW_NAMES(zelto::PanelTab, "transcript", "notes");
