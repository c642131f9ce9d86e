// A platform as a backend builds it: the runtime and the services on it,
// owned together (makeSimPlatform, makeLinuxPlatform; host/platform_choice.h
// picks one).
#pragma once

#include <memory>

#include "platform/platform.h"
#include "runtime/runtime.h"

namespace zelto {

class SimRuntime;

struct BuiltPlatform {
    std::unique_ptr<Runtime> runtime;
    SimRuntime* simRuntime = nullptr; // set with the simulator's virtual clock
    Platform platform;
};

} // namespace zelto
