// The simulated accessibility: the system-wide element, the front
// application and its focused field from the desktop's state, and the
// window manager's Stage Manager spaces and strips. Trust is the
// accessibility permission. Section `frontmost`, which brings its
// application to the front through the workspace.
#pragma once

#include <memory>

#include "platform/accessibility.h"
#include "platform/sim/sim_desktop.h"

namespace zelto {

class SimWorkspace;

class SimAccessibility final : public AccessibilityService {
public:
    SimAccessibility(std::shared_ptr<SimDesktopState> state, std::shared_ptr<SimWorkspace> workspace);

    bool isProcessTrusted() const override;
    bool isProcessTrustedWithPrompt(bool prompt) override;
    bool isSecureEventInputEnabled() const override;
    AXElementRef systemWide() override;
    AXElementRef application(int32_t pid) override;
    void setMessagingTimeout(const AXElementRef&, double) override {}
    AXResult copyAttribute(const AXElementRef& ref, const std::string& name) override;
    AXError setAttribute(const AXElementRef& ref, const std::string& name, const AXValue& v) override;

    Json frontmostJson() const;
    std::optional<std::string> setFrontmost(const Json& v);

private:
    AXElementRef focusedLocked() const;

    std::shared_ptr<SimDesktopState> state_;
    std::shared_ptr<SimWorkspace> workspace_;
};

} // namespace zelto
