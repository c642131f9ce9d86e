/*
 * Checks the catalogue of meeting apps together with the per-app settings that rest on it. An
 * identifier is folded by MeetingAppSettings::key, a stored choice is looked up under that key,
 * and the default applies when there is none. The catalogue itself does not fold: an app keeps the
 * identifier it was asked for, and only its setting is shared with its aliases. The JSON and
 * raw-value forms are covered last.
 */
#include <gtest/gtest.h>

#include "detection/meeting_app_catalog.h"

namespace zelto {
namespace {

const auto& standard = MeetingAppCatalog::standard();
using S = MeetingAppSetting;

TEST(MeetingAppCatalog, StandardHasSeventeenEntriesAndTheirLinuxIdentities) {
    // The Linux part is counted from the list itself, so a new Linux identity leaves this test
    // passing, while a new entry of the other sort has to be counted in the 17.
    EXPECT_EQ(standard.entries.size(), 17u + MeetingAppSettings::linuxIdentities().size());
    EXPECT_EQ(standard.entries.at("com.apple.avconferenced"),
              (MeetingAppCatalog::Entry{"FaceTime", MeetingApp::Kind::native}));
    EXPECT_EQ(standard.entries.at("company.thebrowser.dia"),
              (MeetingAppCatalog::Entry{"Dia", MeetingApp::Kind::browser}));
}

TEST(MeetingAppCatalog, AppTakesTheCatalogueNameOrTheFallback) {
    // The catalogue's name wins over the fallback, but the identifier stays the alias and is not
    // turned into com.apple.FaceTime.
    EXPECT_EQ(standard.app("com.apple.avconferenced", "avconferenced"),
              (MeetingApp{"com.apple.avconferenced", "FaceTime", MeetingApp::Kind::native}));
    EXPECT_EQ(standard.app("com.apple.Safari", "x"),
              (MeetingApp{"com.apple.Safari", "Safari", MeetingApp::Kind::browser}));
    // An identifier outside the catalogue takes the fallback name and counts as native.
    EXPECT_EQ(standard.app("com.example.Voip", "Voip Thing"),
              (MeetingApp{"com.example.Voip", "Voip Thing", MeetingApp::Kind::native}));
    // The name takes part in equality, so the same app reported under two names compares as
    // different.
    EXPECT_NE((MeetingApp{"us.zoom.xos", "Zoom"}), (MeetingApp{"us.zoom.xos", "zoom.us"}));
}

TEST(MeetingAppSettings, KeysFoldTheTwoAliasesOnly) {
    EXPECT_EQ(MeetingAppSettings::key("com.apple.avconferenced"), "com.apple.FaceTime");
    EXPECT_EQ(MeetingAppSettings::key("com.apple.corespeechd"), "com.apple.inputmethod.ironwood");
    EXPECT_EQ(MeetingAppSettings::key("com.apple.FaceTime"), "com.apple.FaceTime");
    EXPECT_EQ(MeetingAppSettings::key("us.zoom.xos"), "us.zoom.xos");
    // Aliases match by exact case, so this spelling comes back unchanged.
    EXPECT_EQ(MeetingAppSettings::key("com.apple.AVConferenced"), "com.apple.AVConferenced");
}

// A Linux identity is the same application: catalogued under its name and
// kind, sharing its setting, and never a row of its own.
TEST(MeetingAppCatalog, LinuxIdentitiesAreTheSameApplications) {
    struct Case {
        const char* linux;
        const char* same;
        const char* name;
        MeetingApp::Kind kind;
    } cases[] = {
        {"zoom", "us.zoom.xos", "Zoom", MeetingApp::Kind::native},
        {"us.zoom.Zoom", "us.zoom.xos", "Zoom", MeetingApp::Kind::native},
        {"com.slack.Slack", "com.tinyspeck.slackmacgap", "Slack", MeetingApp::Kind::native},
        {"google-chrome", "com.google.Chrome", "Chrome", MeetingApp::Kind::browser},
        {"chromium", "com.google.Chrome", "Chromium", MeetingApp::Kind::browser},
        {"chromium-browser", "com.google.Chrome", "Chromium", MeetingApp::Kind::browser},
        {"org.chromium.Chromium", "com.google.Chrome", "Chromium", MeetingApp::Kind::browser},
        {"firefox-esr", "org.mozilla.firefox", "Firefox", MeetingApp::Kind::browser},
        {"msedge", "com.microsoft.edgemac", "Edge", MeetingApp::Kind::browser},
    };
    for (auto& c : cases) {
        EXPECT_EQ(MeetingAppSettings::key(c.linux), c.same) << c.linux;
        // Folding must not leak into the app: "chromium" shares the key of com.google.Chrome, yet
        // keeps its own identifier and the name Chromium.
        EXPECT_EQ(standard.app(c.linux, "x"), (MeetingApp{c.linux, c.name, c.kind})) << c.linux;
        EXPECT_EQ(MeetingAppSettings::defaultSetting(c.linux, standard), S::always) << c.linux;
    }
    // From the outside in, the braces are the settings object, its map and one pair.
    MeetingAppSettings zoomNever{{{"us.zoom.xos", S::never}}};
    EXPECT_EQ(zoomNever.setting("zoom", standard), S::never);
    // One setting for Chrome and Chromium, whichever it was chosen for.
    MeetingAppSettings chromiumNever{{{MeetingAppSettings::key("chromium"), S::never}}};
    EXPECT_EQ(chromiumNever.setting("com.google.Chrome", standard), S::never);
    EXPECT_EQ(chromiumNever.setting("org.chromium.Chromium", standard), S::never);
    EXPECT_EQ(MeetingAppSettings::key("Zoom.us"), "Zoom.us") << "exact names only";
}

TEST(MeetingAppSettings, DefaultSettings) {
    // Being in the catalogue does not settle the default: FaceTime is listed and still asks, just
    // as an unknown app does. An alias gets the same default as the identifier it folds to.
    std::vector<std::pair<std::string, S>> cases = {
        {"us.zoom.xos", S::always},
        {"com.google.Chrome", S::always},
        {"com.apple.FaceTime", S::ask},
        {"com.apple.avconferenced", S::ask},
        {"com.electron.wispr-flow", S::never},
        {"com.apple.corespeechd", S::never},
        {"com.apple.inputmethod.ironwood", S::never},
        {"com.example.unknown", S::ask},
    };
    for (auto& [id, setting] : cases)
        EXPECT_EQ(MeetingAppSettings::defaultSetting(id, standard), setting) << id;
}

TEST(MeetingAppSettings, ChoicesApplyUnderTheFoldedKeyOnly) {
    MeetingAppSettings settings{{{"com.apple.FaceTime", S::always}}};
    EXPECT_EQ(settings.setting("com.apple.avconferenced", standard), S::always);
    // The lookup folds to com.apple.FaceTime first, so a choice stored under the alias is not
    // found and the default, ask, comes back. Code that stores choices must therefore use key().
    MeetingAppSettings aliasOnly{{{"com.apple.avconferenced", S::never}}};
    EXPECT_EQ(aliasOnly.setting("com.apple.avconferenced", standard), S::ask);
    MeetingAppSettings zoomNever{{{"us.zoom.xos", S::never}}};
    EXPECT_EQ(zoomNever.setting("us.zoom.xos", standard), S::never);
    EXPECT_EQ(zoomNever.setting("com.microsoft.teams2", standard), S::always);
}

TEST(MeetingApp, Json) {
    MeetingApp zoom{"us.zoom.xos", "Zoom", MeetingApp::Kind::native};
    EXPECT_EQ(toJson(zoom), (Json{{"bundleID", "us.zoom.xos"}, {"name", "Zoom"}, {"kind", "native"}}));
    // The dumped keys come out in alphabetical order, not in the order they were inserted, so the
    // text is the same however the object was built.
    EXPECT_EQ(dumpJson(toJson(zoom)), R"({"bundleID":"us.zoom.xos","kind":"native","name":"Zoom"})");
    EXPECT_EQ(meetingAppFromJson(toJson(zoom)), zoom);
    // An unknown kind, a missing name and an identifier of the wrong type each give an empty
    // result instead of a partly filled app.
    EXPECT_FALSE(meetingAppFromJson(Json{{"bundleID", "us.zoom.xos"}, {"name", "Zoom"}, {"kind", "web"}}));
    EXPECT_FALSE(meetingAppFromJson(Json{{"bundleID", "us.zoom.xos"}, {"kind", "native"}}));
    EXPECT_FALSE(meetingAppFromJson(Json{{"bundleID", 1}, {"name", "Zoom"}, {"kind", "native"}}));
    // Raw values are matched with their case, so a capital letter makes the reading fail.
    EXPECT_FALSE(fromRaw<MeetingAppSetting>("Always"));
    EXPECT_EQ(fromRaw<MeetingAppSetting>("never"), S::never);
}

} // namespace
} // namespace zelto
