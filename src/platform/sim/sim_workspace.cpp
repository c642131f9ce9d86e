/*
 * Answers workspace questions (which application is in front, which ones run, what the window
 * manager's preferences say) from a shared desktop state, and changes that state when an
 * application is activated or a section is set. The lock on that state guards it and the observer
 * list. A change of front application goes through `bring`, which updates the state under the lock
 * and only then tells the panels and the observers. The section setters parse a whole value first
 * and store it last, so a refused value leaves the state as it was.
 */
#include "platform/sim/sim_workspace.h"

#include "platform/geometry_json.h"
#include "platform/panel_windows.h"
#include "platform/platform.h"
#include "platform/sim/sim_world.h"
#include "runtime/runtime.h"

namespace zelto {

namespace {
constexpr const char* kWindowManagerBundle = "com.apple.WindowManager";
} // namespace

// What one registration holds. The workspace keeps only a weak pointer to it, so dropping the
// returned handle ends the notifications. `queue` is a plain pointer and must outlive the
// registration.
struct SimWorkspace::ActivationObserver {
    Executor* queue;
    std::function<void(const RunningApp&)> handler;
};

SimWorkspace::SimWorkspace(std::shared_ptr<SimDesktopState> state) : state_(std::move(state)) {}

std::optional<RunningApp> SimWorkspace::frontmostApplication() const {
    std::lock_guard lock(state_->mu);
    if (!state_->app) return std::nullopt;
    return state_->app->running();
}

// Applications known to the desktop state win over the registry, which is asked only after the
// lock is released. Without a registry, an unknown pid gives nothing.
std::optional<RunningApp> SimWorkspace::runningApplication(int32_t pid) const {
    {
        std::lock_guard lock(state_->mu);
        if (auto app = state_->knownAppLocked(pid)) return app->running();
    }
    auto& registry = state_->platform.appRegistry;
    return registry ? registry->runningApp(pid) : std::nullopt;
}

std::vector<RunningApp> SimWorkspace::runningApplications(const std::string& bundleID) const {
    std::lock_guard lock(state_->mu);
    std::vector<RunningApp> out;
    const SimStage& stage = state_->stage;
    // The window manager shows up as a process only while Stage Manager is on; otherwise the strip
    // reader finds no process whose tree it could measure.
    if (bundleID == kWindowManagerBundle && stage.enabled)
        out.push_back({stage.pid, bundleID, "WindowManager", ActivationPolicy::prohibited});
    for (const SimApp* a : {state_->app ? &*state_->app : nullptr, &state_->parent})
        if (a && a->bundleID == bundleID) out.push_back(a->running());
    return out;
}

// A pid that neither the state nor the registry knows counts as terminated, even one that never
// ran.
bool SimWorkspace::isTerminated(int32_t pid) const { return !runningApplication(pid); }

bool SimWorkspace::activate(int32_t pid) {
    auto app = runningApplication(pid);
    if (!app) return false;
    state_->world.trace("activate", {{"pid", pid}});
    // An application already in front keeps its focused field; another one comes forward with
    // none.
    bring(SimApp{app->pid, app->bundleID, app->localizedName}, std::nullopt, true);
    return true;
}

Workspace::Observer SimWorkspace::observeActivations(Executor& queue, std::function<void(const RunningApp&)> handler) {
    auto observer = std::make_shared<ActivationObserver>(ActivationObserver{&queue, std::move(handler)});
    std::lock_guard lock(state_->mu);
    observers_.push_back(observer);
    return observer;
}

int32_t SimWorkspace::parentPid() const {
    std::lock_guard lock(state_->mu);
    return state_->parent.pid;
}

void SimWorkspace::openURL(const std::string& url) { state_->world.trace("openURL", {{"url", url}}); }

std::optional<Json> SimWorkspace::preference(const std::string& domain, const std::string& key) const {
    std::lock_guard lock(state_->mu);
    if (domain == kWindowManagerBundle && key == "GloballyEnabled") return state_->stage.globallyEnabled;
    if (domain == "com.apple.dock" && key == "orientation") return state_->stage.dock;
    return std::nullopt;
}

void SimWorkspace::bring(SimApp app, std::optional<SimField> field, bool keepFieldOfSameApp) {
    std::vector<std::shared_ptr<ActivationObserver>> notify;
    RunningApp running = app.running();
    bool changed = false;
    {
        std::lock_guard lock(state_->mu);
        // The pid alone decides whether the front application changed. The same pid with another
        // name is stored below, but nobody is told.
        changed = !state_->app || state_->app->pid != app.pid;
        // With pid 7 in front, bringing 7 again with the flag set keeps its field. Without the
        // flag, or for pid 8, `field` takes over, and an absent one clears the focus.
        if (!(keepFieldOfSameApp && !changed)) state_->field = std::move(field);
        // Copied here because the next line moves from `app`.
        state_->seen[app.pid] = app;
        state_->app = std::move(app);
        if (changed)
            for (auto& w : observers_)
                if (auto o = w.lock()) notify.push_back(o);
    }
    // Another application in front has the keyboard; no panel keeps it.
    if (changed)
        if (auto windows = std::dynamic_pointer_cast<PanelWindows>(state_->platform.windows))
            windows->keyboardTakenElsewhere();
    for (auto& o : notify)
        o->queue->post([weak = std::weak_ptr<ActivationObserver>(o), running] {
            // Runs later, on the observer's own queue; if the handle was dropped in the meantime,
            // nothing is called.
            if (auto o = weak.lock()) o->handler(running);
        });
}

Json SimWorkspace::parentAppJson() const {
    std::lock_guard lock(state_->mu);
    return simAppJson(state_->parent);
}

std::optional<std::string> SimWorkspace::setParentApp(const Json& v) {
    std::string error;
    auto app = parseSimApp(v, &error);
    if (!app) return error;
    std::lock_guard lock(state_->mu);
    state_->parent = *app;
    return std::nullopt;
}

Json SimWorkspace::stageJson() const {
    std::lock_guard lock(state_->mu);
    const SimStage& stage = state_->stage;
    Json spaces = Json::array();
    for (auto& [d, s] : stage.spaces)
        spaces.push_back({{"display", d ? rectJson(*d) : Json()}, {"strip", s ? rectJson(*s) : Json()}});
    return Json{{"enabled", stage.enabled}, {"dock", stage.dock ? *stage.dock : Json()}, {"pid", stage.pid},
                {"spaces", spaces}};
}

// Replaces the whole stage: keys left out go back to the defaults of SimStage instead of keeping
// their former values.
std::optional<std::string> SimWorkspace::setStage(const Json& v) {
    if (!v.is_object()) return "must be an object";
    SimStage s;
    s.enabled = jsonBool(v, "enabled").value_or(false);
    // The preference has three cases: on gives 1, an `enabled` key that does not yield true gives
    // 0, and no key at all leaves the default.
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
            // A null strip means a space without one.
            if (sp.contains("strip") && !sp["strip"].is_null() && !strip) return "strip must be a rectangle or null";
            s.spaces.emplace_back(display, strip);
        }
    }
    std::lock_guard lock(state_->mu);
    state_->stage = std::move(s);
    return std::nullopt;
}

} // namespace zelto
