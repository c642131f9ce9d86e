/*
 * Keeps in memory which application is in front and tells observers when that changes. Lookups try
 * the remembered applications first and the registry last. Activation updates the memory under the
 * mutex, then runs the callback and posts to the observers' queues after letting it go.
 */
#include "platform/linux/linux_workspace.h"

#include <unistd.h>

#include "platform/linux/linux_app_registry.h"
#include "runtime/runtime.h"

namespace zelto {

LinuxWorkspace::LinuxWorkspace(std::shared_ptr<AppRegistry> apps, std::function<void()> frontChanged)
    : apps_(std::move(apps)), frontChanged_(std::move(frontChanged)),
      // The application, not a shell it started the helper through.
      parent_{LinuxApps::startedBy("/proc", int32_t(::getpid())), "com.tovenlabs.zelto", "Zelto",
              ActivationPolicy::regular} {}

// Called with mu_ held. The pointer leads into the members, so callers copy the application before
// they unlock.
const RunningApp* LinuxWorkspace::knownLocked(int32_t pid) const {
    if (front_ && front_->pid == pid) return &*front_;
    if (parent_.pid == pid) return &parent_;
    if (auto it = seen_.find(pid); it != seen_.end()) return &it->second;
    return nullptr;
}

std::optional<RunningApp> LinuxWorkspace::frontmostApplication() const {
    std::lock_guard lock(mu_);
    return front_;
}

std::optional<RunningApp> LinuxWorkspace::runningApplication(int32_t pid) const {
    {
        std::lock_guard lock(mu_);
        if (auto* app = knownLocked(pid)) return *app;
    }
    // The registry is asked without mu_, so a slow answer does not block other callers.
    return apps_ ? apps_->runningApp(pid) : std::nullopt;
}

std::vector<RunningApp> LinuxWorkspace::runningApplications(const std::string& bundleID) const {
    std::lock_guard lock(mu_);
    std::vector<RunningApp> out;
    for (const RunningApp* a : {front_ ? &*front_ : nullptr, &parent_})
        if (a && a->bundleID == bundleID) out.push_back(*a);
    return out;
}

bool LinuxWorkspace::activate(int32_t pid) {
    auto app = runningApplication(pid);
    if (!app) return false;
    RunningApp running{app->pid, app->bundleID, app->localizedName, ActivationPolicy::regular};
    std::vector<std::shared_ptr<Watch>> notify;
    bool changed = false;
    {
        std::lock_guard lock(mu_);
        // Activating the application already in front succeeds but tells no one: with pid 20 in
        // front, activate(20) returns true and posts nothing.
        changed = !front_ || front_->pid != pid;
        seen_[pid] = running;
        front_ = running;
        if (changed)
            for (auto& w : watches_)
                if (auto watch = w.lock()) notify.push_back(watch);
    }
    // Runs on the caller's thread with mu_ free, so it may call back into the workspace.
    if (changed && frontChanged_) frontChanged_();
    for (auto& watch : notify)
        watch->queue->post([weak = std::weak_ptr<Watch>(watch), running] {
            if (auto w = weak.lock()) w->handler(running);
        });
    return true;
}

// The returned observer is what keeps the watch alive, the list holds it weakly: letting go of it
// ends the watching. The queue is kept as a plain pointer and must outlive the watch.
Workspace::Observer LinuxWorkspace::observeActivations(Executor& queue, std::function<void(const RunningApp&)> handler) {
    auto watch = std::make_shared<Watch>(Watch{&queue, std::move(handler)});
    std::lock_guard lock(mu_);
    std::erase_if(watches_, [](const auto& w) { return w.expired(); });
    watches_.push_back(watch);
    return watch;
}

} // namespace zelto
