/*
 * Checks separate parts of dictation without running the service: the level of 16-bit audio, the
 * choice of input device, the search for the key that types v, and the record of which application
 * the user was in. Inputs are plain values and small fakes, and times are passed in as numbers, so
 * no case depends on a clock or a device.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dictation/dictation_capture.h"
#include "dictation/dictation_service.h"
#include "dictation/paster.h"
#include "platform/key_events.h"
#include "runtime/sim_runtime.h"

namespace zelto {
namespace {

// Writes each sample low byte first, giving 2 * count bytes. Going through uint16_t makes the
// shift work on the bit pattern: -32768 is 0x8000 and becomes the bytes 00 80.
std::vector<uint8_t> samples(size_t count, int16_t value) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) {
        auto u = static_cast<uint16_t>(value);
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

TEST(DictationLevel, MapsPowerFromMinus55To0dB) {
    // 2^30 / 10^2.75 is -27.5 dBFS: a constant sample of sqrt of that.
    auto half = static_cast<int16_t>(std::lround(std::sqrt(1073741824.0 / std::pow(10, 2.75))));
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        double expected;
    };
    // The level is (dB + 55) / 55, kept within 0 and 1. So -27.5 dB gives 0.5, and a sample of 1,
    // at about -90 dB, gives 0 and not a negative level. Silence and empty input have no finite
    // decibel value and give 0 too.
    std::vector<Case> cases = {
        {"digital silence", samples(320, 0), 0},
        {"full scale", samples(320, -32768), 1},
        {"half way", samples(320, half), 0.5},
        {"below -55 dB", samples(320, 1), 0},
        {"no samples", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(dictationLevel(c.data), c.expected, 1e-3);
    }
    // Zero padding of a short last frame counts: half the samples at full
    // scale is 3 dB down.
    auto padded = samples(160, -32768);
    // 160 samples fill 320 bytes, so this appends 160 zero samples. Mean power halves to about
    // -3.01 dB, a level of roughly 0.945.
    padded.resize(640, 0);
    EXPECT_NEAR(dictationLevel(padded), (10 * std::log10(0.5) + 55) / 55, 1e-9);
}

TEST(DictationCapture, ChoosesTheRequestedThenTheDefaultThenTheFirstInput) {
    std::vector<AudioDeviceInfo> devices = {{"speakers", AudioDeviceInfo::Transport::builtIn, false},
                                            {"usb-mic", AudioDeviceInfo::Transport::usb, true},
                                            {"built-in", AudioDeviceInfo::Transport::builtIn, true}};
    using O = std::optional<std::string>;
    EXPECT_EQ(DictationCapture::chooseDevice(O("usb-mic"), devices, O("built-in")), O("usb-mic"));
    // The speakers are present but have no input, so the request is passed over for the default.
    // In the next case the default is passed over for the same reason, and the first input in list
    // order wins.
    EXPECT_EQ(DictationCapture::chooseDevice(O("speakers"), devices, O("built-in")), O("built-in"));
    EXPECT_EQ(DictationCapture::chooseDevice(O("gone"), devices, O("speakers")), O("usb-mic"));
    EXPECT_EQ(DictationCapture::chooseDevice(std::nullopt, {devices[0]}, std::nullopt), std::nullopt);
}

class Layout final : public KeyboardLayoutSource {
public:
    explicit Layout(std::map<uint16_t, char16_t> keys, bool data = true) : keys_(std::move(keys)), data_(data) {}
    bool hasLayoutData() const override { return data_; }
    std::optional<std::u16string> translate(uint16_t code, uint32_t modifiers) const override {
        if (modifiers != 1) return std::nullopt; // asked with Command held
        auto it = keys_.find(code);
        // An unmapped key gives an empty string, so the search has to step over empty results
        // before it reaches a key such as 47.
        return it == keys_.end() ? std::u16string() : std::u16string(1, it->second);
    }

private:
    std::map<uint16_t, char16_t> keys_;
    bool data_;
};

class Layouts final : public KeyboardLayouts {
public:
    std::shared_ptr<KeyboardLayoutSource> current, ascii;
    std::shared_ptr<KeyboardLayoutSource> currentLayout() const override { return current; }
    std::shared_ptr<KeyboardLayoutSource> currentASCIICapableLayout() const override { return ascii; }
};

TEST(KeyboardLayout, FindsTheKeyThatTypesV) {
    Layouts layouts;
    // Key 9 types k in this layout, so answering with a fixed 9 would be wrong here.
    layouts.current = std::make_shared<Layout>(std::map<uint16_t, char16_t>{{9, u'k'}, {47, u'v'}});
    EXPECT_EQ(KeyboardLayout::vKeyCode(layouts), 47); // Dvorak
    layouts.current = std::make_shared<Layout>(std::map<uint16_t, char16_t>{}, false);
    // The capital letter counts as well: the match ignores case.
    layouts.ascii = std::make_shared<Layout>(std::map<uint16_t, char16_t>{{12, u'V'}});
    EXPECT_EQ(KeyboardLayout::vKeyCode(layouts), 12); // the ASCII-capable layout decides
    layouts.ascii = nullptr;
    EXPECT_EQ(KeyboardLayout::vKeyCode(layouts), 9); // no usable layout data
}

TEST(FrontApp, BarPressAndActivationAgreeInEitherOrderAndNeverOverflow) {
    using F = FrontApp<int>;
    constexpr int editor = 1, parent = 2;
    {
        F f; // the activation first, then the press it followed
        f.activated(editor, false, 1000);
        f.activated(parent, true, 5150);
        // Reported after the activation but stamped 150 ms before it, so the press explains the
        // activation and the user's application is the editor again.
        f.barPress(5000);
        EXPECT_EQ(f.user, editor);
    }
    {
        F f; // the press first: the activation leaves the user's application alone
        f.activated(editor, false, 1000);
        f.barPress(5000);
        f.activated(parent, true, 5150);
        EXPECT_EQ(f.user, editor);
        EXPECT_FALSE(f.hostActivation);
    }
    {
        F f; // the parent came to the front 2 s after the last press
        f.activated(editor, false, 1000);
        f.barPress(3000);
        f.activated(parent, true, 5000);
        // A gap of 2000 ms is too long for the press to have caused the activation, so the parent
        // counts as the user's own choice.
        EXPECT_EQ(f.user, parent);
    }
    {
        F f;
        f.activated(editor, false, 1000);
        // The gap between these times does not fit in int64_t, and signed overflow is undefined
        // behaviour. It has to count as a long gap, which leaves the parent as the user's
        // application.
        f.barPress(std::numeric_limits<int64_t>::min());
        f.activated(parent, true, std::numeric_limits<int64_t>::max());
        f.barPress(std::numeric_limits<int64_t>::min());
        EXPECT_EQ(f.user, parent);
    }
}

} // namespace
} // namespace zelto
