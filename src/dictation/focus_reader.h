// Reads, through accessibility, which application is in front and which
// element has keyboard focus: whether it takes text, is a password field or
// sits behind secure keyboard entry, and enough of a field's state to tell
// afterwards whether a paste changed it. No state; may block up to 0.3 s per
// hung request, so callers run it off the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_registry.h"
#include "protocol/dictation_wire.h"

namespace zelto {

class AccessibilityService;
class Workspace;

// A terminal's role: typed text goes to the program inside it, so it is
// given no synthetic keys (neither a paste's nor Return).
inline constexpr const char* kTerminalRole = "AXTerminal";

struct FieldContents {
    std::optional<int64_t> length;
    std::optional<std::vector<int64_t>> selection; // location, length
    std::optional<std::string> value;
    bool operator==(const FieldContents&) const = default;
};

class FocusReading {
public:
    virtual ~FocusReading() = default;
    virtual bool isTrusted() const = 0;
    virtual FocusReport read() = 0;
    // Nothing when the field's contents cannot be told.
    virtual std::optional<FieldContents> contents(const FocusTarget& target) = 0;
};

class AXFocusReader final : public FocusReading {
public:
    // `wait` blocks for the given seconds (the pause after switching on an
    // application's manual accessibility).
    AXFocusReader(std::shared_ptr<AccessibilityService> ax, std::shared_ptr<Workspace> workspace,
                  std::function<void(double)> wait);
    bool isTrusted() const override;
    FocusReport read() override;
    std::optional<FieldContents> contents(const FocusTarget& target) override;

private:
    std::shared_ptr<AccessibilityElement> focusedElement(std::optional<int32_t> appPid);
    std::optional<std::string> string(const std::shared_ptr<AccessibilityElement>& element, const char* name);
    static std::optional<FocusReport::App> appOf(const std::optional<RunningApp>& running);

    std::shared_ptr<AccessibilityService> ax_;
    std::shared_ptr<Workspace> workspace_;
    std::function<void(double)> wait_;
};

} // namespace zelto
