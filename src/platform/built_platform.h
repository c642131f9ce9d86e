// A platform as a backend builds it: the runtime and the services on it,
// owned together (makeSimPlatform, makeLinuxPlatform; host/platform_choice.h
// picks one).
#pragma once

#include <memory>

#include "platform/platform.h"
#include "runtime/runtime.h"

namespace zelto {

struct BuiltPlatform {
    virtual ~BuiltPlatform() = default;
    std::unique_ptr<Runtime> runtime;
    Platform platform;
};

} // namespace zelto
