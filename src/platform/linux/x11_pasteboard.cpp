/*
 * Serves and reads the X CLIPBOARD selection over one connection, opened by link() on first use
 * together with the thread that executes run(). That thread takes events off the connection:
 * requests from other clients go to answer(), while data for a read is gathered in reply_ until
 * convert(), waiting on replied_ in the caller's thread, can take it. Writing stores the contents
 * and then claims the selection; reading through items() uses those contents if present and
 * otherwise asks the current owner. mu_ guards the state shared between the threads and must be
 * released before a text provider runs or the thread is joined.
 */
#include "platform/linux/x11_pasteboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/linux/xcb_link.h"
#include "support/log.h"

namespace zelto {

namespace {

constexpr const char* kClipboardLog = "clipboard";
// The order is a preference: items() takes the first of these that is offered and can be read, and
// answer() lists them in the same order.
constexpr const char* kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"};
constexpr const char* kConcealedTarget = "x-kde-passwordManagerHint";
// How long a reader waits for the selection's owner to answer.
constexpr auto kConvertTimeout = std::chrono::milliseconds(1500);

// A character that is no hex digit gives -1, not 0, so the caller can tell a broken escape from a
// real zero.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

namespace x11clipboard {

std::vector<std::string> filePaths(const std::string& uriList) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < uriList.size()) {
        size_t end = uriList.find('\n', start);
        // The last line may lack its newline; start then becomes size + 1 and the loop ends.
        if (end == std::string::npos) end = uriList.size();
        std::string line = uriList.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::string scheme = "file://";
        if (line.compare(0, scheme.size(), scheme) != 0) continue;
        std::string rest = line.substr(scheme.size());
        size_t slash = rest.find('/');
        if (slash == std::string::npos) continue;
        std::string host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") continue; // another machine's file
        std::string path;
        bool bad = false;
        for (size_t i = slash; i < rest.size(); ++i) {
            if (rest[i] == '%') {
                // Both digits must lie inside the string. A cut or malformed escape such as a
                // final "%4" rejects the whole line, since a half-decoded path would name another
                // file.
                int hi = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
                int lo = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    bad = true;
                    break;
                }
                // "%41" gives 4 * 16 + 1 = 65, the letter A. Decoding is by byte, so a multi-byte
                // UTF-8 character comes together from successive escapes.
                path.push_back(char(hi * 16 + lo));
                i += 2;
            } else {
                path.push_back(rest[i]);
            }
        }
        // A decoded "%00" would end the path early in any C file call, so such a line is dropped.
        if (bad || path.find('\0') != std::string::npos) continue;
        out.push_back(path);
    }
    return out;
}

} // namespace x11clipboard

X11Pasteboard::X11Pasteboard(std::string displayName, std::filesystem::path imageFolder, size_t readLimit)
    : displayName_(std::move(displayName)), imageFolder_(std::move(imageFolder)), readLimit_(readLimit) {}

X11Pasteboard::~X11Pasteboard() {
    {
        std::lock_guard lock(mu_);
        // Set under mu_, then the lock is released before joining, because run() takes mu_ to look
        // at this flag. An idle thread notices it within its 100 ms poll.
        stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
}

// Connects on first use, and again after a lost connection.
std::shared_ptr<XcbLink> X11Pasteboard::link() {
    // On first use the lock stays held until link_ is set, so a second caller waits and then
    // shares the connection instead of opening another.
    std::unique_lock lock(mu_);
    if (link_ && !link_->broken()) return link_;
    if (link_) {
        // The old thread ends on its own once it sees the broken connection.
        lock.unlock();
        // Joined without mu_: the thread needs that lock to finish a pending reply before it
        // returns, and holding it here would deadlock.
        if (thread_.joinable()) thread_.join();
        lock.lock();
        // The server drops a selection when its owner's connection goes, so the old contents are
        // no longer on offer and the count moves to show the change.
        link_.reset();
        contents_.reset();
        ++changeCount_;
    }
    std::string why;
    auto link = XcbLink::open(displayName_, &why);
    if (!link) {
        logError(kClipboardLog, why);
        return nullptr;
    }
    xcb_connection_t* c = link->get();
    uint32_t window = link->makeHiddenWindow(XCB_EVENT_MASK_PROPERTY_CHANGE);
    // XFixes requires the version exchange before its other requests. Without a reply, owner
    // changes are not watched.
    if (auto* v = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr)) {
        std::free(v);
        // Covers a new owner as well as an owner whose window or connection disappears: in each
        // case the clipboard has changed.
        xcb_xfixes_select_selection_input(c, window, link->atom("CLIPBOARD"),
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    for (const char* name : {"CLIPBOARD", "TARGETS", "INCR", "ZELTO_SELECTION", "MULTIPLE", kConcealedTarget})
        link->atom(name);
    for (const char* name : kTextTargets) link->atom(name);
    link->sync();
    link_ = link;
    window_ = window;
    // Kept apart from window_, which owns the selection, so that convert() can destroy the
    // requestor without giving up ownership.
    requestor_ = link->makeHiddenWindow(XCB_EVENT_MASK_PROPERTY_CHANGE);
    // The thread holds its own reference to the link, so the connection outlives a reset of link_.
    // It uses this object by plain pointer, which is why the destructor joins it.
    thread_ = std::thread([this, link, window] { run(link, window); });
    return link;
}

// Meant to be compared for a difference. One of our writes adds one: own() counts it, and run()
// skips the owner event that names our own window.
int64_t X11Pasteboard::changeCount() const {
    std::lock_guard lock(mu_);
    return changeCount_;
}

// The selection is not handed back to the server: answer() refuses requests while contents_ is
// empty.
void X11Pasteboard::clear() {
    std::lock_guard lock(mu_);
    // Still the owner, but with nothing to give until the next write.
    contents_.reset();
    ++changeCount_;
}

bool X11Pasteboard::own(Contents contents) {
    auto link = this->link();
    if (!link) return false;
    xcb_connection_t* c = link->get();
    xcb_atom_t clipboard = link->atom("CLIPBOARD");
    {
        std::lock_guard lock(mu_);
        // Stored before the selection is claimed, because a request can reach the event thread as
        // soon as the server makes us the owner.
        contents_ = std::move(contents);
        ++changeCount_;
    }
    xcb_set_selection_owner(c, window_, clipboard, XCB_CURRENT_TIME);
    // Claiming a selection has no reply of its own, so the owner is asked for afterwards. This
    // also forces the claim out to the server and waits until it has been handled.
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    bool owner = reply && reply->owner == window_;
    std::free(reply);
    if (!owner) {
        std::lock_guard lock(mu_);
        contents_.reset();
        logError(kClipboardLog, "could not take the clipboard");
    }
    return owner;
}

// The provider is not called here but when the text is first wanted, by a request for it or by
// items().
bool X11Pasteboard::writePromisedText(std::function<std::string(PromiseAsker)> provider, bool concealed) {
    return own({std::move(provider), std::nullopt, concealed});
}

// Plain text has no provider, so contentsText() returns it whoever asks.
bool X11Pasteboard::writeText(const std::string& text) { return own({nullptr, text, false}); }

std::optional<std::string> X11Pasteboard::contentsText(std::optional<PromiseAsker> asker) {
    std::function<std::string(PromiseAsker)> provider;
    int64_t count;
    {
        std::lock_guard lock(mu_);
        if (!contents_) return std::nullopt;
        // A known asker gets a fresh call of the provider even when text is already kept, since
        // the provider is told who asks. items() passes no asker and takes the kept text if there
        // is one.
        if (contents_->text && !(asker && contents_->provider)) return contents_->text;
        // Copied out, so that a write replacing contents_ during the call does not destroy the
        // function being run.
        provider = contents_->provider;
        count = changeCount_;
    }
    if (!provider) return std::nullopt;
    // When answer() is the caller this runs on the event thread, and other clipboard events wait
    // until the provider returns.
    std::string text = provider(asker.value_or(PromiseAsker::unknown)); // the helper's own code: outside the lock
    std::lock_guard lock(mu_);
    // If the count moved while the provider ran, contents_ may belong to a newer write, so the
    // text is returned but not kept.
    if (count == changeCount_ && contents_) contents_->text = text;
    return text;
}

// Each turn checks for stopping, empties the event queue, checks the connection and then waits up
// to 100 ms. The error check follows the queue so that events received before a loss are still
// handled.
void X11Pasteboard::run(std::shared_ptr<XcbLink> link, uint32_t window) {
    xcb_connection_t* c = link->get();
    // The server assigns extension event numbers at run time, so the XFixes notify is recognised
    // by its offset from this base.
    auto fixes = link->extensionEvent(&xcb_xfixes_id);
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (stopping_) return;
        }
        // Emptied before polling because XCB may already have read events into its own queue while
        // another call waited for a reply; the socket would not show those as readable.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            // The top bit marks an event sent by another client, which is how selection answers
            // arrive: 159 & 0x7F is 31, SelectionNotify.
            uint8_t type = event->response_type & 0x7F;
            if (type == XCB_SELECTION_REQUEST) {
                answer(event);
            } else if (type == XCB_SELECTION_CLEAR) {
                std::lock_guard lock(mu_);
                // The count is left alone here: the XFixes event for the new owner raises it, and
                // doing both would count one copy twice.
                contents_.reset(); // another application copied
            } else if (fixes && type == *fixes + XCB_XFIXES_SELECTION_NOTIFY) {
                auto* e = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
                if (e->owner != window) {
                    std::lock_guard lock(mu_);
                    ++changeCount_;
                }
            } else if (type == XCB_SELECTION_NOTIFY || type == XCB_PROPERTY_NOTIFY) {
                // A read arrives in one or two stages: SelectionNotify brings the whole value or
                // announces an INCR transfer, whose pieces then come as property changes.
                bool notify = type == XCB_SELECTION_NOTIFY;
                xcb_atom_t property = XCB_ATOM_NONE;
                xcb_window_t requestor;
                bool incremental;
                {
                    std::lock_guard lock(mu_);
                    // Copied under the lock because convert() can replace the window from another
                    // thread.
                    requestor = requestor_;
                    incremental = incremental_;
                }
                if (notify) {
                    auto* e = reinterpret_cast<xcb_selection_notify_event_t*>(event);
                    if (e->requestor == requestor)
                        property = e->property;
                    else
                        notify = false; // for a window given up
                } else {
                    auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
                    // Deleting the property also raises this event, with another state; only a new
                    // value carries data.
                    if (e->window == requestor && e->state == XCB_PROPERTY_NEW_VALUE) property = e->atom;
                    // Outside an INCR transfer the change is ignored: the owner writes the
                    // property before it sends SelectionNotify, and the value is to be read at
                    // that notify.
                    if (property != link->atom("ZELTO_SELECTION") || !incremental) property = XCB_ATOM_NONE;
                }
                if (notify || property != XCB_ATOM_NONE) {
                    std::optional<std::string> data;
                    std::string typeName;
                    bool more = false, tooLarge = false;
                    if (property != XCB_ATOM_NONE) {
                        // One word more than the limit: what is left over says it is too large.
                        const uint32_t words = uint32_t(std::min<size_t>(readLimit_ / 4 + 1, 0x1FFFFFFF));
                        // Reading with delete set removes the property once it has been read to
                        // its end. In an INCR transfer that deletion is the signal for the owner
                        // to write the next piece.
                        auto* r = xcb_get_property_reply(
                            c, xcb_get_property(c, 1, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr);
                        if (r) {
                            data = std::string(static_cast<const char*>(xcb_get_property_value(r)),
                                               size_t(xcb_get_property_value_length(r)));
                            // With a limit of 10, 3 words or 12 bytes are asked for: an 11-byte
                            // value shows by its size, a 13-byte one by the byte left over.
                            tooLarge = r->bytes_after > 0 || data->size() > readLimit_;
                            if (r->type == link->atom("INCR")) {
                                more = true; // the data follows in pieces
                                // Its value is a lower bound of the size.
                                uint32_t atLeast = 0;
                                if (data->size() >= 4) std::memcpy(&atLeast, data->data(), 4);
                                tooLarge = atLeast > readLimit_;
                                // Present but empty, so the pieces have a string to be added to
                                // and the announcement's own bytes stay out of the result.
                                data = std::string();
                            }
                            typeName = r->type == XCB_ATOM_ATOM ? "ATOM" : "";
                            std::free(r);
                        }
                    }
                    std::lock_guard lock(mu_);
                    // After a timeout convert() has cleared reply_, so data arriving with no read
                    // under way is dropped.
                    if (reply_ && !reply_->done) {
                        if (notify) {
                            incremental_ = more;
                            // Empty when the owner refused by naming no property; the reply is
                            // then done without data and convert() returns nothing.
                            reply_->data = data;
                            reply_->type = typeName;
                            reply_->done = !more;
                        } else if (data && !data->empty()) {
                            if (!reply_->data) reply_->data = std::string();
                            // Checked before appending, so the gathered data stays within the
                            // limit: with a limit of 100, 80 bytes held and a piece of 30 are
                            // refused at 110.
                            tooLarge = tooLarge || reply_->data->size() + data->size() > readLimit_;
                            if (!tooLarge) *reply_->data += *data;
                        } else {
                            // A piece of zero length is how INCR marks the end of the data.
                            incremental_ = false;
                            reply_->done = true;
                        }
                        if (tooLarge) {
                            // The owner is left to give up on the rest.
                            incremental_ = false;
                            reply_->tooLarge = reply_->done = true;
                            // Tells the next convert() to use a new requestor window, as this
                            // owner may still be sending.
                            abandoned_ = true;
                            reply_->data.reset();
                        }
                        if (reply_->done) replied_.notify_all();
                    }
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c)) {
            logError(kClipboardLog, "the X server connection was lost");
            std::lock_guard lock(mu_);
            // Wakes a waiting convert() now rather than letting it sit out its timeout.
            if (reply_) {
                reply_->done = true;
                replied_.notify_all();
            }
            return;
        }
        ::poll(&fd, 1, 100);
    }
}

// A window's client is the high bits of its id: a requestor of the same
// client as the focus window is the focused application's own connection.
PromiseAsker X11Pasteboard::askerOf(uint32_t requestor) {
    std::shared_ptr<XcbLink> link;
    {
        std::lock_guard lock(mu_);
        link = link_;
    }
    if (!link) return PromiseAsker::unknown;
    xcb_connection_t* c = link->get();
    auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!reply) return PromiseAsker::unknown;
    const xcb_window_t focus = reply->focus;
    std::free(reply);
    // Neither value is a real window, so there is no client to compare with.
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT) return PromiseAsker::unknown;
    // With a mask of 0x1FFFFF, windows 0x4600007 and 0x4600012 both reduce to 0x4600000 and share
    // a client; 0x4800012 does not.
    const uint32_t mask = xcb_get_setup(c)->resource_id_mask;
    return (focus & ~mask) == (requestor & ~mask) ? PromiseAsker::focusedApplication : PromiseAsker::otherApplication;
}

// Runs on the event thread. A refused request also gets a SelectionNotify, without a property, so
// the requestor is not left waiting.
void X11Pasteboard::answer(const void* raw) {
    auto* request = static_cast<const xcb_selection_request_event_t*>(raw);
    std::shared_ptr<XcbLink> link;
    {
        std::lock_guard lock(mu_);
        link = link_;
    }
    xcb_connection_t* c = link->get();
    // Older clients may name no property; the convention is then to use the target's atom as the
    // property.
    xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;
    bool concealed, have;
    {
        std::lock_guard lock(mu_);
        have = contents_.has_value();
        concealed = have && contents_->concealed;
    }
    bool answered = false;
    const std::string target = link->atomName(request->target);
    if (have && request->selection == link->atom("CLIPBOARD")) {
        if (target == "TARGETS") {
            std::vector<xcb_atom_t> targets{link->atom("TARGETS")};
            for (const char* name : kTextTargets) targets.push_back(link->atom(name));
            // Offered for concealed text alone, so clipboard managers that know the hint can tell
            // it apart from an ordinary copy.
            if (concealed) targets.push_back(link->atom(kConcealedTarget));
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                uint32_t(targets.size()), targets.data());
            answered = true;
        } else if (target == kConcealedTarget && concealed) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, request->target, 8, 6,
                                "secret");
            answered = true;
        } else {
            for (const char* name : kTextTargets)
                if (target == name) {
                    // Asking for the text is what a paste does: only now is it made.
                    auto text = contentsText(askerOf(request->requestor));
                    // The server counts in units of 4 bytes, and 64 bytes are kept back for the
                    // request's header. With 65535 units the limit is 262140 - 64 = 262076 bytes;
                    // longer text is refused, as it goes out in one request.
                    const size_t limit = size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
                    if (!text || text->size() > limit) break;
                    xcb_atom_t type = target == "STRING" ? xcb_atom_t(XCB_ATOM_STRING) : link->atom("UTF8_STRING");
                    // A MIME target is answered with its own type, whereas TEXT leaves the choice
                    // to the owner and is answered as UTF8_STRING.
                    if (target.rfind("text/", 0) == 0) type = request->target;
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, type, 8,
                                        uint32_t(text->size()), text->data());
                    answered = true;
                    break;
                }
        }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    // The property was written above, before this notify, because the requestor reads it as soon
    // as the notify arrives.
    notify.property = answered ? property : xcb_atom_t(XCB_ATOM_NONE);
    xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(c);
}

// Asks the selection's owner for one target and blocks until run() has gathered the answer. It
// must not be called on the event thread, which would then wait for itself.
std::optional<std::pair<std::string, std::string>> X11Pasteboard::convert(const std::string& target) {
    auto link = this->link();
    if (!link) return std::nullopt;
    // There is one reply_ and one property for incoming data, so reads from several threads take
    // turns.
    std::lock_guard reading(reading_);
    xcb_connection_t* c = link->get();
    std::unique_lock lock(mu_);
    // Prepared before the request is sent, so that the answer finds somewhere to go.
    reply_ = Reply{};
    incremental_ = false;
    if (abandoned_) {
        // The owner of a transfer given up on sees its requestor go, and
        // stops; what it already sent can not mix with the next read.
        xcb_destroy_window(c, requestor_);
        // run() compares events with requestor_, so late ones for the old window no longer match.
        requestor_ = link->makeHiddenWindow(XCB_EVENT_MASK_PROPERTY_CHANGE);
        abandoned_ = false;
    }
    // Clears what an earlier read may have left, so the property can not hold old data when the
    // answer comes.
    xcb_delete_property(c, requestor_, link->atom("ZELTO_SELECTION"));
    xcb_convert_selection(c, requestor_, link->atom("CLIPBOARD"), link->atom(target), link->atom("ZELTO_SELECTION"),
                          XCB_CURRENT_TIME);
    xcb_flush(c);
    // Waiting releases mu_, which run() needs to fill in the reply. The time covers the whole
    // transfer, not each piece of it.
    bool done = replied_.wait_for(lock, kConvertTimeout, [&] { return reply_->done; });
    Reply reply = std::move(*reply_);
    reply_.reset();
    incremental_ = false;
    if (reply.tooLarge)
        logError(kClipboardLog, "the clipboard's " + target + " is over " + std::to_string(readLimit_) + " bytes: not read");
    if (!done || !reply.data) return std::nullopt;
    return std::pair{std::move(*reply.data), reply.type};
}

// Writes the image to a file and returns its path. That path holds until the next image is stored,
// which removes earlier ones.
std::optional<std::string> X11Pasteboard::storeImage(const std::string& bytes, const char* extension) {
    std::error_code ec;
    std::filesystem::create_directories(imageFolder_, ec);
    ::chmod(imageFolder_.c_str(), 0700);
    // lstat does not follow links, so a symbolic link in the folder's place is refused, as is a
    // folder owned by another user.
    struct stat st {};
    if (::lstat(imageFolder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    // One image at a time: the last one read replaces the one before.
    for (auto& entry : std::filesystem::directory_iterator(imageFolder_, ec))
        if (entry.path().filename().string().rfind("clipboard-", 0) == 0) std::filesystem::remove(entry.path(), ec);
    std::string pattern = (imageFolder_ / "clipboard-XXXXXX").string() + extension;
    // Replaces the six X's within pattern, which thereby becomes the real path. The suffix length,
    // 4 for ".png", tells it where they end.
    int fd = ::mkstemps(pattern.data(), int(std::strlen(extension)));
    if (fd < 0) return std::nullopt;
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so it goes on from where the last one stopped.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    // An incomplete image is not handed out; its file stays until the next call clears the folder
    // by prefix.
    if (done != bytes.size()) return std::nullopt;
    return pattern;
}

std::vector<PasteboardItem> X11Pasteboard::items() {
    bool ours;
    {
        std::lock_guard lock(mu_);
        ours = contents_.has_value() && link_ && !link_->broken();
    }
    // Our own contents are read directly, without a trip through the server. After clear() this is
    // false although we still own the selection: convert() then asks ourselves, answer() refuses,
    // and the result is empty.
    if (ours) {
        if (auto text = contentsText(std::nullopt)) return {{PasteboardItem::Kind::text, *text}};
        return {};
    }
    auto targets = convert("TARGETS");
    if (!targets) return {};
    auto link = this->link();
    if (!link) return {};
    std::vector<std::string> offered;
    const std::string& list = targets->first;
    // The list is an array of 4-byte atoms in native byte order; an incomplete one at the end is
    // ignored, so 10 bytes give 2 atoms.
    for (size_t i = 0; i + 4 <= list.size(); i += 4) {
        uint32_t atom;
        std::memcpy(&atom, list.data() + i, 4);
        offered.push_back(link->atomName(atom));
    }
    auto offers = [&](const char* name) { return std::find(offered.begin(), offered.end(), name) != offered.end(); };
    // Files come first, so a source that offers both files and text yields the files.
    if (offers("text/uri-list"))
        if (auto list = convert("text/uri-list")) {
            std::vector<PasteboardItem> files;
            for (auto& path : x11clipboard::filePaths(list->first)) files.push_back({PasteboardItem::Kind::file, path});
            // A list without a usable local path falls through to the images and text.
            if (!files.empty()) return files;
        }
    // PNG is preferred to TIFF; an image that can not be read or stored lets the next kind have
    // its turn.
    for (auto [mime, kind, extension] : {std::tuple{"image/png", PasteboardItem::Kind::png, ".png"},
                                         std::tuple{"image/tiff", PasteboardItem::Kind::tiff, ".tiff"}})
        if (offers(mime))
            if (auto image = convert(mime); image && !image->first.empty())
                if (auto path = storeImage(image->first, extension)) return {{kind, *path}};
    // A target that is offered but not delivered is passed over for the next, at the cost of up to
    // one timeout for each.
    for (const char* name : kTextTargets)
        if (offers(name))
            if (auto text = convert(name)) return {{PasteboardItem::Kind::text, text->first}};
    return {};
}

} // namespace zelto
