/*
 * Checks how a microphone is chosen from the user's pick, the meeting application's inputs, the
 * default input and the available devices, and how the choice survives JSON. A usable pick comes
 * first, then the application's available inputs, then the default. A start without an application
 * refuses Bluetooth. The result is confirmed only when the chosen device is the application's
 * single available input.
 */
#include <gtest/gtest.h>

#include "detection/microphone_selector.h"

namespace zelto {
namespace {

using T = AudioDeviceInfo::Transport;
const AudioDeviceInfo builtIn{"builtin", T::builtIn, true};
const AudioDeviceInfo usb{"usb", T::usb, true};
const AudioDeviceInfo airpods{"airpods", T::bluetooth, true};
// Has the same transport as the built-in microphone, so only the false input flag rules it out.
const AudioDeviceInfo speakers{"speakers", T::builtIn, false};

struct Case {
    const char* name;
    // Tells a manual start from an application whose inputs are unknown; the meeting list is empty
    // in both cases, but only the latter may take a Bluetooth default.
    bool hasMeetingApp;
    std::vector<std::string> meeting;
    std::optional<std::string> picked;
    std::optional<std::string> defaultInput;
    std::vector<AudioDeviceInfo> available;
    // Empty when no device may be used, which is a valid outcome and not an error.
    std::optional<MicrophoneSelection> expected;
};

TEST(MicrophoneSelector, Rules) {
    // The output-only device comes first, so simply taking the first entry would fail.
    std::vector<AudioDeviceInfo> all = {speakers, builtIn, usb, airpods};
    std::vector<Case> cases = {
        {"pick of an output-only device is ignored", true, {}, "speakers", "usb", all,
         MicrophoneSelection{"usb", T::usb, false}},
        {"pick of no device is ignored", false, {}, "gone", "builtin", all,
         MicrophoneSelection{"builtin", T::builtIn, false}},
        {"pick that is the app's only input is confirmed", true, {"usb"}, "usb", "builtin", all,
         MicrophoneSelection{"usb", T::usb, true}},
        {"pick while the app uses two inputs is not", true, {"usb", "builtin"}, "usb", "builtin", all,
         MicrophoneSelection{"usb", T::usb, false}},
        {"pick while the app's inputs are unknown is not", true, {}, "airpods", "builtin", all,
         MicrophoneSelection{"airpods", T::bluetooth, false}},
        {"the app's one input wins, even Bluetooth", true, {"airpods"}, std::nullopt, "builtin", all,
         MicrophoneSelection{"airpods", T::bluetooth, true}},
        {"two app inputs: the default one", true, {"usb", "builtin"}, std::nullopt, "builtin", all,
         MicrophoneSelection{"builtin", T::builtIn, false}},
        {"two app inputs, neither default: the first", true, {"usb", "airpods"}, std::nullopt, "builtin",
         all, MicrophoneSelection{"usb", T::usb, false}},
        {"a gone meeting device does not count", true, {"gone", "usb"}, std::nullopt, "builtin", all,
         MicrophoneSelection{"usb", T::usb, true}},
        {"manual start passes over a Bluetooth default", false, {}, std::nullopt, "airpods", all,
         MicrophoneSelection{"builtin", T::builtIn, false}},
        {"manual start with only Bluetooth gets nothing", false, {}, std::nullopt, "airpods",
         {airpods, speakers}, std::nullopt},
        {"manual start takes any non-Bluetooth input", false, {}, std::nullopt, std::nullopt,
         {airpods, usb}, MicrophoneSelection{"usb", T::usb, false}},
        {"an app with unknown inputs takes the Bluetooth default", true, {}, std::nullopt, "airpods",
         all, MicrophoneSelection{"airpods", T::bluetooth, false}},
        {"no inputs at all", true, {"usb"}, "usb", "usb", {speakers}, std::nullopt},
    };
    for (auto& c : cases)
        EXPECT_EQ(MicrophoneSelector::choose(c.hasMeetingApp, c.meeting, c.picked, c.defaultInput,
                                             c.available),
                  c.expected)
            << c.name;
}

TEST(MicrophoneSelection, Json) {
    MicrophoneSelection s{"AirPods-1", T::bluetooth, true};
    // Keys come out in alphabetical order and the transport as a word, so this string pins the
    // stored form.
    EXPECT_EQ(dumpJson(toJson(s)), R"({"confirmed":true,"transport":"bluetooth","uid":"AirPods-1"})");
    EXPECT_EQ(microphoneSelectionFromJson(toJson(s)), s);
    auto bad = toJson(s);
    bad["transport"] = "thunderbolt";
    // An unknown transport rejects the whole selection instead of falling back to some default.
    EXPECT_FALSE(microphoneSelectionFromJson(bad));
    auto missing = toJson(s);
    missing.erase("confirmed");
    // A missing flag is rejected too, not read as false. Each broken object starts from a fresh
    // valid one, so only one defect is tested at a time.
    EXPECT_FALSE(microphoneSelectionFromJson(missing));
}

} // namespace
} // namespace zelto
