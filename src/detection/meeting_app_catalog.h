// The known meeting applications and the per-application choices, with the
// rules that give any bundle identifier its setting. Bundle identifiers are
// compared exactly; the only normalisation is the alias fold of key().
#pragma once

#include <map>
#include <set>
#include <string>

#include "detection/meeting_app.h"

namespace zelto {

struct MeetingAppCatalog {
    struct Entry {
        std::string name;
        MeetingApp::Kind kind = MeetingApp::Kind::native;
        bool operator==(const Entry&) const = default;
    };
    std::map<std::string, Entry> entries;

    // The built-in catalogue: eight meeting applications and nine browsers,
    // each also under its Linux identities.
    static const MeetingAppCatalog& standard();

    bool contains(const std::string& bundleID) const { return entries.count(bundleID) > 0; }
    // The catalogue's name and kind for a catalogued identifier (exact, not
    // folded), else the fallback name and `native`.
    MeetingApp app(const std::string& bundleID, const std::string& fallbackName) const;
    bool operator==(const MeetingAppCatalog&) const = default;
};

struct MeetingAppSettings {
    std::map<std::string, MeetingAppSetting> chosen;

    static const std::map<std::string, std::string>& aliases();
    // The catalogued applications as Linux names them -> their identifier here.
    static const std::map<std::string, std::string>& linuxIdentities();
    // Catalogued, but asked about by default.
    static const std::set<std::string>& personalCallApps();
    // Bundle identifier -> display name; never taken notes for by default.
    static const std::map<std::string, std::string>& dictationTools();
    static constexpr const char* macOSDictation = "com.apple.inputmethod.ironwood";

    // The settings key: the alias target or the application a Linux
    // identity names, else the identifier itself.
    static std::string key(const std::string& bundleID);
    static MeetingAppSetting defaultSetting(const std::string& bundleID,
                                            const MeetingAppCatalog& catalog);
    // The stored choice under the folded key, else the default.
    MeetingAppSetting setting(const std::string& bundleID, const MeetingAppCatalog& catalog) const;
    bool operator==(const MeetingAppSettings&) const = default;
};

} // namespace zelto
