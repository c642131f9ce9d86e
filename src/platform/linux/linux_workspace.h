// The workspace of processes, without a display: the parent process (the
// desktop application that started the helper) and the applications the
// registry knows. An application activated here comes to the front in
// memory only and stays running. On an X display, X11Workspace answers the
// front application, activation and URLs, and asks this one the rest.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/workspace.h"

namespace zelto {

class LinuxWorkspace final : public Workspace {
public:
    // `frontChanged` runs when another application comes to the front (the
    // panels then give up the keyboard).
    LinuxWorkspace(std::shared_ptr<AppRegistry> apps, std::function<void()> frontChanged);

    std::optional<RunningApp> frontmostApplication() const override;
    std::optional<RunningApp> runningApplication(int32_t pid) const override;
    std::vector<RunningApp> runningApplications(const std::string& bundleID) const override;
    bool isTerminated(int32_t pid) const override { return !runningApplication(pid); }
    bool activate(int32_t pid) override;
    Observer observeActivations(Executor& queue, std::function<void(const RunningApp&)> handler) override;
    int32_t parentPid() const override { return parent_.pid; }
    void openURL(const std::string&) override {}
    std::optional<Json> preference(const std::string&, const std::string&) const override { return std::nullopt; }

private:
    struct Watch {
        Executor* queue;
        std::function<void(const RunningApp&)> handler;
    };
    const RunningApp* knownLocked(int32_t pid) const;

    std::shared_ptr<AppRegistry> apps_;
    std::function<void()> frontChanged_;
    const RunningApp parent_;
    mutable std::mutex mu_;
    std::optional<RunningApp> front_;
    // An application once in front keeps running.
    std::map<int32_t, RunningApp> seen_;
    std::vector<std::weak_ptr<Watch>> watches_;
};

} // namespace zelto
