/*
 * Runs a callback on outside clicks. Starting again replaces the former watch, and a click
 * reported after stop() or after destruction does nothing.
 */
#include "ui/panels/panel_dismissal.h"

namespace zelto {

void PanelDismissal::start(std::function<void()> onDismiss) {
    stop();
    onDismiss_ = std::move(onDismiss);
    std::weak_ptr<int> alive = alive_;
    monitor_ = windows_.addOutsideClickMonitor([this, alive] {
        if (alive.expired() || !onDismiss_) return;
        auto callback = onDismiss_; // it may stop this watch
        callback();
    });
}

void PanelDismissal::stop() {
    onDismiss_ = nullptr;
    if (monitor_) windows_.removeMonitor(*monitor_);
    monitor_.reset();
}

} // namespace zelto
