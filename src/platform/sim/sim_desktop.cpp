#include "platform/sim/sim_desktop.h"

#include <unicode/unistr.h>

#include <map>
#include <mutex>
#include <set>

#include "platform/accessibility.h"
#include "platform/app_registry.h"
#include "platform/key_codes.h"
#include "platform/key_events.h"
#include "platform/pasteboard.h"
#include "platform/geometry_json.h"
#include "platform/permissions.h"
#include "platform/platform.h"
#include "platform/sim/sim_world.h"
#include "platform/panel_windows.h"
#include "platform/workspace.h"
#include "runtime/runtime.h"

#include <unistd.h>

namespace zelto {

namespace {

const uint64_t kCommandFlag = eventFlag(ChordModifier::command);
constexpr const char* kWindowManagerBundle = "com.apple.WindowManager";

// Key code -> letter of the two simulated layouts (ANSI positions).
const std::map<uint16_t, char>& layoutTable(const std::string& name) {
    static const std::map<uint16_t, char> qwerty = {
        {0, 'a'},  {1, 's'},  {2, 'd'},  {3, 'f'},  {4, 'h'},  {5, 'g'},  {6, 'z'},
        {7, 'x'},  {8, 'c'},  {9, 'v'},  {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'},
        {15, 'r'}, {16, 'y'}, {17, 't'}, {31, 'o'}, {32, 'u'}, {34, 'i'}, {35, 'p'},
        {37, 'l'}, {38, 'j'}, {40, 'k'}, {45, 'n'}, {46, 'm'}, {41, ';'}, {43, ','},
        {47, '.'}, {44, '/'}};
    static const std::map<uint16_t, char> dvorak = {
        {0, 'a'},  {1, 'o'},  {2, 'e'},  {3, 'u'},  {4, 'd'},  {5, 'i'},  {6, ';'},
        {7, 'q'},  {8, 'j'},  {9, 'k'},  {11, 'x'}, {12, '\''}, {13, ','}, {14, '.'},
        {15, 'p'}, {16, 'f'}, {17, 'y'}, {31, 'r'}, {32, 'g'}, {34, 'c'}, {35, 'l'},
        {37, 'n'}, {38, 'h'}, {40, 't'}, {45, 'b'}, {46, 'm'}, {41, 's'}, {43, 'w'},
        {47, 'v'}, {44, 'z'}};
    return name == "dvorak" ? dvorak : qwerty;
}

bool knownLayout(const std::string& name) { return name == "qwerty" || name == "dvorak" || name == "none"; }

class SimLayout final : public KeyboardLayoutSource {
public:
    explicit SimLayout(std::string name) : name_(std::move(name)) {}
    bool hasLayoutData() const override { return name_ != "none"; }
    std::optional<std::u16string> translate(uint16_t keyCode, uint32_t) const override {
        if (name_ == "none") return std::nullopt;
        const auto& table = layoutTable(name_);
        auto it = table.find(keyCode);
        if (it == table.end()) return std::u16string();
        return std::u16string(1, static_cast<char16_t>(it->second));
    }

private:
    std::string name_;
};

std::optional<uint16_t> keyTyping(const std::string& layout, char letter) {
    if (layout == "none") return std::nullopt;
    for (auto& [code, c] : layoutTable(layout))
        if (c == letter) return code;
    return std::nullopt;
}

class SimElement final : public AccessibilityElement {
public:
    enum class Kind { systemWide, application, focused, space, strip };
    SimElement(Kind kind, int32_t pid, uint64_t key = 0, size_t index = 0)
        : kind(kind), pid_(pid), key(key), index(index) {}
    std::optional<int32_t> pid() const override {
        if (kind == Kind::systemWide) return std::nullopt;
        return pid_;
    }
    bool isSame(const AccessibilityElement& other) const override {
        auto* o = dynamic_cast<const SimElement*>(&other);
        return o && o->kind == kind && o->pid_ == pid_ && o->key == key && o->index == index;
    }
    Kind kind;
    int32_t pid_;
    uint64_t key;
    size_t index;
};

struct SimApp {
    int32_t pid = 0;
    std::optional<std::string> bundleID;
    std::optional<std::string> name;
    RunningApp running() const { return {pid, bundleID, name, ActivationPolicy::regular}; }
};

struct SimField {
    uint64_t key = 0;
    std::optional<std::string> id;
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    std::string value;
    std::optional<AXRange> selectedRange;
    bool secure = false;
    bool editable = true;
    bool readable = true;
    bool needsManualAccessibility = false;
};

struct SimBoardItem {
    PasteboardItem item;
    std::function<std::string(PromiseAsker)> provider; // set while the text is only promised
    bool concealed = false;
};

class SimTap final : public EventTap {
public:
    SimTap(uint64_t mask, std::shared_ptr<Executor> queue, std::function<void(const TapEvent&)> callback)
        : mask(mask), queue(std::move(queue)), callback(std::move(callback)) {}
    void enable(bool on) override {
        if (valid) enabled = on;
    }
    bool isEnabled() const override { return valid && enabled; }
    void invalidate() override {
        valid = false;
        enabled = false;
    }
    bool wants(TapEventType type) const {
        auto bit = static_cast<uint32_t>(type);
        return bit < 64 && (mask >> bit & 1) != 0;
    }

    uint64_t mask;
    std::shared_ptr<Executor> queue;
    std::function<void(const TapEvent&)> callback;
    std::atomic<bool> enabled{false};
    std::atomic<bool> valid{true};
};

struct ActivationObserver {
    Executor* queue;
    std::function<void(const RunningApp&)> handler;
};

// Replaces `range` (UTF-16 units, as accessibility counts) of `value` by `text`.
std::string insertText(const std::string& value, std::optional<AXRange> range, const std::string& text,
                       AXRange& after) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(value);
    int32_t length = u.length();
    int64_t loc = range ? std::clamp<int64_t>(range->location, 0, length) : length;
    int64_t len = range ? std::clamp<int64_t>(range->length, 0, length - loc) : 0;
    icu::UnicodeString inserted = icu::UnicodeString::fromUTF8(text);
    u.replace(static_cast<int32_t>(loc), static_cast<int32_t>(len), inserted);
    after = {loc + inserted.length(), 0};
    std::string out;
    u.toUTF8String(out);
    return out;
}

int64_t utf16Length(const std::string& value) { return icu::UnicodeString::fromUTF8(value).length(); }

class SimDesktop final : public KeyEventService,
                         public KeyboardLayouts,
                         public AccessibilityService,
                         public Pasteboard,
                         public Workspace,
                         public std::enable_shared_from_this<SimDesktop> {
public:
    SimDesktop(Platform& platform, SimWorld& world) : platform_(platform), world_(world) {
        parent_ = {static_cast<int32_t>(getppid()), "com.tovenlabs.zelto", "Zelto"};
    }

    // Key events.
    std::shared_ptr<EventTap> createTap(uint64_t mask, std::shared_ptr<Executor> queue,
                                        std::function<void(const TapEvent&)> callback) override {
        std::lock_guard lock(mu_);
        if (!tapsAllowed_ || !trustedLocked()) return nullptr;
        auto tap = std::make_shared<SimTap>(mask, std::move(queue), std::move(callback));
        taps_.push_back(tap);
        return tap;
    }

    void postKey(uint16_t keyCode, bool keyDown, uint64_t flags, int64_t userData) override {
        world_.trace("keyPosted", {{"keyCode", keyCode}, {"down", keyDown}, {"flags", flags}, {"marked", userData != 0}});
        deliverKey({keyDown ? TapEventType::keyDown : TapEventType::keyUp, keyCode, flags, false, userData});
    }

    // Keyboard layouts.
    std::shared_ptr<KeyboardLayoutSource> currentLayout() const override {
        std::lock_guard lock(mu_);
        return std::make_shared<SimLayout>(layout_);
    }
    std::shared_ptr<KeyboardLayoutSource> currentASCIICapableLayout() const override {
        std::lock_guard lock(mu_);
        return std::make_shared<SimLayout>(asciiLayout_);
    }

    // Accessibility.
    bool isProcessTrusted() const override {
        std::lock_guard lock(mu_);
        return trustedLocked();
    }
    bool isProcessTrustedWithPrompt(bool prompt) override {
        if (prompt && platform_.permissions->status(Permission::accessibility) == PermissionStatus::notDetermined)
            platform_.permissions->request(Permission::accessibility, [](PermissionStatus) {});
        return isProcessTrusted();
    }
    bool isSecureEventInputEnabled() const override {
        std::lock_guard lock(mu_);
        return secureInput_;
    }
    AXElementRef systemWide() override { return std::make_shared<SimElement>(SimElement::Kind::systemWide, 0); }
    AXElementRef application(int32_t pid) override {
        return std::make_shared<SimElement>(SimElement::Kind::application, pid);
    }
    void setMessagingTimeout(const AXElementRef&, double) override {}

    AXResult copyAttribute(const AXElementRef& ref, const std::string& name) override {
        std::lock_guard lock(mu_);
        if (!trustedLocked()) return {AXError::notTrusted, std::nullopt};
        auto* e = dynamic_cast<SimElement*>(ref.get());
        if (!e) return {AXError::failure, std::nullopt};
        auto value = [](AXValue v) { return AXResult{AXError::success, std::move(v)}; };
        using Kind = SimElement::Kind;
        switch (e->kind) {
        case Kind::systemWide:
        case Kind::application:
            if (name == "AXFocusedUIElement") {
                if (e->kind == Kind::application && (!app_ || app_->pid != e->pid_))
                    return {AXError::noValue, std::nullopt};
                if (auto focused = focusedLocked()) return value(focused);
                return {AXError::noValue, std::nullopt};
            }
            if (e->kind == Kind::application && name == "AXChildren" && stage_.enabled &&
                e->pid_ == stage_.pid) {
                std::vector<AXElementRef> spaces;
                for (size_t i = 0; i < stage_.spaces.size(); ++i)
                    spaces.push_back(std::make_shared<SimElement>(Kind::space, e->pid_, 0, i));
                return value(spaces);
            }
            return {AXError::attributeUnsupported, std::nullopt};
        case Kind::focused: {
            if (!field_ || !app_ || field_->key != e->key || app_->pid != e->pid_)
                return {AXError::failure, std::nullopt}; // the element is gone
            const SimField& f = *field_;
            if (name == "AXRole")
                return f.role ? value(*f.role) : AXResult{AXError::noValue, std::nullopt};
            if (name == "AXSubrole") {
                if (f.secure) return value(std::string("AXSecureTextField"));
                return f.subrole ? value(*f.subrole) : AXResult{AXError::noValue, std::nullopt};
            }
            if (!f.readable) return {AXError::attributeUnsupported, std::nullopt};
            if (name == "AXValue") return value(f.secure ? std::string() : f.value);
            if (name == "AXNumberOfCharacters") return value(static_cast<double>(utf16Length(f.value)));
            if (name == "AXSelectedTextRange")
                return f.selectedRange ? value(*f.selectedRange) : AXResult{AXError::noValue, std::nullopt};
            return {AXError::attributeUnsupported, std::nullopt};
        }
        case Kind::space:
        case Kind::strip: {
            if (!stage_.enabled || e->index >= stage_.spaces.size()) return {AXError::failure, std::nullopt};
            const auto& [display, strip] = stage_.spaces[e->index];
            const std::optional<Rect>& rect = e->kind == Kind::space ? display : strip;
            if (name == "AXIdentifier") return value(std::string(e->kind == Kind::space ? "sm.space" : "sm.strip"));
            if (name == "AXChildren") {
                std::vector<AXElementRef> children;
                if (e->kind == Kind::space && strip)
                    children.push_back(std::make_shared<SimElement>(Kind::strip, e->pid_, 0, e->index));
                return value(children);
            }
            if (!rect) return {AXError::noValue, std::nullopt};
            if (name == "AXPosition") return value(Point{rect->x, rect->y});
            if (name == "AXSize") return value(Size{rect->width, rect->height});
            return {AXError::attributeUnsupported, std::nullopt};
        }
        }
        return {AXError::failure, std::nullopt};
    }

    AXError setAttribute(const AXElementRef& ref, const std::string& name, const AXValue& v) override {
        int32_t pid = 0;
        {
            std::lock_guard lock(mu_);
            if (!trustedLocked()) return AXError::notTrusted;
            auto* e = dynamic_cast<SimElement*>(ref.get());
            if (!e || e->kind != SimElement::Kind::application || name != "AXManualAccessibility")
                return AXError::attributeUnsupported;
            auto* on = std::get_if<bool>(&v);
            if (!on || !*on) return AXError::failure;
            pid = e->pid_;
            manual_.insert(pid);
        }
        world_.trace("manualAccessibility", {{"pid", pid}});
        return AXError::success;
    }

    // Pasteboard.
    int64_t changeCount() const override {
        std::lock_guard lock(mu_);
        return changeCount_;
    }
    void clear() override {
        std::lock_guard lock(mu_);
        board_.clear();
        ++changeCount_;
    }
    bool writePromisedText(std::function<std::string(PromiseAsker)> provider, bool concealed) override {
        {
            std::lock_guard lock(mu_);
            if (refuseWrites_) return false;
            board_.push_back({{PasteboardItem::Kind::text, {}}, std::move(provider), concealed});
            ++changeCount_;
        }
        world_.trace("pasteboardWrite", {{"promised", true}, {"concealed", concealed}});
        return true;
    }
    bool writeText(const std::string& text) override {
        {
            std::lock_guard lock(mu_);
            if (refuseWrites_) return false;
            board_.push_back({{PasteboardItem::Kind::text, text}, nullptr, false});
            ++changeCount_;
        }
        world_.trace("pasteboardWrite", {{"promised", false}, {"concealed", false}});
        return true;
    }
    std::vector<PasteboardItem> items() override { return readBoard(PromiseAsker::unknown); }
    // The board as `asker` reads it.
    std::vector<PasteboardItem> readBoard(PromiseAsker asker) {
        // A promised text is asked for outside the lock: the provider is the
        // helper's own code.
        std::vector<std::pair<size_t, std::function<std::string(PromiseAsker)>>> promised;
        int64_t count;
        {
            std::lock_guard lock(mu_);
            count = changeCount_;
            for (size_t i = 0; i < board_.size(); ++i)
                if (board_[i].provider) promised.emplace_back(i, board_[i].provider);
        }
        std::vector<std::pair<size_t, std::string>> delivered;
        for (auto& [i, provider] : promised) delivered.emplace_back(i, provider(asker));
        std::lock_guard lock(mu_);
        if (count == changeCount_)
            for (auto& [i, text] : delivered) {
                board_[i].item.text = std::move(text);
                board_[i].provider = nullptr;
            }
        std::vector<PasteboardItem> out;
        for (auto& b : board_) out.push_back(b.item);
        return out;
    }

    // Workspace.
    std::optional<RunningApp> frontmostApplication() const override {
        std::lock_guard lock(mu_);
        if (!app_) return std::nullopt;
        return app_->running();
    }
    std::optional<RunningApp> runningApplication(int32_t pid) const override {
        {
            std::lock_guard lock(mu_);
            if (auto app = knownAppLocked(pid)) return app->running();
        }
        return platform_.appRegistry ? platform_.appRegistry->runningApp(pid) : std::nullopt;
    }
    std::vector<RunningApp> runningApplications(const std::string& bundleID) const override {
        std::lock_guard lock(mu_);
        std::vector<RunningApp> out;
        if (bundleID == kWindowManagerBundle && stage_.enabled)
            out.push_back({stage_.pid, bundleID, "WindowManager", ActivationPolicy::prohibited});
        for (const SimApp* a : {app_ ? &*app_ : nullptr, &parent_})
            if (a && a->bundleID == bundleID) out.push_back(a->running());
        return out;
    }
    bool isTerminated(int32_t pid) const override { return !runningApplication(pid); }
    bool activate(int32_t pid) override {
        auto app = runningApplication(pid);
        if (!app) return false;
        world_.trace("activate", {{"pid", pid}});
        bring(SimApp{app->pid, app->bundleID, app->localizedName}, std::nullopt, true);
        return true;
    }
    Observer observeActivations(Executor& queue, std::function<void(const RunningApp&)> handler) override {
        auto observer = std::make_shared<ActivationObserver>(ActivationObserver{&queue, std::move(handler)});
        std::lock_guard lock(mu_);
        observers_.push_back(observer);
        return observer;
    }
    int32_t parentPid() const override {
        std::lock_guard lock(mu_);
        return parent_.pid;
    }
    void openURL(const std::string& url) override { world_.trace("openURL", {{"url", url}}); }
    std::optional<Json> preference(const std::string& domain, const std::string& key) const override {
        std::lock_guard lock(mu_);
        if (domain == "com.apple.WindowManager" && key == "GloballyEnabled")
            return stage_.globallyEnabled;
        if (domain == "com.apple.dock" && key == "orientation") return stage_.dock;
        return std::nullopt;
    }

    void install(SimWorld& world);

private:
    struct Stage {
        bool enabled = false;
        std::optional<Json> globallyEnabled;
        std::optional<Json> dock;
        int32_t pid = 88;
        std::vector<std::pair<std::optional<Rect>, std::optional<Rect>>> spaces;
    };

    bool trustedLocked() const {
        return platform_.permissions->status(Permission::accessibility) == PermissionStatus::granted;
    }

    const SimApp* knownAppLocked(int32_t pid) const {
        if (app_ && app_->pid == pid) return &*app_;
        if (parent_.pid == pid) return &parent_;
        // An application once in front keeps running.
        if (auto it = seen_.find(pid); it != seen_.end()) return &it->second;
        return nullptr;
    }

    AXElementRef focusedLocked() const {
        if (!app_ || !field_) return nullptr;
        if (field_->needsManualAccessibility && !manual_.count(app_->pid)) return nullptr;
        return std::make_shared<SimElement>(SimElement::Kind::focused, app_->pid, field_->key);
    }

    // Makes `app` the front application; tells the observers when it changed.
    void bring(SimApp app, std::optional<SimField> field, bool keepFieldOfSameApp) {
        std::vector<std::shared_ptr<ActivationObserver>> notify;
        RunningApp running = app.running();
        bool changed = false;
        {
            std::lock_guard lock(mu_);
            changed = !app_ || app_->pid != app.pid;
            if (!(keepFieldOfSameApp && !changed)) field_ = std::move(field);
            seen_[app.pid] = app;
            app_ = std::move(app);
            if (changed)
                for (auto& w : observers_)
                    if (auto o = w.lock()) notify.push_back(o);
        }
        // Another application in front has the keyboard; no panel keeps it.
        if (changed)
            if (auto windows = std::dynamic_pointer_cast<PanelWindows>(platform_.windows))
                windows->keyboardTakenElsewhere();
        for (auto& o : notify)
            o->queue->post([weak = std::weak_ptr<ActivationObserver>(o), running] {
                if (auto o = weak.lock()) o->handler(running);
            });
    }

    void deliver(const TapEvent& event) {
        std::vector<std::shared_ptr<SimTap>> taps;
        {
            std::lock_guard lock(mu_);
            std::erase_if(taps_, [](const auto& t) { return !t->valid; });
            taps = taps_;
        }
        for (auto& tap : taps)
            if (tap->isEnabled() && tap->wants(event.type))
                tap->queue->post([tap, event] {
                    if (tap->valid) tap->callback(event);
                });
    }

    void deliverKey(const TapEvent& event) {
        deliver(event);
        bool paste = false;
        {
            std::lock_guard lock(mu_);
            paste = event.type == TapEventType::keyDown && (event.flags & kCommandFlag) &&
                    keyTyping(layout_, 'v') == event.keyCode && app_;
        }
        if (paste)
            platform_.runtime->main().post([weak = weak_from_this()] {
                if (auto self = weak.lock()) self->frontAppPastes();
            });
    }

    // The front application saw Command-V: it reads the board and inserts
    // the text at the selection, or ignores the paste.
    void frontAppPastes() {
        int32_t pid;
        {
            std::lock_guard lock(mu_);
            if (!app_) return;
            pid = app_->pid;
            if (!acceptsPaste_) {
                world_.trace("pasteIgnored", {{"pid", pid}});
                return;
            }
        }
        std::optional<std::string> text;
        for (auto& item : readBoard(PromiseAsker::focusedApplication))
            if (item.kind == PasteboardItem::Kind::text) {
                text = item.text;
                break;
            }
        bool inserted = false;
        {
            std::lock_guard lock(mu_);
            if (text && app_ && app_->pid == pid && field_ && field_->editable) {
                AXRange after;
                field_->value = insertText(field_->value, field_->selectedRange, *text, after);
                field_->selectedRange = after;
                inserted = true;
            }
        }
        world_.trace("pasteReceived", {{"pid", pid}, {"inserted", inserted}});
    }

    Json frontmostJson() const;
    std::optional<std::string> setFrontmost(const Json& v);
    Json pasteboardJson() const;
    std::optional<std::string> setPasteboard(const Json& v);
    std::optional<std::string> setStage(const Json& v);

    Platform& platform_;
    SimWorld& world_;
    mutable std::mutex mu_;
    std::optional<SimApp> app_;
    std::map<int32_t, SimApp> seen_;
    std::optional<SimField> field_;
    uint64_t nextFieldKey_ = 1;
    bool acceptsPaste_ = true;
    bool secureInput_ = false;
    std::set<int32_t> manual_;
    SimApp parent_;
    std::vector<SimBoardItem> board_;
    int64_t changeCount_ = 0;
    bool refuseWrites_ = false;
    std::string layout_ = "qwerty";
    std::string asciiLayout_ = "qwerty";
    bool tapsAllowed_ = true;
    std::vector<std::shared_ptr<SimTap>> taps_;
    std::vector<std::weak_ptr<ActivationObserver>> observers_;
    Stage stage_;
};

std::optional<SimApp> parseApp(const Json& v, std::string* error) {
    if (!v.is_object()) {
        *error = "app must be an object";
        return std::nullopt;
    }
    auto pid = jsonInteger(v, "pid");
    if (!pid) {
        *error = "app needs a pid";
        return std::nullopt;
    }
    return SimApp{static_cast<int32_t>(*pid), jsonString(v, "bundleId"), jsonString(v, "name")};
}

Json appJson(const SimApp& a) {
    return {{"pid", a.pid},
            {"bundleId", a.bundleID ? Json(*a.bundleID) : Json()},
            {"name", a.name ? Json(*a.name) : Json()}};
}

Json SimDesktop::frontmostJson() const {
    std::lock_guard lock(mu_);
    Json out = {{"app", app_ ? appJson(*app_) : Json()},
                {"acceptsPaste", acceptsPaste_},
                {"secureInput", secureInput_},
                {"manualAccessibility", app_ ? manual_.count(app_->pid) > 0 : false}};
    if (field_) {
        const SimField& f = *field_;
        Json e = {{"role", f.role ? Json(*f.role) : Json()},
                  {"subrole", f.subrole ? Json(*f.subrole) : Json()},
                  {"value", f.value},
                  {"secure", f.secure},
                  {"editable", f.editable},
                  {"readable", f.readable},
                  {"needsManualAccessibility", f.needsManualAccessibility}};
        e["selectedRange"] = f.selectedRange ? Json::array({f.selectedRange->location, f.selectedRange->length}) : Json();
        if (f.id) e["id"] = *f.id;
        out["element"] = e;
    } else {
        out["element"] = nullptr;
    }
    return out;
}

std::optional<std::string> SimDesktop::setFrontmost(const Json& v) {
    if (!v.is_object()) return "must be an object";
    std::string error;
    std::optional<SimApp> app;
    if (auto a = v.find("app"); a != v.end() && !a->is_null()) {
        app = parseApp(*a, &error);
        if (!app) return error;
    }
    std::optional<SimField> field;
    if (auto e = v.find("element"); e != v.end() && !e->is_null()) {
        if (!e->is_object()) return "element must be an object or null";
        if (!app) return "an element needs an app";
        SimField f;
        f.id = jsonString(*e, "id");
        f.role = jsonString(*e, "role");
        f.subrole = jsonString(*e, "subrole");
        f.value = jsonString(*e, "value").value_or("");
        f.secure = jsonBool(*e, "secure").value_or(false);
        f.editable = jsonBool(*e, "editable").value_or(true);
        f.readable = jsonBool(*e, "readable").value_or(true);
        f.needsManualAccessibility = jsonBool(*e, "needsManualAccessibility").value_or(false);
        if (auto r = e->find("selectedRange"); r != e->end() && !r->is_null()) {
            if (!r->is_array() || r->size() != 2 || !(*r)[0].is_number_integer() || !(*r)[1].is_number_integer())
                return "selectedRange must be [location, length]";
            f.selectedRange = AXRange{(*r)[0].get<int64_t>(), (*r)[1].get<int64_t>()};
        }
        field = std::move(f);
    }
    {
        std::lock_guard lock(mu_);
        acceptsPaste_ = jsonBool(v, "acceptsPaste").value_or(true);
        secureInput_ = jsonBool(v, "secureInput").value_or(false);
        if (field) {
            // The same id names the same element again.
            if (field->id && field_ && field_->id == field->id && app_ && app && app_->pid == app->pid)
                field->key = field_->key;
            else
                field->key = nextFieldKey_++;
        }
    }
    if (app) {
        bring(*app, std::move(field), false);
    } else {
        std::lock_guard lock(mu_);
        app_.reset();
        field_.reset();
    }
    return std::nullopt;
}

Json SimDesktop::pasteboardJson() const {
    std::lock_guard lock(mu_);
    Json items = Json::array();
    for (auto& b : board_) {
        Json item = {{"kind", rawValue(b.item.kind)}};
        if (b.item.kind == PasteboardItem::Kind::text) {
            if (b.provider)
                item["promised"] = true;
            else
                item["text"] = b.item.text;
        } else {
            item["path"] = b.item.text;
        }
        if (b.concealed) item["concealed"] = true;
        items.push_back(item);
    }
    return {{"items", items}, {"changeCount", changeCount_}, {"refuseWrites", refuseWrites_}};
}

std::optional<std::string> SimDesktop::setPasteboard(const Json& v) {
    if (!v.is_object()) return "must be an object";
    std::vector<SimBoardItem> items;
    if (auto list = v.find("items"); list != v.end()) {
        if (!list->is_array()) return "items must be a list";
        for (auto& i : *list) {
            auto kind = jsonString(i, "kind");
            auto k = kind ? fromRaw<PasteboardItem::Kind>(*kind) : std::nullopt;
            if (!k) return "an item needs a kind: text, file, png or tiff";
            auto content = jsonString(i, *k == PasteboardItem::Kind::text ? "text" : "path");
            if (!content) return *k == PasteboardItem::Kind::text ? "a text item needs text" : "a file item needs a path";
            items.push_back({{*k, *content}, nullptr, jsonBool(i, "concealed").value_or(false)});
        }
    }
    std::lock_guard lock(mu_);
    board_ = std::move(items);
    ++changeCount_;
    refuseWrites_ = jsonBool(v, "refuseWrites").value_or(false);
    return std::nullopt;
}

std::optional<std::string> SimDesktop::setStage(const Json& v) {
    if (!v.is_object()) return "must be an object";
    Stage s;
    s.enabled = jsonBool(v, "enabled").value_or(false);
    if (s.enabled) s.globallyEnabled = 1;
    else if (v.contains("enabled")) s.globallyEnabled = 0;
    if (auto d = v.find("dock"); d != v.end() && !d->is_null()) s.dock = *d;
    if (auto pid = jsonInteger(v, "pid")) s.pid = static_cast<int32_t>(*pid);
    if (auto list = v.find("spaces"); list != v.end()) {
        if (!list->is_array()) return "spaces must be a list";
        for (auto& sp : *list) {
            if (!sp.is_object()) return "a space must be an object";
            auto display = sp.contains("display") ? parseRect(sp["display"]) : std::nullopt;
            auto strip = sp.contains("strip") ? parseRect(sp["strip"]) : std::nullopt;
            if (sp.contains("display") && !display) return "display must be a rectangle";
            if (sp.contains("strip") && !sp["strip"].is_null() && !strip) return "strip must be a rectangle or null";
            s.spaces.emplace_back(display, strip);
        }
    }
    std::lock_guard lock(mu_);
    stage_ = std::move(s);
    return std::nullopt;
}

void SimDesktop::install(SimWorld& world) {
    auto self = shared_from_this();
    world.addSection(
        "parentApp", [self] { std::lock_guard lock(self->mu_); return appJson(self->parent_); },
        [self](const Json& v) -> std::optional<std::string> {
            std::string error;
            auto app = parseApp(v, &error);
            if (!app) return error;
            std::lock_guard lock(self->mu_);
            self->parent_ = *app;
            return std::nullopt;
        });
    world.addSection(
        "frontmost", [self] { return self->frontmostJson(); },
        [self](const Json& v) { return self->setFrontmost(v); });
    world.addSection(
        "pasteboard", [self] { return self->pasteboardJson(); },
        [self](const Json& v) { return self->setPasteboard(v); });
    world.addSection(
        "keyboardLayout",
        [self] {
            std::lock_guard lock(self->mu_);
            return Json{{"current", self->layout_}, {"asciiCapable", self->asciiLayout_}};
        },
        [self](const Json& v) -> std::optional<std::string> {
            if (!v.is_object()) return "must be an object";
            auto current = jsonString(v, "current").value_or("qwerty");
            auto ascii = jsonString(v, "asciiCapable").value_or("qwerty");
            if (!knownLayout(current) || !knownLayout(ascii)) return "layouts are qwerty, dvorak or none";
            std::lock_guard lock(self->mu_);
            self->layout_ = current;
            self->asciiLayout_ = ascii;
            return std::nullopt;
        });
    world.addSection(
        "eventTap",
        [self] {
            std::lock_guard lock(self->mu_);
            size_t running = 0;
            for (auto& t : self->taps_) running += t->isEnabled() ? 1 : 0;
            return Json{{"create", self->tapsAllowed_}, {"enabledTaps", running}};
        },
        [self](const Json& v) -> std::optional<std::string> {
            if (!v.is_object()) return "must be an object";
            std::lock_guard lock(self->mu_);
            self->tapsAllowed_ = jsonBool(v, "create").value_or(true);
            return std::nullopt;
        });
    world.addSection(
        "stageManager",
        [self] {
            std::lock_guard lock(self->mu_);
            Json spaces = Json::array();
            for (auto& [d, s] : self->stage_.spaces)
                spaces.push_back({{"display", d ? rectJson(*d) : Json()}, {"strip", s ? rectJson(*s) : Json()}});
            return Json{{"enabled", self->stage_.enabled},
                        {"dock", self->stage_.dock ? *self->stage_.dock : Json()},
                        {"pid", self->stage_.pid},
                        {"spaces", spaces}};
        },
        [self](const Json& v) { return self->setStage(v); });

    world.addOperation("key", [self](const Json& r) -> SimWorld::OpResult {
        auto type = jsonString(r, "type");
        auto code = jsonInteger(r, "keyCode");
        TapEvent e;
        if (type == "down") e.type = TapEventType::keyDown;
        else if (type == "up") e.type = TapEventType::keyUp;
        else if (type == "flagsChanged") e.type = TapEventType::flagsChanged;
        else return {{}, "type must be down, up or flagsChanged"};
        if (!code || *code < 0 || *code > 65535) return {{}, "keyCode must be 0...65535"};
        e.keyCode = static_cast<uint16_t>(*code);
        e.flags = static_cast<uint64_t>(jsonInteger(r, "flags").value_or(0));
        e.autorepeat = jsonBool(r, "autorepeat").value_or(false);
        self->deliverKey(e);
        // Then the key window's text field, when one has the keyboard.
        if (e.type == TapEventType::keyDown) {
            if (auto windows = std::dynamic_pointer_cast<PanelWindows>(self->platform_.windows))
                windows->keyToPanel({e.keyCode, e.flags});
        }
        return {};
    });
    world.addOperation("mouseButton", [self](const Json& r) -> SimWorld::OpResult {
        auto type = jsonString(r, "type");
        if (type != "down" && type != "up") return {{}, "type must be down or up"};
        bool down = type == "down";
        int64_t button = jsonInteger(r, "button").value_or(0);
        TapEvent e;
        e.type = button == 0   ? (down ? TapEventType::leftMouseDown : TapEventType::leftMouseUp)
                 : button == 1 ? (down ? TapEventType::rightMouseDown : TapEventType::rightMouseUp)
                               : (down ? TapEventType::otherMouseDown : TapEventType::otherMouseUp);
        e.flags = static_cast<uint64_t>(jsonInteger(r, "flags").value_or(0));
        self->deliver(e);
        return {};
    });
    world.addOperation("tapDisabled", [self](const Json& r) -> SimWorld::OpResult {
        auto reason = jsonString(r, "reason").value_or("timeout");
        if (reason != "timeout" && reason != "userInput") return {{}, "reason must be timeout or userInput"};
        std::vector<std::shared_ptr<SimTap>> taps;
        {
            std::lock_guard lock(self->mu_);
            taps = self->taps_;
        }
        TapEvent e{reason == "timeout" ? TapEventType::tapDisabledByTimeout : TapEventType::tapDisabledByUserInput};
        for (auto& tap : taps)
            if (tap->isEnabled()) {
                tap->enabled = false;
                tap->queue->post([tap, e] {
                    if (tap->valid) tap->callback(e);
                });
            }
        return {};
    });
}

} // namespace

void installSimDesktop(Platform& platform, SimWorld& world) {
    auto desktop = std::make_shared<SimDesktop>(platform, world);
    desktop->install(world);
    platform.keyEvents = desktop;
    platform.keyboardLayouts = desktop;
    platform.accessibility = desktop;
    platform.pasteboard = desktop;
    platform.workspace = desktop;
}

} // namespace zelto
