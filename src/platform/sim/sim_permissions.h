#pragma once

#include <map>
#include <mutex>

#include "platform/permissions.h"
#include "runtime/runtime.h"

namespace zelto {

class SimWorld;

// Permission states set by the scenario; a request for an undecided one
// answers with the state the scenario gives under "answers" (else denied).
class SimPermissions final : public PermissionService {
public:
    explicit SimPermissions(Executor& main);
    PermissionStatus status(Permission which) const override;
    void request(Permission which, std::function<void(PermissionStatus)> completion) override;
    void install(SimWorld& world);

private:
    Executor& main_;
    mutable std::mutex mu_;
    std::map<Permission, PermissionStatus> states_;
    std::map<Permission, PermissionStatus> answers_;
    SimWorld* world_ = nullptr;
};

} // namespace zelto
