/*
 * Answers permission requests through a task posted to the main executor.
 */
#include "platform/default_permissions.h"

#include "runtime/runtime.h"

namespace zelto {

void DefaultPermissions::request(Permission which, std::function<void(PermissionStatus)> completion) {
    // The status is read now, so the task never touches this object.
    main_.post([completion = std::move(completion), status = status(which)] { completion(status); });
}

} // namespace zelto
