// The accessibility interface of other applications, at the attribute level:
// elements (the system-wide one, an application's, and those they hand out)
// whose named attributes are read and set. Every call may fail or time out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/geometry.h"

namespace zelto {

// One element of some application's accessibility tree.
class AccessibilityElement {
public:
    virtual ~AccessibilityElement() = default;
    // The owning process; nothing when the system does not say.
    virtual std::optional<int32_t> pid() const = 0;
    // The same element of the same application (not just an equal copy).
    virtual bool isSame(const AccessibilityElement& other) const = 0;
};

using AXElementRef = std::shared_ptr<AccessibilityElement>;

struct AXRange {
    int64_t location = 0;
    int64_t length = 0;
    bool operator==(const AXRange&) const = default;
};

using AXValue = std::variant<std::string, double, bool, AXRange, Point, Size, AXElementRef,
                             std::vector<AXElementRef>>;

enum class AXError { success, failure, attributeUnsupported, noValue, cannotComplete, notTrusted };

struct AXResult {
    AXError error = AXError::failure;
    std::optional<AXValue> value;
};

class AccessibilityService {
public:
    virtual ~AccessibilityService() = default;
    virtual bool isProcessTrusted() const = 0;
    // Asks for trust, showing the system's prompt when `prompt` is true.
    virtual bool isProcessTrustedWithPrompt(bool prompt) = 0;
    // Secure keyboard entry is on somewhere in the system.
    virtual bool isSecureEventInputEnabled() const = 0;

    virtual AXElementRef systemWide() = 0;
    virtual AXElementRef application(int32_t pid) = 0;
    virtual void setMessagingTimeout(const AXElementRef& element, double seconds) = 0;
    virtual AXResult copyAttribute(const AXElementRef& element, const std::string& name) = 0;
    virtual AXError setAttribute(const AXElementRef& element, const std::string& name,
                                 const AXValue& value) = 0;
};

} // namespace zelto
