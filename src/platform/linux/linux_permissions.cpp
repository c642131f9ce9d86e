/*
 * Answers microphone questions from whether the sound connection has a context, read under its
 * lock, and passes other permissions on.
 */
#include "platform/linux/linux_permissions.h"

#include "platform/linux/pulse_connection.h"
#include "runtime/runtime.h"

namespace zelto {

PermissionStatus LinuxPermissions::status(Permission which) const {
    if (which != Permission::microphone) return others_->status(which);
    PulseConnection::Lock lock(*connection_);
    return connection_->context() ? PermissionStatus::granted : PermissionStatus::denied;
}

void LinuxPermissions::request(Permission which, std::function<void(PermissionStatus)> completion) {
    if (which != Permission::microphone) return others_->request(which, std::move(completion));
    // The status is taken now; the completion runs later from the main queue.
    main_.post([status = status(which), completion = std::move(completion)] { completion(status); });
}

} // namespace zelto
