// The workspace: which application is in front, running applications,
// activation and its notifications, the parent process, opening URLs, and
// other applications' preferences.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_registry.h"
#include "support/json.h"

namespace zelto {

class Executor;

class Workspace {
public:
    using Observer = std::shared_ptr<void>; // the observation ends when released

    virtual ~Workspace() = default;
    virtual std::optional<RunningApp> frontmostApplication() const = 0;
    virtual std::optional<RunningApp> runningApplication(int32_t pid) const = 0;
    virtual std::vector<RunningApp> runningApplications(const std::string& bundleID) const = 0;
    virtual bool isTerminated(int32_t pid) const = 0;
    virtual bool activate(int32_t pid) = 0;
    // Delivered on `queue` for every application that comes to the front.
    virtual Observer observeActivations(Executor& queue, std::function<void(const RunningApp&)> handler) = 0;
    // The process that started this one.
    virtual int32_t parentPid() const = 0;
    virtual void openURL(const std::string& url) = 0;
    // A preference of another application's domain; nothing when missing.
    virtual std::optional<Json> preference(const std::string& domain, const std::string& key) const = 0;
};

} // namespace zelto
