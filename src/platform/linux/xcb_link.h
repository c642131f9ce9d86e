// A connection of its own to the X server (Xorg, or XWayland under a Wayland
// session) for one input service: the key listener, the key poster, the
// keyboard layout and the clipboard each hold one, so that a service whose
// connection breaks fails alone and a blocking wait on one never holds up
// another. xcb reports a broken connection as a state (never by exiting).
#pragma once

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zelto {

class XcbLink {
public:
    // Nothing when `displayName` (DISPLAY when empty) names no display that
    // answers; `why` then says what failed.
    static std::shared_ptr<XcbLink> open(const std::string& displayName, std::string* why);
    ~XcbLink();
    XcbLink(const XcbLink&) = delete;
    XcbLink& operator=(const XcbLink&) = delete;

    xcb_connection_t* get() const { return c_; }
    xcb_window_t root() const { return root_; }
    // The connection is gone (server ended, or it dropped us).
    bool broken() const { return xcb_connection_has_error(c_) != 0; }
    xcb_atom_t atom(const std::string& name);
    std::string atomName(xcb_atom_t atom);
    // An extension's first event code, when the server has it.
    std::optional<uint8_t> extensionEvent(xcb_extension_t* extension);
    // Waits until the server has handled every request sent so far.
    bool sync();
    // An input-only window nobody sees, to own selections and receive properties.
    xcb_window_t makeHiddenWindow(uint32_t eventMask);

private:
    XcbLink(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {}
    xcb_connection_t* c_;
    xcb_window_t root_;
    std::mutex mu_;
    std::map<std::string, xcb_atom_t> atoms_;
};

} // namespace zelto
