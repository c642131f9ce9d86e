// The microphone is granted while a sound server answers; the other
// permissions are `others`' answers.
#pragma once

#include <memory>

#include "platform/permissions.h"

namespace zelto {

class Executor;
class PulseConnection;

class LinuxPermissions final : public PermissionService {
public:
    LinuxPermissions(std::shared_ptr<PermissionService> others, std::shared_ptr<PulseConnection> connection,
                     Executor& main)
        : others_(std::move(others)), connection_(std::move(connection)), main_(main) {}

    PermissionStatus status(Permission which) const override;
    void request(Permission which, std::function<void(PermissionStatus)> completion) override;

private:
    std::shared_ptr<PermissionService> others_;
    std::shared_ptr<PulseConnection> connection_;
    Executor& main_;
};

} // namespace zelto
