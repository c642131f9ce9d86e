// The screens and the on-screen windows of other applications.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace zelto {

// One screen as the panels see it.
struct ScreenInfo {
    // The display's UUID, or its display number in decimal when it has none.
    std::string id;
    // The part not covered by the menu bar and the Dock.
    Rect visible;
    // The first screen of the system's list.
    bool isMain = false;
    // The whole screen, in the global bottom-left-origin coordinates; the
    // first screen's frame starts at the origin.
    Rect frame;
    bool operator==(const ScreenInfo&) const = default;
};

// A window in the window server's list (top-left-origin coordinates).
struct WindowInfo {
    int ownerPID = -1;
    int layer = 0;
    // Absent when the bounds cannot be read.
    std::optional<Rect> bounds;
    bool operator==(const WindowInfo&) const = default;
};

class ScreenService {
public:
    virtual ~ScreenService() = default;
    // One entry per screen, in the system's order; read afresh on every call.
    virtual std::vector<ScreenInfo> screens() const = 0;
    // The frame (in screen coordinates) of the application's largest
    // ordinary on-screen window, or none.
    virtual std::optional<Rect> callWindowFrame(const std::string& bundleID) const = 0;
};

// The identifier of a display: its UUID's text, else its number in decimal.
std::string displayID(const std::optional<std::string>& uuid, long long displayNumber);

// The largest ordinary (layer 0) window owned by one of `pids`, turned from
// top-left-origin coordinates into screen coordinates with the height of the
// first screen's frame. Equal areas keep the earlier window.
std::optional<Rect> largestOrdinaryWindow(const std::vector<WindowInfo>& windows,
                                          const std::set<int>& pids, double firstScreenHeight);

} // namespace zelto
