// The simulated workspace: the front application of the desktop's state, the
// applications once in front, the parent application and the window manager
// while Stage Manager is on; the world's application registry for the rest.
// Sections `parentApp` and `stageManager`.
#pragma once

#include <memory>
#include <optional>

#include "platform/sim/sim_desktop.h"
#include "platform/workspace.h"

namespace zelto {

class SimWorkspace final : public Workspace {
public:
    explicit SimWorkspace(std::shared_ptr<SimDesktopState> state);

    std::optional<RunningApp> frontmostApplication() const override;
    std::optional<RunningApp> runningApplication(int32_t pid) const override;
    std::vector<RunningApp> runningApplications(const std::string& bundleID) const override;
    bool isTerminated(int32_t pid) const override;
    bool activate(int32_t pid) override;
    Observer observeActivations(Executor& queue, std::function<void(const RunningApp&)> handler) override;
    int32_t parentPid() const override;
    void openURL(const std::string& url) override;
    std::optional<Json> preference(const std::string& domain, const std::string& key) const override;

    // Makes `app` the front application with `field` focused (the one it has
    // stays with `keepFieldOfSameApp` when it is in front already); tells the
    // observers when the front application changed.
    void bring(SimApp app, std::optional<SimField> field, bool keepFieldOfSameApp);

    Json parentAppJson() const;
    std::optional<std::string> setParentApp(const Json& v);
    Json stageJson() const;
    std::optional<std::string> setStage(const Json& v);

private:
    struct ActivationObserver;

    std::shared_ptr<SimDesktopState> state_;
    std::vector<std::weak_ptr<ActivationObserver>> observers_; // under the state's lock
};

} // namespace zelto
