/*
 * Opens an XCB connection, finds the root window of the chosen screen and offers small requests on
 * it. Most of them wait for the server's reply, and a failed one comes back as an empty or none
 * value. The mutex covers only the atom cache, never a wait for the server.
 */
#include "platform/linux/xcb_link.h"

#include <cstdlib>

namespace zelto {

std::shared_ptr<XcbLink> XcbLink::open(const std::string& displayName, std::string* why) {
    const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    if (!name || !*name) {
        if (why) *why = "DISPLAY is not set";
        return nullptr;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name, &screenNumber);
    // xcb_connect reports failure through a connection object in an error state, which still has
    // to be released.
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        if (why) *why = std::string("cannot open display ") + name;
        return nullptr;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // XCB gives only the screen's number, so the list is walked: for ":0.1" it steps once. Running
    // out of screens leaves `rem` at 0.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        if (why) *why = std::string("display ") + name + " has no such screen";
        return nullptr;
    }
    return std::shared_ptr<XcbLink>(new XcbLink(c, it.data->root));
}

XcbLink::~XcbLink() { xcb_disconnect(c_); }

xcb_atom_t XcbLink::atom(const std::string& name) {
    {
        std::lock_guard lock(mu_);
        if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    }
    // Asked without the lock; two threads may both ask for a name, but the server gives both the
    // same atom. A failure is not cached, so the next call tries again.
    auto cookie = xcb_intern_atom(c_, 0, uint16_t(name.size()), name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    std::lock_guard lock(mu_);
    atoms_[name] = atom;
    return atom;
}

std::string XcbLink::atomName(xcb_atom_t atom) {
    xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr);
    if (!reply) return {};
    // The name in the reply has no terminating zero, so its length is passed.
    std::string name(xcb_get_atom_name_name(reply), size_t(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return name;
}

std::optional<uint8_t> XcbLink::extensionEvent(xcb_extension_t* extension) {
    // This data belongs to XCB's cache and must not be freed, unlike the replies elsewhere.
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c_, extension);
    if (!data || !data->present) return std::nullopt;
    return data->first_event;
}

bool XcbLink::sync() {
    // The server handles a connection's requests in order, so this reply shows that the earlier
    // ones were processed.
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    if (!reply) return false;
    std::free(reply);
    return true;
}

xcb_window_t XcbLink::makeHiddenWindow(uint32_t eventMask) {
    xcb_window_t window = xcb_generate_id(c_);
    // Values must follow the order of their mask bits, override-redirect before event mask.
    uint32_t values[] = {1, eventMask}; // override-redirect: no window manager frames it
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_flush(c_);
    return window;
}

} // namespace zelto
