/*
 * Lets a scenario or test drive the panels through the world: a "display" section for appearance,
 * and operations that press controls, move the mouse, focus, type, scroll and save images. The
 * operations check the request first, then call the panel windows directly. A result carries reply
 * fields and an optional error, and an empty result means success. Events from the windows travel
 * the other way, through a tracer that writes to the world.
 */
#include "platform/sim/sim_windows.h"

#include <cmath>
#include <filesystem>

#include "platform/platform.h"
#include "platform/sim/sim_world.h"

namespace zelto {

namespace {

// Gives no point unless both coordinates are finite numbers, so the callers need a single check.
std::optional<Point> pointIn(const Json& value) {
    auto x = jsonNumber(value, "x"), y = jsonNumber(value, "y");
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
    return Point{*x, *y};
}

} // namespace

void installSimWindows(SimWorld& world, const std::shared_ptr<PanelWindows>& windows) {
    // The handlers keep this raw pointer, so registering does not keep the windows alive. Whoever
    // passes them in must hold them for as long as the world's operations are used; the tracer in
    // turn needs the world to outlive its events.
    PanelWindows* panels = windows.get();
    windows->setTracer([&world](const std::string& event, Json fields) { world.trace(event, std::move(fields)); });
    world.addSection(
        "display",
        [panels] {
            auto d = panels->display();
            return Json{{"dark", d.dark}, {"reduceMotion", d.reduceMotion}};
        },
        [panels](const Json& v) -> std::optional<std::string> {
            if (!v.is_object()) return "must be an object";
            // Starts from the defaults, not from the current settings. Sending only "dark"
            // therefore puts reduceMotion back to its default.
            DisplaySettings d;
            for (auto [key, field] : {std::pair{"dark", &d.dark}, {"reduceMotion", &d.reduceMotion}}) {
                if (!v.contains(key)) continue;
                auto b = jsonBool(v, key);
                if (!b) return std::string(key) + " must be true or false";
                *field = *b;
            }
            // Applied once, after both keys have been checked, so an error leaves the display as
            // it was.
            panels->setDisplay(d);
            return std::nullopt;
        });

    // The request is ignored; the reply holds the panels' own description under "panels".
    world.addOperation("panels", [panels](const Json&) -> SimWorld::OpResult {
        return {{{"panels", panels->panelsJson()}}, std::nullopt};
    });

    world.addOperation("press", [panels](const Json& request) -> SimWorld::OpResult {
        auto kind = jsonString(request, "panel");
        auto control = jsonString(request, "control");
        if (!kind || !control) return {Json::object(), "press needs panel and control"};
        auto panel = panels->visiblePanel(*kind);
        if (!panel) return {Json::object(), "no visible panel: " + *kind};
        // A visible panel may have no content. That gets the same error as a control that is
        // missing or does not accept the press.
        auto content = panel->content();
        if (!content || !content->press(*control))
            return {Json::object(), "no enabled control " + *control + " in " + *kind};
        return {};
    });

    world.addOperation("mouse", [panels](const Json& request) -> SimWorld::OpResult {
        auto action = jsonString(request, "action");
        auto at = pointIn(request);
        // The position is required for all actions, "up" included.
        if (!action || !at) return {Json::object(), "mouse needs action, x and y"};
        // The outcome of these calls is not examined, so success means the event was delivered,
        // not that something was under the pointer.
        if (*action == "move")
            panels->pointerMove(*at);
        else if (*action == "down")
            panels->pointerDown(*at);
        else if (*action == "up")
            panels->pointerUp(*at);
        else if (*action == "click")
            panels->click(*at);
        else if (*action == "rightClick")
            panels->secondaryClick(*at);
        else if (*action == "drag") {
            // The start comes from x and y of the request itself, the end from its "to" object.
            // Without a valid end nothing is sent, not even the press.
            auto to = request.contains("to") ? pointIn(request["to"]) : std::nullopt;
            if (!to) return {Json::object(), "drag needs to {x, y}"};
            panels->drag(*at, *to);
        } else
            return {Json::object(), "unknown mouse action: " + *action};
        return {};
    });

    world.addOperation("focus", [panels](const Json& request) -> SimWorld::OpResult {
        auto kind = jsonString(request, "panel");
        auto field = jsonString(request, "field");
        if (!kind || !field) return {Json::object(), "focus needs panel and field"};
        auto panel = panels->visiblePanel(*kind);
        if (!panel) return {Json::object(), "no visible panel: " + *kind};
        auto content = panel->content();
        if (!content || !content->focusField(*field))
            return {Json::object(), "no text field " + *field + " in " + *kind};
        return {};
    });

    world.addOperation("type", [panels](const Json& request) -> SimWorld::OpResult {
        auto text = jsonString(request, "text");
        if (!text) return {Json::object(), "type needs text"};
        // Text goes to whichever field has the keyboard, so a "focus" or a click normally comes
        // first.
        if (!panels->typeText(*text)) return {Json::object(), "no text field has the keyboard"};
        return {};
    });

    world.addOperation("scroll", [panels](const Json& request) -> SimWorld::OpResult {
        auto at = pointIn(request);
        auto dy = jsonNumber(request, "dy");
        // dy is checked for being finite here, as pointIn covers only x and y.
        if (!at || !dy || !std::isfinite(*dy)) return {Json::object(), "scroll needs x, y and dy"};
        if (!panels->scrollAt(*at, *dy)) return {Json::object(), "nothing scrolls there"};
        return {};
    });

    // Writes a PNG for each visible panel that has content and replies with the file names, which
    // are relative to `dir`. With no such panel the list is empty and the operation still
    // succeeds.
    world.addOperation("render", [panels](const Json& request) -> SimWorld::OpResult {
        auto dir = jsonString(request, "dir");
        if (!dir || dir->empty()) return {Json::object(), "render needs dir"};
        double scale = 2;
        if (request.contains("scale")) {
            auto s = jsonNumber(request, "scale");
            // The isfinite test is needed as well as the range: NaN fails both comparisons and
            // would otherwise get through.
            if (!s || !std::isfinite(*s) || *s <= 0 || *s > 8) return {Json::object(), "scale must be a number in (0, 8]"};
            scale = *s;
        }
        // The error_code form reports failure without throwing. A directory that already exists is
        // not an error.
        std::error_code ec;
        std::filesystem::create_directories(*dir, ec);
        if (ec) return {Json::object(), "cannot create " + *dir + ": " + ec.message()};
        // Read once so that all the images of one render share the same appearance.
        bool dark = panels->darkAppearance();
        Json files = Json::array();
        std::map<std::string, int> seen;
        for (auto& p : panels->visiblePanels()) {
            auto content = p->content();
            if (!content) continue;
            // Counts panels per kind to keep names apart: two of kind "a" become a.png and
            // a-2.png. Panels without content were skipped above and use up no number.
            int n = ++seen[p->kind()];
            std::string name = p->kind();
            if (n > 1) name += '-' + std::to_string(n);
            name += ".png";
            auto path = (std::filesystem::path(*dir) / name).string();
            // The first failure ends the operation; images already written stay on disk and are
            // not listed in the reply.
            if (auto error = content->writePNG(path, scale, dark)) return {Json::object(), *error};
            files.push_back(name);
        }
        return {{{"files", files}}, std::nullopt};
    });
}

// Creates the windows and stores them in the platform, which keeps them alive for the raw pointer
// in the handlers even if the caller drops the returned pointer.
std::shared_ptr<PanelWindows> installSimWindows(Platform& platform, SimWorld& world, Executor& main,
                                                const Clock& clock) {
    auto windows = std::make_shared<PanelWindows>(main, clock);
    installSimWindows(world, windows);
    platform.windows = windows;
    return windows;
}

} // namespace zelto
