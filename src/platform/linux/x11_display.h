// The helper's panels, screens and workspace on an X display (Xorg, or
// XWayland under a Wayland session). Without a display that answers, the
// panels stay in memory only (as the simulated world keeps them), the rest
// of the helper works as before, and one log line says so.
#pragma once

#include <memory>
#include <optional>

namespace zelto {

struct Platform;
class X11Connection;
class X11Screens;
class X11Windows;
class X11Workspace;

struct X11Services {
    std::shared_ptr<X11Connection> connection;
    std::shared_ptr<X11Screens> screens;
    std::shared_ptr<X11Windows> windows;
    std::shared_ptr<X11Workspace> workspace;
};

// Opens DISPLAY and shows `platform.windows` (the in-memory panels) there,
// replacing `platform.screens` and `platform.workspace` (whose other answers
// it keeps). Nothing when there is no display or the window service is not
// the in-memory one.
std::optional<X11Services> installX11Display(Platform& platform);

} // namespace zelto
