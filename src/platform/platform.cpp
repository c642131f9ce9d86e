/*
 * Keeps one process-wide platform pointer without owning it; reading it while unset throws
 * std::logic_error.
 */
#include "platform/platform.h"

#include <stdexcept>

namespace zelto {

namespace {
Platform* gPlatform = nullptr;
}

Platform& platform() {
    if (!gPlatform) throw std::logic_error("platform not set");
    return *gPlatform;
}

void setPlatform(Platform* platform) { gPlatform = platform; }

} // namespace zelto
