/*
 * Keeps a list of screens and a list of windows that the scenario can replace, and answers screen
 * queries from them. To find an application's call window it takes the process ids from the
 * world's `apps` section, then searches the window list for them. One mutex guards both lists. It
 * must not be held while the world is dumped, since the dump reads these same sections back.
 */
#include "platform/sim/sim_screens.h"

#include <memory>
#include <mutex>

#include "platform/platform.h"
#include "platform/screens.h"
#include "platform/geometry_json.h"
#include "platform/sim/sim_world.h"

namespace zelto {

namespace {

// A missing uuid is kept as empty and written as null; `number` is handed to displayID beside it.
// `visible` is the part of `frame` that is reported as usable.
struct SimScreen {
    std::optional<std::string> uuid;
    long long number = 0;
    Rect frame;
    Rect visible;
};

class SimScreens : public ScreenService {
public:
    explicit SimScreens(SimWorld& world) : world_(world) {
        // One screen exists until a scenario says otherwise. Its visible area is 25 units shorter
        // than its frame, 875 against 900, so code that mixes up the two gives different results.
        screens_.push_back({"6D2E3F1A-5B4C-4D3E-8F2A-1B0C9D8E7F6A", 1, {0, 0, 1440, 900},
                            {0, 0, 1440, 875}});
    }

    std::vector<ScreenInfo> screens() const override {
        std::lock_guard lock(mu_);
        std::vector<ScreenInfo> out;
        // List order has meaning: the first screen is the one flagged here, and the one whose
        // height callWindowFrame uses. Reordering the section changes both.
        for (size_t i = 0; i < screens_.size(); ++i)
            out.push_back({displayID(screens_[i].uuid, screens_[i].number), screens_[i].visible,
                           i == 0, screens_[i].frame});
        return out;
    }

    std::optional<Rect> callWindowFrame(const std::string& bundleID) const override {
        // Must come before the lock. It dumps the world, which calls screensJson and windowsJson,
        // and these take the same non-recursive mutex.
        std::set<int> pids = runningPIDs(bundleID);
        if (pids.empty()) return std::nullopt;
        std::lock_guard lock(mu_);
        // The search needs the first screen's height, so an empty screen list gives no frame even
        // if the application has windows.
        if (screens_.empty()) return std::nullopt;
        return largestOrdinaryWindow(windows_, pids, screens_.front().frame.height);
    }

    Json screensJson() const {
        std::lock_guard lock(mu_);
        Json out = Json::array();
        for (const auto& s : screens_)
            out.push_back({{"uuid", s.uuid ? Json(*s.uuid) : Json()},
                           {"number", s.number},
                           {"frame", rectJson(s.frame)},
                           {"visible", rectJson(s.visible)}});
        return out;
    }

    // Replaces the whole list; screens missing from the new value are gone. An empty array is
    // accepted and leaves no screens. Parsing fills `next` without the lock, so a bad entry
    // returns an error with the old list intact.
    std::optional<std::string> setScreens(const Json& value) {
        if (!value.is_array()) return "expected a list of screens";
        std::vector<SimScreen> next;
        for (const auto& item : value) {
            if (!item.is_object()) return "a screen must be an object";
            SimScreen s;
            auto uuid = item.find("uuid");
            if (uuid != item.end() && !uuid->is_null()) {
                if (!uuid->is_string()) return "uuid must be a string or null";
                s.uuid = uuid->get<std::string>();
            }
            // An absent number stays 0, but one that is present and not an integer is an error.
            if (item.contains("number")) {
                auto n = jsonInteger(item, "number");
                if (!n) return "number must be an integer";
                s.number = *n;
            }
            auto frame = item.contains("frame") ? parseRect(item["frame"]) : std::nullopt;
            if (!frame) return "frame must be {x, y, width, height}";
            s.frame = *frame;
            // The visible area defaults to the full frame: a 1440 by 900 frame without "visible"
            // is usable over all 900 units of height.
            s.visible = *frame;
            if (item.contains("visible")) {
                auto visible = parseRect(item["visible"]);
                if (!visible) return "visible must be {x, y, width, height}";
                s.visible = *visible;
            }
            next.push_back(s);
        }
        std::lock_guard lock(mu_);
        screens_ = std::move(next);
        return std::nullopt;
    }

    Json windowsJson() const {
        std::lock_guard lock(mu_);
        Json out = Json::array();
        for (const auto& w : windows_)
            out.push_back({{"pid", w.ownerPID},
                           {"layer", w.layer},
                           {"bounds", w.bounds ? rectJson(*w.bounds) : Json()}});
        return out;
    }

    // Works like setScreens: the new list replaces the old one only when all its entries are
    // accepted. Only pid is required; layer and bounds may be left out.
    std::optional<std::string> setWindows(const Json& value) {
        if (!value.is_array()) return "expected a list of windows";
        std::vector<WindowInfo> next;
        for (const auto& item : value) {
            if (!item.is_object()) return "a window must be an object";
            WindowInfo w;
            auto pid = jsonInteger(item, "pid");
            if (!pid) return "pid must be an integer";
            w.ownerPID = int(*pid);
            if (item.contains("layer")) {
                auto layer = jsonInteger(item, "layer");
                if (!layer) return "layer must be an integer";
                w.layer = int(*layer);
            }
            // Unreadable bounds are allowed: the lookup skips such windows.
            if (item.contains("bounds")) w.bounds = parseRect(item["bounds"]);
            next.push_back(w);
        }
        std::lock_guard lock(mu_);
        windows_ = std::move(next);
        return std::nullopt;
    }

private:
    // The running applications come from the world's `apps` section.
    std::set<int> runningPIDs(const std::string& bundleID) const {
        // A set, because several entries can share a bundle id: entries with pids 10 and 11 yield
        // both, and windows of either are considered. Entries without a readable id or pid are
        // skipped.
        std::set<int> pids;
        Json apps = world_.dump().value("apps", Json::array());
        if (!apps.is_array()) return pids;
        for (const auto& app : apps) {
            auto id = jsonString(app, "bundleId");
            auto pid = jsonInteger(app, "pid");
            if (id && pid && *id == bundleID) pids.insert(int(*pid));
        }
        return pids;
    }

    // A plain reference: the world holds this object through the section handlers, and the
    // platform may hold it longer, so callWindowFrame must not be called once the world is gone.
    SimWorld& world_;
    mutable std::mutex mu_;
    std::vector<SimScreen> screens_;
    std::vector<WindowInfo> windows_;
};

} // namespace

void installSimScreens(Platform& platform, SimWorld& world) {
    // Shared by the four handlers and the platform, so both sections and the service see the same
    // lists.
    auto screens = std::make_shared<SimScreens>(world);
    world.addSection(
        "screens", [screens] { return screens->screensJson(); },
        [screens](const Json& value) { return screens->setScreens(value); });
    world.addSection(
        "windows", [screens] { return screens->windowsJson(); },
        [screens](const Json& value) { return screens->setWindows(value); });
    platform.screens = screens;
}

} // namespace zelto
