/*
 * Finds the screen side that Stage Manager's strip occupies. `read` combines the stored
 * preferences with a measurement taken from the window manager's accessibility tree, and `avoid`
 * turns such a reading into the side to keep clear. A missing service, attribute or permission
 * makes the reading poorer instead of raising an error.
 */
#include "platform/stage_manager_strip.h"

#include "platform/accessibility.h"
#include "platform/platform.h"
#include "platform/workspace.h"

namespace zelto {

namespace {

constexpr double kMessagingTimeout = 0.3;

bool truthy(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    return value.is_number() && value.get<double>() != 0;
}

// Returns the direct children whose AXIdentifier equals `identifier`. An attribute that fails or
// has another type counts as no match, so the result may be empty.
std::vector<AXElementRef> children(AccessibilityService& ax, const AXElementRef& element, const char* identifier) {
    std::vector<AXElementRef> out;
    auto list = ax.copyAttribute(element, "AXChildren");
    auto* elements = list.error == AXError::success && list.value
                         ? std::get_if<std::vector<AXElementRef>>(&*list.value)
                         : nullptr;
    if (!elements) return out;
    for (auto& child : *elements) {
        auto id = ax.copyAttribute(child, "AXIdentifier");
        auto* text = id.error == AXError::success && id.value ? std::get_if<std::string>(&*id.value) : nullptr;
        if (text && *text == identifier) out.push_back(child);
    }
    return out;
}

// Position and size are read separately; a part that cannot be read keeps the default of Rect.
Rect frame(AccessibilityService& ax, const AXElementRef& element) {
    Rect r;
    auto position = ax.copyAttribute(element, "AXPosition");
    if (position.error == AXError::success && position.value)
        if (auto* p = std::get_if<Point>(&*position.value)) r.x = p->x, r.y = p->y;
    auto size = ax.copyAttribute(element, "AXSize");
    if (size.error == AXError::success && size.value)
        if (auto* s = std::get_if<Size>(&*size.value)) r.width = s->width, r.height = s->height;
    return r;
}

std::vector<StageManagerStrip::Sample> strips(const Platform& platform) {
    std::vector<StageManagerStrip::Sample> out;
    auto managers = platform.workspace->runningApplications("com.apple.WindowManager");
    if (managers.empty()) return out;
    AccessibilityService& ax = *platform.accessibility;
    auto app = ax.application(managers.front().pid);
    // Bounds how long an unresponsive window manager can hold up the calls that follow.
    ax.setMessagingTimeout(app, kMessagingTimeout);
    for (auto& space : children(ax, app, "sm.space")) {
        auto found = children(ax, space, "sm.strip");
        // A space without a strip yields no sample; of several strips the first one counts.
        if (!found.empty()) out.push_back({frame(ax, space), frame(ax, found.front())});
    }
    return out;
}

// Written as a negated comparison so that NaN sizes count as empty too.
bool empty(const Rect& r) { return !(r.width > 0) || !(r.height > 0); }

} // namespace

StageManagerStrip::Reading StageManagerStrip::read(const Platform& platform) {
    if (!platform.workspace || !platform.accessibility) return {};
    auto enabled = platform.workspace->preference("com.apple.WindowManager", "GloballyEnabled");
    // The preference may be stored as a boolean or as a number; an absent one, another type or
    // zero means off.
    if (!enabled || !(enabled->is_number() || enabled->is_boolean()) || !truthy(*enabled)) return {};
    Reading reading;
    reading.enabled = true;
    auto dock = platform.workspace->preference("com.apple.dock", "orientation");
    if (dock && dock->is_string()) reading.dock = dock->get<std::string>();
    if (platform.accessibility->isProcessTrusted()) reading.measured = edge(strips(platform));
    return reading;
}

std::optional<StageManagerStrip::Edge> StageManagerStrip::edge(const std::vector<Sample>& samples) {
    for (const auto& s : samples) {
        if (empty(s.display) || empty(s.strip)) continue;
        // Compares centres within the strip's own display. On a display at x 1440, 1000 wide, the
        // centre is 1940; a strip at x 1440, 100 wide, has its centre at 1490, so it is on the
        // left.
        return s.strip.midX() < s.display.midX() ? Edge::left : Edge::right;
    }
    return std::nullopt;
}

// The current measurement comes first, then the last known one, then a guess from the Dock: a Dock
// on the left puts the strip on the right, and any other or unknown orientation gives left.
std::optional<StageManagerStrip::Edge> StageManagerStrip::avoid(const Reading& reading,
                                                                 std::optional<Edge> lastMeasured) {
    if (!reading.enabled) return std::nullopt;
    if (reading.measured) return reading.measured;
    if (lastMeasured) return lastMeasured;
    if (reading.dock == "left") return Edge::right;
    return Edge::left;
}

} // namespace zelto
