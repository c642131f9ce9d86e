#pragma once

#include "support/raw_enum.h"

namespace zelto {

// Where a live PCM frame comes from.
enum class LiveSource { mic, system };

} // namespace zelto

ZELTO_RAW_NAMES(zelto::LiveSource, "mic", "system");
