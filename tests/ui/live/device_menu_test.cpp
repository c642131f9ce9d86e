/*
 * Checks the two lists of rows that DeviceMenu builds on construction: microphones, led by an
 * automatic row, and the choice of meeting audio. Its arguments are the inputs, the stored
 * preference, the uid of the microphone in use, the uids the meeting uses and the meeting's app.
 * Each test varies some of these and reads the rows' titles, checks and notes. Titles come from
 * the replaceable word table, so the fixture clears it around each test.
 */
#include "ui/live/device_menu.h"

#include <gtest/gtest.h>

#include "ui/model/copy.h"

namespace zelto {
namespace {

using Transport = AudioDeviceInfo::Transport;
using Row = DeviceMenu::MicrophoneRow;
using Audio = DeviceMenu::AudioRow;

// Preferences, the device in use and the meeting's devices refer to these inputs by uid, the first
// field, while row titles show the second.
const InputDevice builtIn{"built-in", "MacBook Microphone", Transport::builtIn, true};
const InputDevice usb{"usb", "Desk Mic", Transport::usb, false};
const InputDevice headset{"bt", "AirPods", Transport::bluetooth, false};
const MeetingApp zoom{"us.zoom.xos", "Zoom", MeetingApp::Kind::native};

DevicePreferences prefer(std::optional<std::string> uid, MeetingAudio audio = MeetingAudio::all) {
    return {std::move(uid), audio};
}

class DeviceMenuTest : public ::testing::Test {
protected:
    void SetUp() override { Copy::use({}); }
    void TearDown() override { Copy::use({}); }
};

TEST_F(DeviceMenuTest, NothingToChooseFrom) {
    // The stored choice is app audio, but without an app there is no such row, so the check falls
    // back to all sound. The device in use isn't among the empty inputs, so Automatic names none.
    DeviceMenu menu({}, prefer(std::nullopt, MeetingAudio::app), "built-in", {}, std::nullopt);
    EXPECT_EQ(menu.microphones, (std::vector<Row>{{std::nullopt, "Automatic", true, std::nullopt}}));
    EXPECT_EQ(menu.audio, (std::vector<Audio>{{MeetingAudio::all, "All sound on this computer", true}}));
}

TEST_F(DeviceMenuTest, AutomaticRowAndChecks) {
    struct Case {
        const char* name;
        std::optional<std::string> preferred;
        std::optional<std::string> inUse;
        std::string automaticTitle;
        std::optional<std::string> checkedUID;  // none: Automatic
    } cases[] = {
        {"automatic names the device in use", std::nullopt, "usb", "Automatic (Desk Mic)", std::nullopt},
        {"no device in use", std::nullopt, std::nullopt, "Automatic", std::nullopt},
        {"device in use not among the inputs", std::nullopt, "gone", "Automatic", std::nullopt},
        {"a present preference", "usb", "built-in", "Automatic", "usb"},
        {"an unplugged preference counts as none", "unplugged", "built-in",
         "Automatic (MacBook Microphone)", std::nullopt},
    };
    for (const auto& c : cases) {
        // Automatic names the device in use only while it is the effective choice. With "usb"
        // preferred and present its title stays bare, whereas "unplugged" matches no input, so
        // Automatic is checked again and names the built-in microphone.
        DeviceMenu menu({builtIn, usb}, prefer(c.preferred), c.inUse, {}, zoom);
        // One automatic row plus one per input. ASSERT protects the fixed indexes used below.
        ASSERT_EQ(menu.microphones.size(), 3u) << c.name;
        EXPECT_EQ(menu.microphones[0].title, c.automaticTitle) << c.name;
        int checked = 0;
        for (const auto& row : menu.microphones)
            if (row.checked) {
                ++checked;
                EXPECT_EQ(row.uid, c.checkedUID) << c.name;
            }
        // The loop compares uids only on checked rows, so it would pass with none checked. The
        // count rules that out, as well as two checks at once.
        EXPECT_EQ(checked, 1) << c.name;
        EXPECT_EQ(menu.microphones[1].title, "MacBook Microphone");
        EXPECT_EQ(menu.microphones[2].uid, "usb");
    }
}

TEST_F(DeviceMenuTest, HeadsetNote) {
    struct Case {
        const char* name;
        InputDevice input;
        std::vector<std::string> meetingDevices;
        std::optional<std::string> inUse;
        bool noted;
    } cases[] = {
        {"headset the meeting does not use", headset, {"usb"}, "built-in", true},
        {"no microphone in use", headset, {}, std::nullopt, true},
        {"headset the meeting uses", headset, {"bt"}, "built-in", false},
        {"headset in use", headset, {}, "bt", false},
        {"built-in", builtIn, {}, "usb", false},
        {"usb", usb, {}, "built-in", false},
    };
    for (const auto& c : cases) {
        DeviceMenu menu({c.input}, prefer(std::nullopt), c.inUse, c.meetingDevices, zoom);
        // Row 1 is the single input, after Automatic. The note needs a Bluetooth input that is
        // neither in use nor among the meeting's devices.
        EXPECT_EQ(menu.microphones[1].note,
                  c.noted ? std::optional<std::string>("Lowers headset sound") : std::nullopt)
            << c.name;
    }
}

TEST_F(DeviceMenuTest, MeetingAudioRows) {
    DeviceMenu app({}, prefer(std::nullopt, MeetingAudio::app), std::nullopt, {}, zoom);
    EXPECT_EQ(app.audio, (std::vector<Audio>{{MeetingAudio::all, "All sound on this computer", false},
                                            {MeetingAudio::app, "Only Zoom", true}}));
    DeviceMenu all({}, prefer(std::nullopt, MeetingAudio::all), std::nullopt, {}, zoom);
    EXPECT_TRUE(all.audio[0].checked);
    EXPECT_FALSE(all.audio[1].checked);
}

TEST_F(DeviceMenuTest, LongApplicationNamesAreCut) {
    const std::string name24 = "Twenty-four characters!!";
    // Guards the literal itself: the boundary checks below mean nothing unless it is exactly 24
    // long.
    ASSERT_EQ(name24.size(), 24u);
    DeviceMenu whole({}, prefer(std::nullopt), std::nullopt, {}, MeetingApp{"a", name24, {}});
    EXPECT_EQ(whole.audio[1].title, "Only " + name24);
    DeviceMenu cut({}, prefer(std::nullopt), std::nullopt, {}, MeetingApp{"a", name24 + "5", {}});
    // One character over the limit drops two and adds an ellipsis: 23 + 1 = 24 characters again.
    // The escape is the ellipsis in UTF-8, three bytes for one character.
    EXPECT_EQ(cut.audio[1].title, "Only " + name24.substr(0, 23) + "\xE2\x80\xA6");
}

TEST_F(DeviceMenuTest, TitlesComeFromTheWordTable) {
    // The placeholders stand at the end of one text and the start of the other, so a name must be
    // filled in wherever the wording puts it.
    Copy::use({{"automatic-device", "Auto: {{device}}"}, {"only-app", "{{app}} only"}});
    DeviceMenu menu({usb}, prefer(std::nullopt), "usb", {}, zoom);
    EXPECT_EQ(menu.microphones[0].title, "Auto: Desk Mic");
    EXPECT_EQ(menu.audio[1].title, "Zoom only");
}

} // namespace
} // namespace zelto
