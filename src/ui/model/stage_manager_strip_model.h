// Which side of the screen the Stage Manager strip occupies.
// Stand-in until the dictation library's strip reader exists; keep the
// names so the two can be merged.
#pragma once

#include "support/raw_enum.h"

namespace zelto {

struct StageManagerStrip {
    enum class Edge { left, right };
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::StageManagerStrip::Edge, "left", "right");
