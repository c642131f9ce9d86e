/*
 * Checks how the rows of the meeting app list are put together from the catalogue, the stored
 * choices and what is installed. Whether an app is installed is answered by a function the test
 * supplies, by a simulated registry, or by a Linux registry reading desktop files from a temporary
 * folder. Rows are expected in groups, meeting apps first, then others, then dictation, and apps
 * that share a folded key share one row. Icon lookup is covered at the end.
 */
#include <gtest/gtest.h>

#include <map>

#include "common/temp_dir.h"
#include "detection/meeting_app_list.h"
#include "platform/linux/linux_app_registry.h"
#include "platform/sim/sim_app_registry.h"
#include "platform/sim/sim_audio_hardware.h"
#include "support/files.h"

#include <unistd.h>

namespace zelto {
namespace {

using S = MeetingAppSetting;
using G = MeetingAppRow::Group;
using K = MeetingApp::Kind;
const auto& standard = MeetingAppCatalog::standard();

// Stands in for a registry: an identifier missing from the map is not installed, and the path is
// built from the name, so "Slack" gives /Applications/Slack.app. The lambda holds its own copy of
// the map, because it outlives the argument.
MeetingAppList::Locate on(std::map<std::string, std::string> names) {
    return [names](const std::string& id) -> std::optional<MeetingAppList::Installed> {
        auto it = names.find(id);
        if (it == names.end()) return std::nullopt;
        return MeetingAppList::Installed{it->second, "/Applications/" + it->second + ".app"};
    };
}

// This row is expected even when nothing is installed, which is why it has no path.
const MeetingAppRow macOSDictation{"com.apple.inputmethod.ironwood", "macOS Dictation", std::nullopt,
                                   K::native, G::dictation, S::never};

std::vector<std::string> ids(const std::vector<MeetingAppRow>& rows) {
    std::vector<std::string> out;
    for (auto& r : rows) out.push_back(r.bundleID);
    return out;
}

TEST(MeetingAppList, NothingInstalledLeavesMacOSDictation) {
    EXPECT_EQ(MeetingAppList::rows({}, standard, on({})), std::vector<MeetingAppRow>{macOSDictation});
}

TEST(MeetingAppList, MeetingRowsNativeFirstThenByLowercasedName) {
    // avconferenced is reported as installed too, but folds to FaceTime and must not add a second
    // row.
    auto rows = MeetingAppList::rows({}, standard,
                                     on({{"com.apple.Safari", "Safari"},
                                         {"us.zoom.xos", "zoom.us"},
                                         {"com.tinyspeck.slackmacgap", "Slack"},
                                         {"com.apple.FaceTime", "FaceTime"},
                                         {"com.apple.avconferenced", "avconferenced"}}));
    // Native apps come first, ordered as facetime, slack, zoom.us; Safari follows because it is a
    // browser, though by name alone it would stand before Slack.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"com.apple.FaceTime", "com.tinyspeck.slackmacgap",
                                                   "us.zoom.xos", "com.apple.Safari",
                                                   "com.apple.inputmethod.ironwood"}));
    EXPECT_EQ(rows[0], (MeetingAppRow{"com.apple.FaceTime", "FaceTime", "/Applications/FaceTime.app",
                                      K::native, G::meeting, S::ask}));
    EXPECT_EQ(rows[3].kind, K::browser);
    EXPECT_EQ(rows[3].setting, S::always);
}

TEST(MeetingAppList, OtherRowsComeFromStoredChoicesOfInstalledUncataloguedApps) {
    // Neither the FaceTime choices nor com.example.missing produce a row, since on() below does
    // not list them as installed. The last choice belongs to an app of the dictation group, where
    // the stored always must replace the default never.
    MeetingAppSettings settings{{{"com.apple.FaceTime", S::never},
                                 {"com.apple.avconferenced", S::always},
                                 {"com.example.beta", S::always},
                                 {"com.example.alpha", S::never},
                                 {"com.example.missing", S::always},
                                 {"com.electron.wispr-flow", S::always}}};
    auto rows = MeetingAppList::rows(settings, standard,
                                     on({{"com.example.beta", "beta"},
                                         {"com.example.alpha", "Alpha"},
                                         {"com.electron.wispr-flow", "Wispr Flow"}}));
    EXPECT_EQ(rows, (std::vector<MeetingAppRow>{
                        {"com.example.alpha", "Alpha", "/Applications/Alpha.app", K::native, G::other, S::never},
                        {"com.example.beta", "beta", "/Applications/beta.app", K::native, G::other, S::always},
                        {"com.electron.wispr-flow", "Wispr Flow", "/Applications/Wispr Flow.app", K::native,
                         G::dictation, S::always},
                        macOSDictation}));
}

TEST(MeetingAppList, LowercasedNamesCompareByCodePointNotNumerically) {
    MeetingAppSettings settings{{{"a", S::ask}, {"b", S::ask}, {"c", S::ask}, {"d", S::ask}}};
    auto rows = MeetingAppList::rows(settings, standard,
                                     on({{"a", "zeta"}, {"b", "Sigma"}, {"c", "App 9"}, {"d", "app 10"}}));
    std::vector<std::string> names;
    // Leaves out the dictation row, which is present here as well.
    for (auto& r : rows)
        if (r.group == G::other) names.push_back(r.name);
    // "app 10" precedes "App 9" because the character 1 sorts before 9, unlike the microphone
    // names, which sort by number. Without lowercasing, "Sigma" would come before "app 10".
    EXPECT_EQ(names, (std::vector<std::string>{"app 10", "App 9", "Sigma", "zeta"}));
}

TEST(MeetingAppList, InstalledNamesLoseALowerCaseAppEnding) {
    auto hw = std::make_shared<SimAudioHardware>();
    SimAppRegistry registry(hw);
    // One name ends in ".app", one in ".APP", and one is missing. Only the lower-case ending is
    // removed, and only once, so "zoom.us.app" becomes "zoom.us". For the missing name, the last
    // part of the path is used, giving "Plain".
    registry.setInstalled({{"us.zoom.xos", "zoom.us.app", "/Applications/zoom.us.app"},
                           {"com.example.shout", "Shout.APP", "/Applications/Shout.APP"},
                           {"com.example.plain", std::nullopt, "/Applications/Plain.app"}});
    EXPECT_EQ(MeetingAppList::installed(registry, "us.zoom.xos"),
              (MeetingAppList::Installed{"zoom.us", "/Applications/zoom.us.app"}));
    EXPECT_EQ(MeetingAppList::installed(registry, "com.example.shout")->name, "Shout.APP");
    EXPECT_EQ(MeetingAppList::installed(registry, "com.example.plain")->name, "Plain");
    EXPECT_FALSE(MeetingAppList::installed(registry, "com.apple.Safari"));
    // The installed name replaces the catalogue's "Zoom" in the row.
    EXPECT_EQ(MeetingAppList::rows({}, standard, registry).front().name, "zoom.us");
}

// On Linux a catalogued application is installed under a name of its own.
TEST(MeetingAppList, LinuxDesktopFilesGiveTheCataloguedRows) {
    namespace fs = std::filesystem;
    test::TempDir folder;
    const fs::path root = folder.path();
    fs::create_directories(root / "applications");
    writeFileAtomically(root / "applications/Zoom.desktop",
                        "[Desktop Entry]\nType=Application\nName=Zoom Workplace\nExec=/opt/zoom/ZoomLauncher\n");
    writeFileAtomically(root / "applications/org.mozilla.firefox.desktop",
                        "[Desktop Entry]\nType=Application\nName=Firefox\nExec=firefox %u\n");
    // The proc folder is never created, so these rows can rest only on the desktop files.
    LinuxAppRegistry registry(root / "proc", {root});
    auto rows = MeetingAppList::rows({}, standard, registry);
    // Guards the indexing of rows[0] and rows[1] below.
    ASSERT_GE(rows.size(), 2u);
    // The row carries the shared identifier rather than a Linux one, while its name and path come
    // from the desktop file.
    EXPECT_EQ(rows[0].bundleID, "us.zoom.xos");
    EXPECT_EQ(rows[0].name, "Zoom Workplace");
    EXPECT_EQ(rows[0].path, (root / "applications/Zoom.desktop").string());
    EXPECT_EQ(rows[1].bundleID, "org.mozilla.firefox");
    EXPECT_EQ(ids(rows).size(), 3u) << "the two, and the dictation row; no row per Linux name";

    // Chromium shares Chrome's row, which is Chrome's own where both are installed.
    writeFileAtomically(root / "applications/chromium.desktop",
                        "[Desktop Entry]\nType=Application\nName=Chromium Web Browser\nExec=/usr/bin/chromium %U\n");
    // A new registry is made after each added file, so the test does not depend on whether an
    // existing one would notice the change.
    LinuxAppRegistry withChromium(root / "proc", {root});
    // Asking for Chrome finds Chromium as long as it is the only one installed. Once
    // google-chrome.desktop exists, the same question must give Chrome itself.
    EXPECT_EQ(MeetingAppList::installed(withChromium, "com.google.Chrome")->name, "Chromium Web Browser");
    writeFileAtomically(root / "applications/google-chrome.desktop",
                        "[Desktop Entry]\nType=Application\nName=Google Chrome\nExec=/usr/bin/google-chrome-stable %U\n");
    LinuxAppRegistry withBoth(root / "proc", {root});
    EXPECT_EQ(MeetingAppList::installed(withBoth, "com.google.Chrome")->name, "Google Chrome");
}

TEST(MeetingAppList, IconsAreTwentyPointsAtDoubleDensity) {
    auto hw = std::make_shared<SimAudioHardware>();
    SimAppRegistry registry(hw);
    registry.setInstalled({{"com.apple.FaceTime", "FaceTime", "/Applications/FaceTime.app"}});
    // Only com.apple.FaceTime is installed, so finding a path for the alias shows that the
    // identifier is folded first.
    auto facetime = MeetingAppList::icon(registry, "com.apple.avconferenced");
    EXPECT_EQ(facetime.applicationPath, "/Applications/FaceTime.app");
    auto generic = MeetingAppList::icon(registry, "com.example.nowhere");
    EXPECT_EQ(generic.applicationPath, std::nullopt);
    // Four bytes per pixel, in rows from the first pixel on. The size is asserted before single
    // bytes are read.
    ASSERT_EQ(generic.rgba.size(), size_t(AppIcon::kPixels * AppIcon::kPixels * 4));
    EXPECT_EQ(generic.rgba[3], 0) << "corners are transparent";
    // Alpha is the fourth byte of a pixel, so this is the alpha at row 20, column 20. With 40
    // pixels a side that is (20 * 40 + 20) * 4 + 3 = 3283, near the middle, where the icon must be
    // opaque.
    EXPECT_EQ(generic.rgba[(20 * AppIcon::kPixels + 20) * 4 + 3], 255);
}

} // namespace
} // namespace zelto
