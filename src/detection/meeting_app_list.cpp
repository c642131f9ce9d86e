/*
 * Builds the list of applications shown with their settings, finds where an application is
 * installed and supplies its icon. rows() makes three groups, asks a locate function about the
 * identifiers and leaves out those not found, sorts each group by itself and joins them. The
 * overload that takes a registry passes installed() as that function, and icon() relies on the
 * same lookup. Nothing is kept between calls, so a new call asks the registry again.
 */
#include "detection/meeting_app_list.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "platform/app_registry.h"
#include "support/text.h"

namespace zelto {

namespace MeetingAppList {

namespace {

// Unicode default lower case (no locale), in composed form: names compare by
// these code points, which is byte order in UTF-8.
std::string lowered(const std::string& name) {
    // The root locale keeps "I" lowering to "i" whatever the user's language. Composing afterwards
    // makes an accented letter written as one code point equal to the same letter written as base
    // plus accent.
    std::string out;
    icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return nfc(out);
}

// `before` is a three-way comparison, negative when its first row goes first; zero leaves the
// decision to the lowered name. Rows equal in both keep their incoming order, which is identifier
// order because the callers walk sorted maps.
void sortByName(std::vector<MeetingAppRow>& rows, auto&& before) {
    std::vector<std::pair<std::string, MeetingAppRow>> keyed;
    // std::move is only a cast here. The row is moved inside emplace_back, after lowered() has
    // read its name, so the order in which the arguments are evaluated does not matter.
    for (auto& row : rows) keyed.emplace_back(lowered(row.name), std::move(row));
    std::stable_sort(keyed.begin(), keyed.end(), [&](auto& a, auto& b) {
        if (auto order = before(a.second, b.second); order != 0) return order < 0;
        return a.first < b.first;
    });
    rows.clear();
    for (auto& [key, row] : keyed) rows.push_back(std::move(row));
}

// A generic application icon: a grey rounded square.
std::vector<uint8_t> placeholderPixels() {
    constexpr int n = AppIcon::kPixels;
    constexpr double inset = 3, radius = 8;
    std::vector<uint8_t> rgba(n * n * 4, 0);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // The nearest point of the inner square between the corner centres, from 11 to 29 on
            // both axes. The shape is everything within `radius` of that square, which gives the
            // rounded corners.
            double cx = std::clamp(x + 0.5, inset + radius, n - inset - radius);
            double cy = std::clamp(y + 0.5, inset + radius, n - inset - radius);
            double distance = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // Coverage falls from 1 to 0 across one pixel at the edge: 1 at a distance of 7.5, 0.5
            // at 8 and 0 at 8.5.
            double coverage = std::clamp(radius + 0.5 - distance, 0.0, 1.0);
            auto alpha = static_cast<uint8_t>(std::lround(coverage * 255));
            // The grey is scaled by coverage because the pixels are premultiplied: full coverage
            // gives 160 with alpha 255, half gives 80 with alpha 128.
            auto grey = static_cast<uint8_t>(std::lround(coverage * 160));
            uint8_t* p = &rgba[(y * n + x) * 4];
            p[0] = p[1] = p[2] = grey;
            p[3] = alpha;
        }
    }
    return rgba;
}

} // namespace

std::optional<Installed> installed(const AppRegistry& registry, const std::string& bundleID) {
    auto path = registry.applicationPath(bundleID);
    // Installed under a name of its own on Linux: the application's own
    // names before those of another that shares its row (Chromium's, Chrome's).
    const auto& catalogued = MeetingAppCatalog::standard().entries;
    auto named = [&](const std::string& id) {
        auto it = catalogued.find(id);
        return it != catalogued.end() ? it->second.name : std::string();
    };
    // A single pass would follow the map's order and try "chromium" before "google-chrome", so a
    // request for Chrome could find Chromium although both are installed. Once `path` is set, the
    // remaining identities are skipped.
    for (bool own : {true, false})
        for (auto& [id, same] : MeetingAppSettings::linuxIdentities())
            if (!path && same == bundleID && (named(id) == named(bundleID)) == own) path = registry.applicationPath(id);
    if (!path) return std::nullopt;
    auto name = registry.displayName(*path);
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
    return Installed{name, *path};
}

std::vector<MeetingAppRow> rows(const MeetingAppSettings& settings, const MeetingAppCatalog& catalog,
                                const Locate& locate) {
    auto make = [&](const std::string& bundleID, MeetingApp::Kind kind,
                    MeetingAppRow::Group group) -> std::optional<MeetingAppRow> {
        MeetingAppRow row;
        row.bundleID = bundleID;
        row.kind = kind;
        row.group = group;
        row.setting = settings.setting(bundleID, catalog);
        // This row is made without asking `locate`, so it is listed on any system and has no path.
        if (bundleID == MeetingAppSettings::macOSDictation) {
            auto tool = MeetingAppSettings::dictationTools().find(bundleID);
            row.name = tool != MeetingAppSettings::dictationTools().end() ? tool->second : bundleID;
            return row;
        }
        auto found = locate(bundleID);
        if (!found) return std::nullopt;
        row.name = found->name;
        row.path = found->path;
        return row;
    };
    auto noOrder = [](const MeetingAppRow&, const MeetingAppRow&) { return 0; };

    std::vector<MeetingAppRow> meeting;
    for (auto& [bundleID, entry] : catalog.entries) {
        // The catalogue holds aliases and Linux identities as entries of their own, and each would
        // add another row for the same application. installed() already tries the Linux names
        // under the main identifier.
        if (MeetingAppSettings::key(bundleID) != bundleID) continue; // alias identifiers
        if (auto row = make(bundleID, entry.kind, MeetingAppRow::Group::meeting))
            meeting.push_back(std::move(*row));
    }
    sortByName(meeting, [](const MeetingAppRow& a, const MeetingAppRow& b) {
        return static_cast<int>(a.kind) - static_cast<int>(b.kind); // native first
    });

    std::vector<MeetingAppRow> other;
    for (auto& [bundleID, setting] : settings.chosen) {
        // Choices covered by the other two groups are skipped so that no application appears
        // twice. The kind of the rest is not known here and is given as native.
        if (catalog.contains(bundleID) || MeetingAppSettings::dictationTools().count(bundleID)) continue;
        if (auto row = make(bundleID, MeetingApp::Kind::native, MeetingAppRow::Group::other))
            other.push_back(std::move(*row));
    }
    sortByName(other, noOrder);

    std::vector<MeetingAppRow> dictation;
    for (auto& [bundleID, name] : MeetingAppSettings::dictationTools())
        if (auto row = make(bundleID, MeetingApp::Kind::native, MeetingAppRow::Group::dictation))
            dictation.push_back(std::move(*row));
    sortByName(dictation, [](const MeetingAppRow& a, const MeetingAppRow& b) {
        return static_cast<int>(!a.path) - static_cast<int>(!b.path); // rows with a path first
    });

    std::vector<MeetingAppRow> out = std::move(meeting);
    out.insert(out.end(), other.begin(), other.end());
    out.insert(out.end(), dictation.begin(), dictation.end());
    return out;
}

std::vector<MeetingAppRow> rows(const MeetingAppSettings& settings, const MeetingAppCatalog& catalog,
                                const AppRegistry& registry) {
    return rows(settings, catalog, [&](const std::string& bundleID) { return installed(registry, bundleID); });
}

// Folding first gives an alias the icon of its application: com.apple.avconferenced shows
// FaceTime's. If nothing is installed, the path and the icon file stay empty.
AppIcon icon(const AppRegistry& registry, const std::string& bundleID) {
    AppIcon icon;
    if (auto found = installed(registry, MeetingAppSettings::key(bundleID))) {
        icon.applicationPath = found->path;
        icon.iconFile = registry.iconFile(found->path);
    }
    // The pixels stand in for an icon that cannot be drawn.
    icon.rgba = placeholderPixels();
    return icon;
}

} // namespace MeetingAppList

} // namespace zelto
