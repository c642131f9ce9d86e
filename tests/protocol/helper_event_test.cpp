/*
 * Pins the exact JSON text that helper events render to, one line per event. One table of events
 * and expected lines feeds two tests: the first compares each rendering character by character and
 * checks that every alternative of the event variant has a row, the second checks the general form
 * of a line by parsing it and dumping it again. Three smaller tests cover the rounding of the
 * dictation level, the cutting of dates to whole seconds and the escaping of text. The table is
 * built anew on each call, so the tests share no state and can run in any order.
 */
#include "protocol/helper_event.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "protocol/helper_command.h"

namespace zelto {
namespace {

using E = HelperEvent;

// 2025-03-04T09:05:07Z
constexpr double kMarch4 = 1741079107;

// A table row: the event, given as one alternative such as E::Ring, and the complete line it must
// render to.
struct EventCase {
    HelperEvent event;
    std::string line;
};

// Uses EXPECT rather than ASSERT so that one wrong line does not hide the rows after it. The trace
// shows the expected line, which tells the rows apart in a failure.
void expectLines(const std::vector<EventCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.event.line(), c.line);
    }
}

E::Meeting meeting() {
    E::Meeting m;
    m.meetingID = "m1";
    m.status = MeetingManifest::Status::complete;
    // The fraction has to be cut off, not rounded. Rounding to the nearest second would give
    // 09:05:08 instead of the 09:05:07 in the expected lines.
    m.startedAt = kMarch4 + 0.999;
    return m;
}

// Gives each alternative at least one row, and more where an optional or a list changes the
// output. RendersEveryEvent counts the alternatives seen here, so a new one in the variant fails
// that test until it gets a row.
std::vector<EventCase> everyEvent() {
    // appName, audio and events stay unset, so the expected line shows that a meeting keeps these
    // keys and writes null, null and [].
    E::Meeting bare = meeting();
    bare.status = MeetingManifest::Status::discarded;

    E::Meeting full = meeting();
    full.appName = "Zoom";
    full.audio = E::Meeting::Audio{"/data/Meetings/m1/meeting.mp4", 62.5};
    // The whole number 12 must come out as 12.0, because the offset is a floating value. The
    // second entry has no detail and must render it as null rather than drop the key.
    full.events = {{12, MeetingManifest::Event::Kind::healthChanged, "no_frames:system"},
                   {30.25, MeetingManifest::Event::Kind::paused, std::nullopt}};

    MeetingAppRow row;
    row.bundleID = "us.zoom.xos";
    row.name = "Zoom";
    row.kind = MeetingApp::Kind::native;
    row.group = MeetingAppRow::Group::meeting;
    row.setting = MeetingAppSetting::always;
    // Starts as a copy of row, which leaves path unset. The apps line therefore shows both forms
    // of that key: null for row and a string for browser.
    MeetingAppRow browser = row;
    browser.bundleID = "com.google.Chrome";
    browser.name = "Chrome";
    browser.path = "/Applications/Google Chrome.app";
    browser.kind = MeetingApp::Kind::browser;
    browser.group = MeetingAppRow::Group::other;
    browser.setting = MeetingAppSetting::ask;

    // secure and secureInput are not set here, so the focus line also pins that both default to
    // false.
    FocusReport noApp;
    noApp.editable = true;
    noApp.role = "AXTextArea";
    FocusReport withApp = noApp;
    withApp.app = FocusReport::App{"com.tinyspeck.slackmacgap", "Slack"};
    withApp.secure = true;

    // Expected keys stand in alphabetical order, so "type" is not first. An absent optional goes
    // one of two ways, and the rows fix which: active, appName, audio, microphone and strip are
    // written as null, while reason, tab, files, error and firstFrameMs are left out. Enum texts
    // are pinned as spelled here, and their style differs between enums: no_space and
    // focus_changed have underscores, builtIn and notDetermined do not. A change to an expected
    // line is a change to what readers of these lines receive.
    return {
        {E::Ring{RingEvent::Status{"g/1", "ready", std::nullopt}},
         R"({"generation":"g/1","state":"ready","type":"ringStatus"})"},
        {E::Status{}, R"({"active":null,"type":"status"})"},
        {E::Status{E::ActiveMeeting{"m1", "Zoom", kMarch4 + 0.6, true}},
         R"({"active":{"appName":"Zoom","meetingId":"m1","paused":true,"startedAt":"2025-03-04T09:05:07Z"},"type":"status"})"},
        {bare,
         R"({"appName":null,"audio":null,"events":[],"meetingId":"m1","startedAt":"2025-03-04T09:05:07Z","status":"discarded","type":"meeting"})"},
        {full,
         R"({"appName":"Zoom","audio":{"durationSeconds":62.5,"file":"/data/Meetings/m1/meeting.mp4"},"events":[{"atSeconds":12.0,"detail":"no_frames:system","kind":"healthChanged"},{"atSeconds":30.25,"detail":null,"kind":"paused"}],"meetingId":"m1","startedAt":"2025-03-04T09:05:07Z","status":"complete","type":"meeting"})"},
        {E::MeetingDeferred{"m1", MeetingHandoff::Deferral::noSpace},
         R"({"meetingId":"m1","reason":"no_space","type":"meetingDeferred"})"},
        {E::DiscardFailed{"Couldn't discard this meeting."},
         R"({"message":"Couldn't discard this meeting.","type":"discardFailed"})"},
        {E::OpenZelto{}, R"({"type":"openZelto"})"},
        {E::OpenZelto{PanelTab::notes}, R"({"tab":"notes","type":"openZelto"})"},
        {E::Ask{"m1", "r1", "Who?", {}},
         R"({"meetingId":"m1","question":"Who?","requestId":"r1","type":"ask"})"},
        {E::Ask{"m1", "r1", "Who?", {"/tmp/ZeltoPaste/a b.png", "/Users/ann/notes.txt"}},
         R"({"files":[{"kind":"path","path":"/tmp/ZeltoPaste/a b.png"},{"kind":"path","path":"/Users/ann/notes.txt"}],"meetingId":"m1","question":"Who?","requestId":"r1","type":"ask"})"},
        {E::AskAddToNotes{"m1", "r1"},
         R"({"meetingId":"m1","requestId":"r1","type":"askAddToNotes"})"},
        {E::AskOpen{"m1"}, R"({"meetingId":"m1","type":"askOpen"})"},
        {E::AddToNotes{"m1", "l9"}, R"({"lineId":"l9","meetingId":"m1","type":"addToNotes"})"},
        {E::NotesEdit{"m1", -2, "- a\n- b"},
         R"({"baseRev":-2,"meetingId":"m1","text":"- a\n- b","type":"notesEdit"})"},
        {E::Devices{DevicePreferences::automatic},
         R"({"meetingAudio":"all","microphone":null,"type":"devices"})"},
        {E::Devices{{"", MeetingAudio::app}},
         R"({"meetingAudio":"app","microphone":"","type":"devices"})"},
        {E::UseAfterMeeting{"m1", true},
         R"({"always":true,"meetingId":"m1","type":"useAfterMeeting"})"},
        {E::UseLiveText{"m1"}, R"({"meetingId":"m1","type":"useLiveText"})"},
        {E::DismissLanguageHint{"m1"}, R"({"meetingId":"m1","type":"dismissLanguageHint"})"},
        {E::Inputs{}, R"({"inputs":[],"type":"inputs"})"},
        {E::Inputs{{{"BuiltInMicrophoneDevice", "Built-in Microphone",
                     AudioDeviceInfo::Transport::builtIn, true},
                    {"VB-1", "Loopback", AudioDeviceInfo::Transport::virtual_, false}}},
         R"({"inputs":[{"isDefault":true,"name":"Built-in Microphone","transport":"builtIn","uid":"BuiltInMicrophoneDevice"},{"isDefault":false,"name":"Loopback","transport":"virtual","uid":"VB-1"}],"type":"inputs"})"},
        {E::PermissionNeeded{}, R"({"appName":null,"bundleId":null,"type":"permissionNeeded"})"},
        {E::PermissionNeeded{"us.zoom.xos", "Zoom"},
         R"({"appName":"Zoom","bundleId":"us.zoom.xos","type":"permissionNeeded"})"},
        {E::HeldCallEnded{"us.zoom.xos"}, R"({"bundleId":"us.zoom.xos","type":"heldCallEnded"})"},
        {E::AppSetting{"us.zoom.xos", MeetingAppSetting::never},
         R"({"bundleId":"us.zoom.xos","setting":"never","type":"appSetting"})"},
        {E::Apps{}, R"({"apps":[],"type":"apps"})"},
        {E::Apps{{row, browser}},
         R"({"apps":[{"bundleId":"us.zoom.xos","group":"meeting","kind":"native","name":"Zoom","path":null,"setting":"always"},{"bundleId":"com.google.Chrome","group":"other","kind":"browser","name":"Chrome","path":"/Applications/Google Chrome.app","setting":"ask"}],"type":"apps"})"},
        {E::Error{"dictation keys unavailable: the key tap could not be created"},
         R"({"message":"dictation keys unavailable: the key tap could not be created","type":"error"})"},
        {E::Pcm{"m1", LiveSource::system, 1234.5, {0, 1, 2, 3, 255, 254}},
         R"({"data":"AAECA//+","meetingId":"m1","source":"system","t":1234.5,"type":"pcm"})"},
        {E::ReturnGuard{"q1", "armed"}, R"({"requestId":"q1","state":"armed","type":"returnGuard"})"},
        {E::DictationKey{DictationKeyAction::holdDown, 1741079107123},
         R"({"action":"holdDown","t":1741079107123,"type":"dictationKey"})"},
        {E::DictationAudio{"d1", 3, {0xfb, 0xff, 0xbf}, 0.12345},
         R"({"data":"+/+/","id":"d1","level":0.123,"seq":3,"type":"dictationAudio"})"},
        {E::DictationCapture{"d1", DictationCaptureState::started, std::nullopt, std::nullopt},
         R"({"id":"d1","state":"started","type":"dictationCapture"})"},
        {E::DictationCapture{"d1", DictationCaptureState::failed, 180,
                             DictationCaptureError::permissionDenied},
         R"({"error":"permission_denied","firstFrameMs":180,"id":"d1","state":"failed","type":"dictationCapture"})"},
        {E::Focus{"q1", noApp},
         R"({"app":null,"editable":true,"requestId":"q1","secure":false,"secureInput":false,"type":"focus"})"},
        {E::Focus{"q1", withApp},
         R"({"app":{"bundleId":"com.tinyspeck.slackmacgap","name":"Slack"},"editable":true,"requestId":"q1","secure":true,"secureInput":false,"type":"focus"})"},
        {E::PasteResult{"q1", true, std::nullopt, true},
         R"({"ok":true,"requestId":"q1","restored":true,"type":"pasteResult"})"},
        {E::PasteResult{"q1", false, PasteFailure::focusChanged, false},
         R"({"ok":false,"reason":"focus_changed","requestId":"q1","restored":false,"type":"pasteResult"})"},
        {E::Permissions{{PermissionState::granted, PermissionState::denied,
                         PermissionState::notDetermined}},
         R"({"accessibility":"denied","inputMonitoring":"notDetermined","microphone":"granted","type":"permissions"})"},
        {E::StageManager{}, R"({"strip":null,"type":"stageManager"})"},
        {E::StageManager{StageManagerStrip::Edge::left}, R"({"strip":"left","type":"stageManager"})"},
        {E::Ready{},
         R"({"capabilities":["ringDictationV1","ringGesturesV2","ringGestureSettingsV1","dictationAutoSendV1"],"protocol":4,"type":"ready"})"},
        {E::EndingClosed{}, R"({"type":"endingClosed"})"},
        {E::OpenSettings{}, R"({"type":"openSettings"})"},
    };
}

TEST(HelperEventTest, RendersEveryEvent) {
    auto cases = everyEvent();
    expectLines(cases);

    // Collects the variant index of each row. A set counts an alternative once however many rows
    // it has, so the two Status rows add a single index.
    std::set<size_t> covered;
    for (const auto& c : cases) covered.insert(c.event.value.index());
    // Fails when an alternative has no row: the set then holds fewer indexes than the variant has
    // alternatives.
    EXPECT_EQ(covered.size(), std::variant_size_v<E::Value>);
}

// Checks rules that hold whatever the event is, where the test above compares fixed text.
TEST(HelperEventTest, LinesAreCompactSortedJsonThatReadsBack) {
    for (const auto& c : everyEvent()) {
        const std::string line = c.event.line();
        SCOPED_TRACE(line);
        // The notes row carries a real line break in its text. Written raw, it would split one
        // message into two for a reader that goes line by line.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // JSON allows a slash to be escaped but does not ask for it, and these lines leave it
        // bare. The bytes 0xfb 0xff 0xbf split into the six-bit values 62, 63, 62, 63 and must
        // appear as +/+/ in base64.
        EXPECT_EQ(line.find("\\/"), std::string::npos);
        auto parsed = parseJson(line);
        // Must be an ASSERT, because the checks below dereference the parsed value.
        ASSERT_TRUE(parsed && parsed->is_object());
        EXPECT_TRUE(parsed->contains("type"));
        // Re-serialising the parsed line (sorted, compact) gives the same text.
        EXPECT_EQ(dumpJson(*parsed), line);
    }
}

// The level is kept to three decimals. 0.12345 is 123.45 thousandths and becomes 0.123, 0.0005 is
// half a thousandth and goes up to 0.001, 0.0004 falls to 0, and 0.9995 reaches 1.0.
TEST(HelperEventTest, RoundsTheDictationLevelHalfAwayFromZero) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.12345, "0.123"}, {0.0005, "0.001"}, {0.0004, "0.0"}, {0.9995, "1.0"},
        {1, "1.0"},         {0, "0.0"},        {0.5, "0.5"},    {0.1236, "0.124"},
    };
    for (const auto& [level, text] : cases) {
        SCOPED_TRACE(level);
        auto line = HelperEvent(E::DictationAudio{"d", 0, {}, level}).line();
        auto parsed = parseJson(line);
        ASSERT_TRUE(parsed);
        // Compares numbers, not text, so 1 and 1.0 would count as equal here. The spelling of a
        // level is pinned by the dictationAudio row of the table.
        EXPECT_EQ((*parsed)["level"].get<double>(), std::stod(text));
    }
}

TEST(HelperEventTest, DatesAreUtcWholeSeconds) {
    // Covers the epoch itself, a date with and without a fraction, and a leap day. 2000 has a 29
    // February although it is a century year, because it divides by 400.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "1970-01-01T00:00:00Z"},
        {kMarch4, "2025-03-04T09:05:07Z"},
        {kMarch4 + 0.999, "2025-03-04T09:05:07Z"},
        {951782400, "2000-02-29T00:00:00Z"},
    };
    for (const auto& [seconds, text] : cases) {
        // A status with an active meeting is used only as a carrier for the date, which comes out
        // under active.startedAt.
        E::Status status{E::ActiveMeeting{"m", "A", seconds, false}};
        auto parsed = parseJson(HelperEvent(status).line());
        ASSERT_TRUE(parsed);
        EXPECT_EQ((*parsed)["active"]["startedAt"], text);
    }
}

// Quotes, backslashes and control characters must be escaped, while slashes, accents, Chinese
// characters and emoji pass through as plain UTF-8.
TEST(HelperEventTest, TextIsEscapedOnlyAsJsonRequires) {
    expectLines({
        {E::Error{"a/b \"q\" \\ \t\n\x01 é 会議 🎙"},
         "{\"message\":\"a/b \\\"q\\\" \\\\ \\t\\n\\u0001 é 会議 🎙\",\"type\":\"error\"}"},
        // Bytes that are not UTF-8 are replaced rather than breaking the line.
        {E::Error{"bad \xff byte"}, "{\"message\":\"bad \xEF\xBF\xBD byte\",\"type\":\"error\"}"},
    });
}

} // namespace
} // namespace zelto
