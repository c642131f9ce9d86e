// The permissions no service of the platform decides: granted, as the
// system asks nothing of the helper for them. A request answers at once
// (on the main queue) with that status. The Linux platform's services wrap
// these with the ones they decide (the microphone, accessibility, input).
#pragma once

#include "platform/permissions.h"

namespace zelto {

class Executor;

class DefaultPermissions final : public PermissionService {
public:
    explicit DefaultPermissions(Executor& main) : main_(main) {}
    PermissionStatus status(Permission) const override { return PermissionStatus::granted; }
    void request(Permission which, std::function<void(PermissionStatus)> completion) override;

private:
    Executor& main_;
};

} // namespace zelto
