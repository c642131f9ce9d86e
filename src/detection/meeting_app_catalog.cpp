/*
 * Holds the built-in tables of application identifiers and answers from them which name, kind and
 * setting an identifier has. The catalogue is filled from two literal lists and then widened with
 * the Linux identities, which copy the entry of the application they map to. A setting is found by
 * folding the identifier through key(), looking for a stored choice under the folded key, and
 * otherwise working out a default from the same tables. The tables are function-local statics,
 * built on first use and constant from then on.
 */
#include "detection/meeting_app_catalog.h"

namespace zelto {

// The lambda fills a mutable catalogue during the first call, and later calls return that same
// constant object; the language runs the initialisation once even if several threads arrive
// together.
const MeetingAppCatalog& MeetingAppCatalog::standard() {
    static const MeetingAppCatalog catalog = [] {
        MeetingAppCatalog c;
        const std::pair<const char*, const char*> natives[] = {
            {"us.zoom.xos", "Zoom"},
            {"com.microsoft.teams2", "Teams"},
            {"com.microsoft.teams", "Teams"},
            {"com.tinyspeck.slackmacgap", "Slack"},
            {"com.apple.FaceTime", "FaceTime"},
            {"com.apple.avconferenced", "FaceTime"},
            {"Cisco-Systems.Spark", "Webex"},
            {"com.webex.meetingmanager", "Webex"},
        };
        const std::pair<const char*, const char*> browsers[] = {
            {"com.google.Chrome", "Chrome"},
            {"com.apple.Safari", "Safari"},
            {"com.microsoft.edgemac", "Edge"},
            {"company.thebrowser.Browser", "Arc"},
            {"company.thebrowser.dia", "Dia"},
            {"org.mozilla.firefox", "Firefox"},
            {"com.brave.Browser", "Brave"},
            {"com.operasoftware.Opera", "Opera"},
            {"com.vivaldi.Vivaldi", "Vivaldi"},
        };
        for (auto [id, name] : natives) c.entries[id] = {name, MeetingApp::Kind::native};
        for (auto [id, name] : browsers) c.entries[id] = {name, MeetingApp::Kind::browser};
        // Has to follow both loops, since at() throws when the target is not in the map yet.
        // "slack", for instance, receives a copy of the com.tinyspeck.slackmacgap entry.
        for (auto& [id, same] : MeetingAppSettings::linuxIdentities()) c.entries[id] = c.entries.at(same);
        // Shares Chrome's kind and setting, not its name.
        for (const char* id : {"chromium", "chromium-browser", "org.chromium.Chromium"}) c.entries[id].name = "Chromium";
        return c;
    }();
    return catalog;
}

// The result keeps the identifier that was asked about, even when its entry was copied from
// another: "chromium" gives {"chromium", "Chromium", browser}, not Chrome's identifier.
MeetingApp MeetingAppCatalog::app(const std::string& bundleID,
                                  const std::string& fallbackName) const {
    auto it = entries.find(bundleID);
    if (it == entries.end()) return {bundleID, fallbackName, MeetingApp::Kind::native};
    return {bundleID, it->second.name, it->second.kind};
}

// key() follows this table a single step, so a target must not be an alias itself.
const std::map<std::string, std::string>& MeetingAppSettings::aliases() {
    static const std::map<std::string, std::string> table = {
        {"com.apple.avconferenced", "com.apple.FaceTime"},
        {"com.apple.corespeechd", macOSDictation},
    };
    return table;
}

// Tested against folded keys, so an entry must be what key() returns; com.apple.avconferenced is
// covered through com.apple.FaceTime.
const std::set<std::string>& MeetingAppSettings::personalCallApps() {
    static const std::set<std::string> table = {"com.apple.FaceTime"};
    return table;
}

const std::map<std::string, std::string>& MeetingAppSettings::dictationTools() {
    static const std::map<std::string, std::string> table = {
        {"com.electron.wispr-flow", "Wispr Flow"},
        {"com.superduper.superwhisper", "Superwhisper"},
        {macOSDictation, "macOS Dictation"},
    };
    return table;
}

// A new row needs a target among the literals of standard(), which copies that target's entry. The
// rows also fold settings keys and help the application list find an installation.
const std::map<std::string, std::string>& MeetingAppSettings::linuxIdentities() {
    // Executable names, desktop-file ids, Flatpak and snap names. Flatpaks
    // named like the other system's identifier (org.mozilla.firefox) need none.
    static const std::map<std::string, std::string> table = {
        {"zoom", "us.zoom.xos"},
        {"Zoom", "us.zoom.xos"},
        {"ZoomLauncher", "us.zoom.xos"},
        {"zoom-client", "us.zoom.xos"},
        {"us.zoom.Zoom", "us.zoom.xos"},
        {"teams", "com.microsoft.teams"},
        {"teams-insiders", "com.microsoft.teams"},
        {"slack", "com.tinyspeck.slackmacgap"},
        {"com.slack.Slack", "com.tinyspeck.slackmacgap"},
        {"CiscoCollabHost", "Cisco-Systems.Spark"},
        {"webex", "Cisco-Systems.Spark"},
        {"chrome", "com.google.Chrome"},
        {"google-chrome", "com.google.Chrome"},
        {"google-chrome-stable", "com.google.Chrome"},
        // Chrome's open-source build: Debian's executable and desktop id,
        // the snap, Ubuntu's older name and the Flatpak.
        {"chromium", "com.google.Chrome"},
        {"chromium-browser", "com.google.Chrome"},
        {"org.chromium.Chromium", "com.google.Chrome"},
        {"msedge", "com.microsoft.edgemac"},
        {"microsoft-edge", "com.microsoft.edgemac"},
        {"microsoft-edge-stable", "com.microsoft.edgemac"},
        {"com.microsoft.Edge", "com.microsoft.edgemac"},
        {"firefox", "org.mozilla.firefox"},
        {"firefox-esr", "org.mozilla.firefox"},
        {"firefox-bin", "org.mozilla.firefox"},
        {"firefox_firefox", "org.mozilla.firefox"},
        {"brave", "com.brave.Browser"},
        {"brave-browser", "com.brave.Browser"},
        {"opera", "com.operasoftware.Opera"},
        {"com.opera.Opera", "com.operasoftware.Opera"},
        {"vivaldi", "com.vivaldi.Vivaldi"},
        {"vivaldi-bin", "com.vivaldi.Vivaldi"},
        {"vivaldi-stable", "com.vivaldi.Vivaldi"},
    };
    return table;
}

// Aliases are tried first and one hit ends the search. "chromium" becomes "com.google.Chrome", so
// both browsers share one stored choice.
std::string MeetingAppSettings::key(const std::string& bundleID) {
    if (auto it = aliases().find(bundleID); it != aliases().end()) return it->second;
    if (auto it = linuxIdentities().find(bundleID); it != linuxIdentities().end()) return it->second;
    return bundleID;
}

// The order of the tests matters: FaceTime is catalogued too, so asking the catalogue first would
// turn its `ask` into `always`.
MeetingAppSetting MeetingAppSettings::defaultSetting(const std::string& bundleID,
                                                     const MeetingAppCatalog& catalog) {
    auto k = key(bundleID);
    if (personalCallApps().count(k)) return MeetingAppSetting::ask;
    if (catalog.contains(k)) return MeetingAppSetting::always;
    if (dictationTools().count(k)) return MeetingAppSetting::never;
    return MeetingAppSetting::ask;
}

// A choice is found only if it was stored under the folded key: one stored under "zoom" would not
// be read, because asking for "zoom" searches for "us.zoom.xos".
MeetingAppSetting MeetingAppSettings::setting(const std::string& bundleID,
                                              const MeetingAppCatalog& catalog) const {
    auto k = key(bundleID);
    auto it = chosen.find(k);
    return it != chosen.end() ? it->second : defaultSetting(k, catalog);
}

} // namespace zelto
