// Why a finished meeting could not be handed to the parent now.
#pragma once

#include "support/raw_enum.h"

namespace zelto {

struct MeetingHandoff {
    enum class Deferral { unreadable, noSpace, failed, expired };
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::MeetingHandoff::Deferral, "unreadable", "no_space", "failed", "expired");
