// Privacy permissions (microphone, accessibility, input monitoring, location).
#pragma once

#include <functional>
#include <string>

#include "support/raw_enum.h"

namespace zelto {

enum class PermissionStatus { granted, denied, notDetermined, restricted };

enum class Permission { microphone, accessibility, inputMonitoring, location };

class PermissionService {
public:
    virtual ~PermissionService() = default;
    virtual PermissionStatus status(Permission which) const = 0;
    // Shows the system prompt when undecided; calls back later on the main
    // queue with the status after the prompt.
    virtual void request(Permission which, std::function<void(PermissionStatus)> completion) = 0;
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::PermissionStatus, "granted", "denied", "notDetermined", "restricted");
ZELTO_RAW_NAMES(zelto::Permission, "microphone", "accessibility", "inputMonitoring", "location");
