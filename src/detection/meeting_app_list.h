// The application list the parent shows with a setting per application: the
// installed meeting applications, other applications with a stored choice,
// and the dictation tools.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "detection/meeting_app_catalog.h"
#include "detection/meeting_app_row.h"

namespace zelto {

class AppRegistry;

// An application icon: 20 × 20 points drawn at double density.
struct AppIcon {
    static constexpr int kPixels = 40;
    static constexpr double kPoints = 20;
    // Whose icon it is; absent for the generic application icon.
    std::optional<std::string> applicationPath;
    // The application's own icon file (PNG or SVG), which the views draw
    // in place of `rgba` when it reads.
    std::optional<std::string> iconFile;
    // kPixels × kPixels premultiplied RGBA, row by row.
    std::vector<uint8_t> rgba;
};

namespace MeetingAppList {

struct Installed {
    std::string name; // the display name without a trailing ".app"
    std::string path;
    bool operator==(const Installed&) const = default;
};
using Locate = std::function<std::optional<Installed>(const std::string& bundleID)>;

// Where the application with this bundle identifier is installed.
std::optional<Installed> installed(const AppRegistry& registry, const std::string& bundleID);
// The whole list in display order: meeting, other, dictation.
std::vector<MeetingAppRow> rows(const MeetingAppSettings& settings, const MeetingAppCatalog& catalog,
                                const Locate& locate);
std::vector<MeetingAppRow> rows(const MeetingAppSettings& settings, const MeetingAppCatalog& catalog,
                                const AppRegistry& registry);
// The application's icon (under its folded key), or the generic one.
AppIcon icon(const AppRegistry& registry, const std::string& bundleID);

} // namespace MeetingAppList

} // namespace zelto
