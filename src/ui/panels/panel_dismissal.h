// Watches for clicks in other applications while a confirmation is pending.
// Clicks in the helper's own panels never dismiss.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/windows.h"

namespace zelto {

class PanelDismissal {
public:
    explicit PanelDismissal(WindowService& windows) : windows_(windows) {}
    ~PanelDismissal() { stop(); }
    PanelDismissal(const PanelDismissal&) = delete;
    PanelDismissal& operator=(const PanelDismissal&) = delete;

    // Calls `onDismiss` for every outside click until stop(). When the system
    // refuses the monitor, no outside click dismisses.
    void start(std::function<void()> onDismiss);
    void stop();
    bool armed() const { return monitor_.has_value(); }

private:
    WindowService& windows_;
    std::function<void()> onDismiss_;
    std::optional<WindowService::MonitorToken> monitor_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace zelto
