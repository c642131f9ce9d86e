// Accessibility on a Linux desktop: AT-SPI 2 over the accessibility bus,
// spoken to directly over D-Bus. The attribute names of the accessibility
// seam are answered from AT-SPI's objects: the focused element is the one
// whose state says focused inside the active window; its role and subrole
// come from its AT-SPI role (a password text is a secure text field; an
// entry or a text takes text; a terminal is a role of its own); value, length and selection come
// from its Text interface; an application's title is the name it gives the
// bus. Trust is the accessibility bus answering with
// accessibility switched on (org.a11y.Status.IsEnabled on the session bus);
// asking for it, and an application's manual accessibility, switch that on,
// which is what makes toolkits expose their trees. Each application is asked
// once what a screen reader asks when it meets one, which is what makes
// Chromium build its tree; a lookup gives an application that has just
// joined (or all of them, after accessibility was switched on) a moment to
// show its focus. Every call waits at most an element's messaging timeout
// for a hung application.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/accessibility.h"

struct sd_bus;

namespace zelto {

namespace atspi {
// The seam's role and subrole for an AT-SPI role and state bits (the first
// word of GetState).
struct Roles {
    std::string role;
    std::optional<std::string> subrole;
    bool operator==(const Roles&) const = default;
};
Roles roles(uint32_t atspiRole, uint32_t states);
} // namespace atspi

class AtspiAccessibility final : public AccessibilityService {
public:
    AtspiAccessibility();
    ~AtspiAccessibility() override;

    bool isProcessTrusted() const override;
    bool isProcessTrustedWithPrompt(bool prompt) override;
    bool isSecureEventInputEnabled() const override;
    AXElementRef systemWide() override;
    AXElementRef application(int32_t pid) override;
    void setMessagingTimeout(const AXElementRef& element, double seconds) override;
    AXResult copyAttribute(const AXElementRef& element, const std::string& name) override;
    AXError setAttribute(const AXElementRef& element, const std::string& name, const AXValue& value) override;

    // Whether the accessibility bus can be reached at all.
    bool busReachable() const;

    struct Object;
    class Element;

private:
    sd_bus* sessionLocked() const;
    sd_bus* accessibilityLocked() const;
    std::optional<bool> enabledLocked() const;
    bool setEnabledLocked(bool on);
    using Clock = std::chrono::steady_clock;
    AXResult focused(const Element& from);
    AXResult focusedOnceLocked(const Element& from, bool& settling);
    Clock::time_point wakeLocked(sd_bus* bus, const std::string& name, const std::string& path, double timeout);
    static void ask(sd_bus* bus, const std::string& name, const std::string& path, double timeout);
    std::vector<std::pair<std::string, std::string>> newcomersLocked(int32_t pid, double timeout);
    static sd_bus* open(const std::string& address);
    AXResult objectAttribute(const Element& element, const std::string& name);
    AXResult applicationName(const Element& app);

    // The accessibility bus's launcher left the session bus, or came back.
    void ownerChanged(bool present);

    mutable std::mutex mu_;
    mutable sd_bus* session_ = nullptr;
    mutable sd_bus* accessibility_ = nullptr;
    mutable std::string address_;  // of the accessibility bus
    // The connection an application's manual accessibility asks it on.
    std::mutex askingMu_;
    sd_bus* asking_ = nullptr;
    std::string askingAddress_;
    // The bus went away (or never answered) and is not back yet.
    mutable bool lost_ = false;
    // The applications (unique bus names) asked to build their trees, and
    // when: first seen on this connection.
    mutable std::map<std::string, Clock::time_point> woken_;
    // When this helper last switched desktop accessibility on.
    std::optional<Clock::time_point> switchedOn_;
    std::atomic<bool> stopping_{false};
    std::thread watch_;
};

} // namespace zelto
