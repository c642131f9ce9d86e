/*
 * Answers accessibility queries from the desktop state shared with the rest of the simulator.
 * Elements are small handles that carry no content: copyAttribute checks a focused, space or strip
 * handle against the current state under state_->mu, so one may outlive what it names and then
 * fails. Reading and setting attributes both need the simulated permission first. setFrontmost
 * feeds the state: it parses its whole input, then hands the application and field to the
 * workspace, or clears both when there is no application.
 */
#include "platform/sim/sim_accessibility.h"

#include <unicode/unistr.h>

#include "platform/permissions.h"
#include "platform/platform.h"
#include "platform/sim/sim_workspace.h"
#include "platform/sim/sim_world.h"

namespace zelto {

namespace {

// A handle made afresh for each query. The key tells focused fields apart and the index picks a
// Stage Manager space; kinds that use neither leave them 0, which lets isSame compare all four
// values whatever the kind.
class SimElement final : public AccessibilityElement {
public:
    enum class Kind { systemWide, application, focused, space, strip };
    SimElement(Kind kind, int32_t pid, uint64_t key = 0, size_t index = 0)
        : kind(kind), pid_(pid), key(key), index(index) {}
    std::optional<int32_t> pid() const override {
        if (kind == Kind::systemWide) return std::nullopt;
        return pid_;
    }
    // Compares by value, since two queries for the same element return different objects. An
    // element of another class fails the cast and is never the same.
    bool isSame(const AccessibilityElement& other) const override {
        auto* o = dynamic_cast<const SimElement*>(&other);
        return o && o->kind == kind && o->pid_ == pid_ && o->key == key && o->index == index;
    }
    Kind kind;
    int32_t pid_;
    uint64_t key;
    size_t index;
};

// Counts UTF-16 units, not bytes or characters: "a" followed by an emoji outside the basic plane
// is 5 bytes in UTF-8 but counts as 3.
int64_t utf16Length(const std::string& value) { return icu::UnicodeString::fromUTF8(value).length(); }

} // namespace

SimAccessibility::SimAccessibility(std::shared_ptr<SimDesktopState> state, std::shared_ptr<SimWorkspace> workspace)
    : state_(std::move(state)), workspace_(std::move(workspace)) {}

bool SimAccessibility::isProcessTrusted() const {
    std::lock_guard lock(state_->mu);
    return state_->trustedLocked();
}

// Asks only while the permission is undetermined, so an earlier refusal is not asked about again.
// The answer to the request is ignored here; the result is the trust at the moment of return.
// state_->mu is not held during the request, and isProcessTrusted takes it afterwards.
bool SimAccessibility::isProcessTrustedWithPrompt(bool prompt) {
    auto& permissions = state_->platform.permissions;
    if (prompt && permissions->status(Permission::accessibility) == PermissionStatus::notDetermined)
        permissions->request(Permission::accessibility, [](PermissionStatus) {});
    return isProcessTrusted();
}

bool SimAccessibility::isSecureEventInputEnabled() const {
    std::lock_guard lock(state_->mu);
    return state_->secureInput;
}

// The pid 0 is a filler: pid() reports none for this kind.
AXElementRef SimAccessibility::systemWide() { return std::make_shared<SimElement>(SimElement::Kind::systemWide, 0); }

AXElementRef SimAccessibility::application(int32_t pid) {
    return std::make_shared<SimElement>(SimElement::Kind::application, pid);
}

// Call with state_->mu held. Null without a front application or a field, and also while the field
// needs manual accessibility that setAttribute has not yet switched on for that pid.
AXElementRef SimAccessibility::focusedLocked() const {
    auto& app = state_->app;
    auto& field = state_->field;
    if (!app || !field) return nullptr;
    if (field->needsManualAccessibility && !state_->manual.count(app->pid)) return nullptr;
    return std::make_shared<SimElement>(SimElement::Kind::focused, app->pid, field->key);
}

// Trust is checked before the element, so an untrusted caller gets notTrusted even for a null
// reference. With trust, a null or foreign element is a failure.
AXResult SimAccessibility::copyAttribute(const AXElementRef& ref, const std::string& name) {
    std::lock_guard lock(state_->mu);
    if (!state_->trustedLocked()) return {AXError::notTrusted, std::nullopt};
    auto* e = dynamic_cast<SimElement*>(ref.get());
    if (!e) return {AXError::failure, std::nullopt};
    auto value = [](AXValue v) { return AXResult{AXError::success, std::move(v)}; };
    using Kind = SimElement::Kind;
    const auto& app = state_->app;
    const auto& stage = state_->stage;
    switch (e->kind) {
    case Kind::systemWide:
    case Kind::application:
        if (name == "AXFocusedUIElement") {
            // An application that is not in front has no focused element; the system-wide element
            // skips this test and takes whatever is in front.
            if (e->kind == Kind::application && (!app || app->pid != e->pid_)) return {AXError::noValue, std::nullopt};
            if (auto focused = focusedLocked()) return value(focused);
            return {AXError::noValue, std::nullopt};
        }
        if (e->kind == Kind::application && name == "AXTitle") {
            const SimApp* known = state_->knownAppLocked(e->pid_);
            if (!known || !known->name) return {AXError::noValue, std::nullopt};
            return value(*known->name);
        }
        // Each space is known by its position in the list, which its handle keeps as the index.
        // Reordering the spaces therefore changes what an existing handle refers to.
        if (e->kind == Kind::application && name == "AXChildren" && stage.enabled && e->pid_ == stage.pid) {
            std::vector<AXElementRef> spaces;
            for (size_t i = 0; i < stage.spaces.size(); ++i)
                spaces.push_back(std::make_shared<SimElement>(Kind::space, e->pid_, 0, i));
            return value(spaces);
        }
        return {AXError::attributeUnsupported, std::nullopt};
    case Kind::focused: {
        const auto& field = state_->field;
        // Both key and pid must still match, so a handle to a field that has since been replaced
        // does not read the new one.
        if (!field || !app || field->key != e->key || app->pid != e->pid_)
            return {AXError::failure, std::nullopt}; // the element is gone
        const SimField& f = *field;
        if (name == "AXRole") return f.role ? value(*f.role) : AXResult{AXError::noValue, std::nullopt};
        if (name == "AXSubrole") {
            // The secure flag overrides a subrole given in the section.
            if (f.secure) return value(std::string("AXSecureTextField"));
            return f.subrole ? value(*f.subrole) : AXResult{AXError::noValue, std::nullopt};
        }
        // Role and subrole are answered above, so an unreadable field still shows what it is; its
        // value, length and selection are unsupported.
        if (!f.readable) return {AXError::attributeUnsupported, std::nullopt};
        if (name == "AXValue") return value(f.secure ? std::string() : f.value);
        if (name == "AXNumberOfCharacters") return value(static_cast<double>(utf16Length(f.value)));
        if (name == "AXSelectedTextRange")
            return f.selectedRange ? value(*f.selectedRange) : AXResult{AXError::noValue, std::nullopt};
        return {AXError::attributeUnsupported, std::nullopt};
    }
    case Kind::space:
    case Kind::strip: {
        // The list may have shrunk or Stage Manager been switched off since the handle was made,
        // so the index is checked on each read.
        if (!stage.enabled || e->index >= stage.spaces.size()) return {AXError::failure, std::nullopt};
        // A strip shares the index of its space: index 2 means the display rectangle of the third
        // entry for a space, and the strip rectangle of that entry for a strip.
        const auto& [display, strip] = stage.spaces[e->index];
        const std::optional<Rect>& rect = e->kind == Kind::space ? display : strip;
        if (name == "AXIdentifier") return value(std::string(e->kind == Kind::space ? "sm.space" : "sm.strip"));
        if (name == "AXChildren") {
            std::vector<AXElementRef> children;
            // A space has its strip as sole child, if it has one; a strip's list is empty.
            if (e->kind == Kind::space && strip)
                children.push_back(std::make_shared<SimElement>(Kind::strip, e->pid_, 0, e->index));
            return value(children);
        }
        // Identifier and children come before this test because they need no rectangle.
        if (!rect) return {AXError::noValue, std::nullopt};
        if (name == "AXPosition") return value(Point{rect->x, rect->y});
        if (name == "AXSize") return value(Size{rect->width, rect->height});
        return {AXError::attributeUnsupported, std::nullopt};
    }
    }
    return {AXError::failure, std::nullopt};
}

// Accepts one thing: switching AXManualAccessibility on for an application. False or a value that
// is not a bool is a failure, so nothing here switches it off again. The pid need not be in front;
// it is remembered for when focusedLocked looks at it.
AXError SimAccessibility::setAttribute(const AXElementRef& ref, const std::string& name, const AXValue& v) {
    int32_t pid = 0;
    {
        std::lock_guard lock(state_->mu);
        if (!state_->trustedLocked()) return AXError::notTrusted;
        auto* e = dynamic_cast<SimElement*>(ref.get());
        if (!e || e->kind != SimElement::Kind::application || name != "AXManualAccessibility")
            return AXError::attributeUnsupported;
        auto* on = std::get_if<bool>(&v);
        if (!on || !*on) return AXError::failure;
        pid = e->pid_;
        state_->manual.insert(pid);
    }
    // Traced after the lock is released, because a trace sink may write to sockets and block for a
    // while.
    state_->world.trace("manualAccessibility", {{"pid", pid}});
    return AXError::success;
}

// Uses the keys setFrontmost reads, plus manualAccessibility, which that method ignores. Unlike
// copyAttribute, it shows the stored value of a secure field.
Json SimAccessibility::frontmostJson() const {
    std::lock_guard lock(state_->mu);
    const auto& app = state_->app;
    Json out = {{"app", app ? simAppJson(*app) : Json()},
                {"acceptsPaste", state_->acceptsPaste},
                {"secureInput", state_->secureInput},
                {"manualAccessibility", app ? state_->manual.count(app->pid) > 0 : false}};
    if (state_->field) {
        const SimField& f = *state_->field;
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

// Returns an error text, or none on success. Parsing comes before the first change, so refused
// input leaves the desktop as it was. Left-out flags take their defaults: editable, readable and
// acceptsPaste are true, the others false.
std::optional<std::string> SimAccessibility::setFrontmost(const Json& v) {
    if (!v.is_object()) return "must be an object";
    std::string error;
    std::optional<SimApp> app;
    if (auto a = v.find("app"); a != v.end() && !a->is_null()) {
        app = parseSimApp(*a, &error);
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
        std::lock_guard lock(state_->mu);
        state_->acceptsPaste = jsonBool(v, "acceptsPaste").value_or(true);
        state_->secureInput = jsonBool(v, "secureInput").value_or(false);
        if (field) {
            // The same id names the same element again.
            auto& current = state_->field;
            // Reuse needs an id on the new field, the same id on the current one and the same
            // application pid. If "note" holds key 7 and is set again for that pid, it keeps 7 and
            // existing handles go on working; a field without an id takes a new key each time.
            if (field->id && current && current->id == field->id && state_->app && app && state_->app->pid == app->pid)
                field->key = current->key;
            else
                field->key = state_->nextFieldKey++;
        }
    }
    // The workspace is called with state_->mu released. Without an application there can be no
    // field either, as that was refused above, so both are cleared.
    if (app) {
        workspace_->bring(*app, std::move(field), false);
    } else {
        std::lock_guard lock(state_->mu);
        state_->app.reset();
        state_->field.reset();
    }
    return std::nullopt;
}

} // namespace zelto
