/*
 * Checks the reading of object lists and devices through the AudioHardware interface. A scripted
 * implementation answers the two-step list read, size first and data second, so that errors and
 * lists that shrink in between can be set up by hand. A simulated one holds whole devices for
 * AudioDevices, which turns them into entries with a UID, a transport and an input flag. Failed
 * reads are expected to give empty results, and unusable devices to be left out.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "detection/audio_devices.h"
#include "detection/core_audio.h"
#include "platform/sim/sim_audio_hardware.h"
#include "runtime/sim_runtime.h"

namespace zelto {
namespace {

// Answers list reads with scripted sizes and statuses.
class ScriptedHardware final : public AudioHardware {
public:
    // The two statuses fail the two steps independently, and announcedSize is kept apart from ids
    // so that the steps can disagree about the length.
    AudioStatus sizeStatus = audio::kNoError;
    uint32_t announcedSize = 0;
    AudioStatus dataStatus = audio::kNoError;
    std::vector<AudioObjectID> ids;

    AudioStatus propertyDataSize(AudioObjectID, const AudioPropertyAddress&,
                                 uint32_t& size) const override {
        size = announcedSize;
        return sizeStatus;
    }
    AudioStatus propertyData(AudioObjectID, const AudioPropertyAddress&, uint32_t& size,
                             void* data) const override {
        // Copies whole four-byte ids only, and no more than the caller's buffer holds: with size 7
        // and two ids, one is copied. size is then set to the bytes really written, here 4.
        size_t n = std::min<size_t>(ids.size(), size / 4);
        std::memcpy(data, ids.data(), n * 4);
        size = static_cast<uint32_t>(n * 4);
        // The ids have been copied even when this is an error, so a caller that ignored the status
        // would take them for a good answer.
        return dataStatus;
    }
    AudioStatus propertyString(AudioObjectID, const AudioPropertyAddress&,
                               std::string&) const override {
        return audio::kUnknownPropertyError;
    }
    AudioStatus addPropertyListener(AudioObjectID, const AudioPropertyAddress&,
                                    std::shared_ptr<Executor>, AudioListenerBlock) override {
        // Every registration is refused, which is what the CoreAudioListener test below depends
        // on.
        return audio::kBadObjectError;
    }
    AudioStatus removePropertyListener(AudioObjectID, const AudioPropertyAddress&,
                                       const std::shared_ptr<Executor>&,
                                       const AudioListenerBlock&) override {
        return audio::kNoError;
    }
    int32_t ownProcessID() const override { return 0; }
};

// The scripted hardware ignores object, selector and scope, so the values passed here do not
// affect the outcome.
std::vector<AudioObjectID> read(const ScriptedHardware& hw) {
    return CoreAudioProperty::objectIDs(hw, audio::kSystemObject, audio::kHardwareDevices,
                                        audio::kScopeGlobal);
}

TEST(CoreAudioProperty, FourCharacterCodesPutTheFirstCharacterHighest) {
    // The bytes are 'd' 64, 'e' 65, 'v' 76 and '#' 23, from the highest to the lowest.
    EXPECT_EQ(fourCC("dev#"), 0x64657623u);
    EXPECT_EQ(audio::kScopeGlobal, 0x676c6f62u);
}

TEST(CoreAudioProperty, ObjectIDsAreEmptyForSmallSizesAndErrors) {
    ScriptedHardware hw;
    hw.ids = {7, 8};
    // Fewer than four bytes cannot hold an id, so the result is empty although ids has two
    // entries.
    for (uint32_t size : {0u, 1u, 3u}) {
        hw.announcedSize = size;
        EXPECT_TRUE(read(hw).empty()) << size;
    }
    // Now the size fits both ids, so only a status can make the result empty. Each status is put
    // back before the next is tried, which keeps the two failures apart.
    hw.announcedSize = 8;
    hw.sizeStatus = audio::kBadObjectError;
    EXPECT_TRUE(read(hw).empty());
    hw.sizeStatus = audio::kNoError;
    hw.dataStatus = audio::kUnknownPropertyError;
    EXPECT_TRUE(read(hw).empty());
    hw.dataStatus = audio::kNoError;
    EXPECT_EQ(read(hw), (std::vector<AudioObjectID>{7, 8}));
}

TEST(CoreAudioProperty, ObjectIDsKeepOnlyWhatTheSecondReadReturned) {
    ScriptedHardware hw;
    hw.announcedSize = 12; // three announced, one left by the time of the read
    hw.ids = {5};
    // The second read reports 4 bytes, so the result must be cut to one id; otherwise two slots
    // that were not filled would follow it.
    EXPECT_EQ(read(hw), (std::vector<AudioObjectID>{5}));
    hw.announcedSize = 7; // a partial id is not read
    hw.ids = {5, 6};
    EXPECT_EQ(read(hw), (std::vector<AudioObjectID>{5}));
}

TEST(CoreAudioListener, RefusedRegistrationGivesNoListener) {
    SimRuntime rt;
    auto hw = std::make_shared<ScriptedHardware>();
    EXPECT_FALSE(CoreAudioListener::make(hw, 1, audio::kHardwareDevices, audio::kScopeGlobal,
                                         rt.makeQueue("q"), [] {}));
}

// GoogleTest builds a new fixture for each test, so devices set in one test do not reach the next.
class AudioDevicesTest : public ::testing::Test {
protected:
    std::shared_ptr<SimAudioHardware> hw = std::make_shared<SimAudioHardware>();

    static SimAudioDevice device(std::string uid, std::optional<std::string> transport,
                                 bool input = true, bool output = false) {
        SimAudioDevice d;
        d.uid = uid;
        d.name = uid + " name";
        d.transport = std::move(transport);
        d.input = input;
        d.output = output;
        return d;
    }
    // Keys the devices by UID, so tests need not know object ids or order. Two devices with the
    // same UID would collapse into one entry, so test UIDs have to differ.
    std::map<std::string, AudioDeviceInfo> byUID() {
        std::map<std::string, AudioDeviceInfo> out;
        for (auto& [id, info] : AudioDevices::all(*hw)) out[info.uid] = info;
        return out;
    }
};

TEST_F(AudioDevicesTest, MapsTransportCodes) {
    using T = AudioDeviceInfo::Transport;
    // Codes are four characters long, hence the trailing space in "usb ". A code without a type of
    // its own and a missing code both map to other.
    std::vector<std::pair<std::optional<std::string>, T>> cases = {
        {"bltn", T::builtIn}, {"blue", T::bluetooth}, {"blea", T::bluetooth},
        {"usb ", T::usb},     {"virt", T::virtual_},  {"grup", T::aggregate},
        {"fgrp", T::aggregate}, {"thun", T::other},  {std::nullopt, T::other}};
    std::vector<SimAudioDevice> devices;
    // The UID carries the index, which lets each result be matched to its case afterwards.
    for (size_t i = 0; i < cases.size(); ++i) devices.push_back(device("d" + std::to_string(i), cases[i].first));
    hw->setDevices(devices);
    auto all = byUID();
    // Needed before the loop, because operator[] on a missing UID would insert a default entry
    // instead of failing.
    ASSERT_EQ(all.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(all["d" + std::to_string(i)].transport, cases[i].second) << i;
}

TEST_F(AudioDevicesTest, SkipsDeadDevicesDevicesWithoutUIDAndOwnTaps) {
    auto dead = device("dead", "usb ");
    dead.alive = false;
    SimAudioDevice noUID = device("x", "usb ");
    noUID.uid.reset();
    // Only "mic" should survive. The last device is alive and has a UID, so it is its UID that
    // must keep it out.
    hw->setDevices({device("mic", "bltn"), dead, noUID, device("com.tovenlabs.zelto.tap.1234", "grup")});
    auto all = byUID();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all.count("mic"));
    EXPECT_FALSE(AudioDevices::deviceID(*hw, "com.tovenlabs.zelto.tap.1234"));
    EXPECT_FALSE(AudioDevices::deviceID(*hw, "dead"));
    // An empty UID must find nothing, even though a device without a UID is present.
    EXPECT_FALSE(AudioDevices::deviceID(*hw, ""));
    EXPECT_FALSE(AudioDevices::deviceID(*hw, "nothing"));
    EXPECT_EQ(AudioDevices::deviceID(*hw, "mic"), hw->deviceObject("mic"));
    ASSERT_EQ(AudioDevices::namedInputs(*hw).size(), 1u);
}

TEST_F(AudioDevicesTest, NamedInputsLeaveOutOutputsUseTheUIDWithoutNameAndSortNumerically) {
    auto out = device("speakers", "bltn", false, true);
    auto nameless = device("zz-nameless", "usb ");
    nameless.name.reset();
    auto m10 = device("m10", "usb ");
    m10.name = "Mic 10";
    auto m2 = device("m2", "usb ");
    m2.name = "mic 2";
    auto m1 = device("m1", "bltn");
    m1.name = "Mic 1";
    hw->setDevices({out, nameless, m10, m2, m1});
    std::vector<std::string> names;
    for (auto& input : AudioDevices::namedInputs(*hw)) names.push_back(input.name);
    // Case is ignored and digits compare as numbers, so 2 comes before 10; a plain byte order
    // would put "mic 2" after "Mic 10". The nameless device appears under its UID.
    EXPECT_EQ(names, (std::vector<std::string>{"Mic 1", "mic 2", "Mic 10", "zz-nameless"}));
    // Devices without input are missing from namedInputs only; AudioDevices::all still returns
    // them.
    EXPECT_FALSE(byUID()["speakers"].hasInput);
    auto first = AudioDevices::namedInputs(*hw).front();
    EXPECT_EQ(first.info, (AudioDeviceInfo{"m1", AudioDeviceInfo::Transport::builtIn, true}));
}

TEST(AudioDeviceInfoTransport, RawValuesReadBackAndOthersFail) {
    for (auto t : {AudioDeviceInfo::Transport::builtIn, AudioDeviceInfo::Transport::virtual_,
                   AudioDeviceInfo::Transport::other})
        EXPECT_EQ(fromRaw<AudioDeviceInfo::Transport>(rawValue(t)), t);
    EXPECT_EQ(rawValue(AudioDeviceInfo::Transport::virtual_), "virtual");
    // An unknown text is refused, not read as other, unlike an unknown hardware code.
    EXPECT_FALSE(fromRaw<AudioDeviceInfo::Transport>("thunderbolt"));
    EXPECT_FALSE(fromRaw<AudioDeviceInfo::Transport>("BuiltIn"));
}

} // namespace
} // namespace zelto
