// The screens of an X display: one per RandR monitor (the whole root window
// without RandR), the primary one first and main; each visible frame is the
// monitor less the window manager's work area and the struts of its docks
// and panels. Read again when RandR or the window manager report a change,
// which is logged.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/screens.h"

namespace zelto {

// A monitor or work-area band in root pixels, for the visible-frame sums.
struct X11Monitor {
    std::string name;
    PixelRect frame;
    bool primary = false;
};

// A dock's strut as _NET_WM_STRUT_PARTIAL gives it: left, right, top,
// bottom widths from the root's edges, then the start and end of each.
using X11Strut = std::array<long, 12>;

// The part of `monitor` that windows may use: inside the work area (when
// there is one that overlaps it) and clear of every strut that reaches into it.
PixelRect visibleArea(const PixelRect& monitor, std::optional<PixelRect> workArea,
                      const std::vector<X11Strut>& struts, int rootWidth, int rootHeight);

class X11Screens final : public ScreenService, public std::enable_shared_from_this<X11Screens> {
public:
    // `pidsOf` names the processes of an application (for its call window).
    static std::shared_ptr<X11Screens> make(std::shared_ptr<X11Connection> connection,
                                            std::function<std::set<int>(const std::string&)> pidsOf);
    ~X11Screens() override;

    std::vector<ScreenInfo> screens() const override;
    std::optional<Rect> callWindowFrame(const std::string& bundleID) const override;

    // Reads the monitors and the work area again; main queue.
    void refresh();

private:
    X11Screens(std::shared_ptr<X11Connection> connection, std::function<std::set<int>(const std::string&)> pidsOf);
    // Follows the monitors and the work area on the connection's server.
    void setUp();

    std::shared_ptr<X11Connection> connection_;
    std::function<std::set<int>(const std::string&)> pidsOf_;
    int listener_ = 0;
    int reconnect_ = 0;
    mutable std::mutex mu_;
    std::vector<ScreenInfo> screens_;
};

} // namespace zelto
