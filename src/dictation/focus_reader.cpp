/*
 * Describes the focused element and samples the field behind it by asking the accessibility
 * service for one attribute after another. read() looks for the element, tries once more after
 * switching on the front application's manual accessibility, and puts what it found in a report.
 * contents() takes the target from such a report, so that two samples of one field can be
 * compared. A failed, empty or wrongly typed answer becomes nothing.
 */
#include "dictation/focus_reader.h"

#include <cmath>

#include "platform/accessibility.h"
#include "platform/workspace.h"

namespace zelto {

namespace {

// In seconds. Set on an element before its attributes are read, so that a hung application holds
// up the reader for a bounded time.
constexpr double kMessagingTimeout = 0.3;
constexpr double kManualAccessibilityPause = 0.2;

bool isTextRole(const std::string& role) {
    return role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox";
}
bool isUnsaidRole(const std::string& role) { return role == "AXWebArea" || role == "AXGroup"; }

// A value of another type gives nothing too, so a caller must ask for the type the service
// delivers: a count as double, a selection as AXRange.
template <typename T>
std::optional<T> valueOf(const AXResult& result) {
    if (result.error != AXError::success || !result.value) return std::nullopt;
    if (auto* v = std::get_if<T>(&*result.value)) return *v;
    return std::nullopt;
}

} // namespace

AXFocusReader::AXFocusReader(std::shared_ptr<AccessibilityService> ax, std::shared_ptr<Workspace> workspace,
                             std::function<void(double)> wait)
    : ax_(std::move(ax)), workspace_(std::move(workspace)), wait_(std::move(wait)) {}

bool AXFocusReader::isTrusted() const { return ax_->isProcessTrusted(); }

// Asks the system as a whole first, then the application; the first element found wins. Without a
// pid there is just the first question.
std::shared_ptr<AccessibilityElement> AXFocusReader::focusedElement(std::optional<int32_t> appPid) {
    std::vector<AXElementRef> candidates{ax_->systemWide()};
    if (appPid) candidates.push_back(ax_->application(*appPid));
    for (auto& candidate : candidates) {
        ax_->setMessagingTimeout(candidate, kMessagingTimeout);
        if (auto element = valueOf<AXElementRef>(ax_->copyAttribute(candidate, "AXFocusedUIElement")); element && *element) {
            ax_->setMessagingTimeout(*element, kMessagingTimeout);
            return *element;
        }
    }
    return nullptr;
}

std::optional<std::string> AXFocusReader::string(const AXElementRef& element, const char* name) {
    return valueOf<std::string>(ax_->copyAttribute(element, name));
}

// The application, when it has a bundle identifier: a name in its place
// could pass for one with a parent that keys settings by it.
std::optional<FocusReport::App> AXFocusReader::appOf(const std::optional<RunningApp>& running) {
    if (!running || !running->bundleID) return std::nullopt;
    return FocusReport::App{*running->bundleID, running->localizedName.value_or(*running->bundleID)};
}

FocusReport AXFocusReader::read() {
    FocusReport report;
    auto front = workspace_->frontmostApplication();
    report.secureInput = ax_->isSecureEventInputEnabled();
    bool trusted = ax_->isProcessTrusted();
    std::optional<int32_t> frontPid = front ? std::optional(front->pid) : std::nullopt;
    AXElementRef element = trusted ? focusedElement(frontPid) : nullptr;
    // When the first try finds nothing, a read can put four focus questions, two on either side of
    // the 0.2 s pause.
    if (!element && trusted && front) {
        // Some applications expose their tree only once asked to.
        auto app = ax_->application(front->pid);
        ax_->setMessagingTimeout(app, kMessagingTimeout);
        ax_->setAttribute(app, "AXManualAccessibility", true);
        wait_(kManualAccessibilityPause);
        element = focusedElement(frontPid);
    }
    // An element not read may be a password field: only one read is editable.
    report.editable = element != nullptr;
    if (element) {
        report.role = string(element, "AXRole");
        auto subrole = string(element, "AXSubrole");
        report.secure = subrole == "AXSecureTextField";
        // Narrower than `editable`: a button with the focus sets `editable`, but this stays false,
        // as it does for a password field whose role is AXTextField.
        bool takesText = !report.secure && report.role && isTextRole(*report.role);
        report.target = FocusTarget{element->pid().value_or(0), element, takesText};
    } else if (front) {
        report.target = FocusTarget{front->pid, nullptr, false};
    }
    // Without a front application (no window manager says which) the
    // focused element's own process names it.
    if (front)
        report.app = appOf(front);
    else if (auto pid = element ? element->pid() : std::nullopt)
        report.app = appOf(workspace_->runningApplication(*pid));
    return report;
}

// Prefers the count, then the selection, then the text itself. A field of 12 characters with the
// caret at its end gives length 12 and selection {12, 0}; after a paste of 5 more, 17 and {17, 0}.
std::optional<FieldContents> AXFocusReader::contents(const FocusTarget& target) {
    if (!target.element) return std::nullopt;
    const auto& element = target.element;
    if (auto role = string(element, "AXRole"); role && isUnsaidRole(*role)) return std::nullopt;
    std::optional<int64_t> count;
    // Casting NaN or an infinity to an integer is undefined, so such a count is treated as unread.
    if (auto n = valueOf<double>(ax_->copyAttribute(element, "AXNumberOfCharacters")); n && std::isfinite(*n))
        count = static_cast<int64_t>(*n);
    std::optional<std::vector<int64_t>> selection;
    if (auto r = valueOf<AXRange>(ax_->copyAttribute(element, "AXSelectedTextRange")))
        selection = std::vector<int64_t>{r->location, r->length};
    if (count) {
        if (*count != 0) return FieldContents{count, selection, std::nullopt};
        // A count of 0 next to a non-empty value is not believed.
        auto value = string(element, "AXValue");
        // An AXValue that cannot be read does not contradict the count, and the field passes as
        // empty.
        if (value && !value->empty()) return std::nullopt;
        return FieldContents{0, selection, std::nullopt};
    }
    if (selection) return FieldContents{std::nullopt, selection, std::nullopt};
    if (auto value = string(element, "AXValue")) return FieldContents{std::nullopt, std::nullopt, value};
    return std::nullopt;
}

} // namespace zelto
