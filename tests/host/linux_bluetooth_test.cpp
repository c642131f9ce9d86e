// LinuxBluetooth against the stand-in BlueZ (standins/bluez_ring.cpp) on the
// private system bus that tools/test.sh starts: the adapter's states, what
// BlueZ already lists, connections and their ends, notifications.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/build_paths.h"
#include "bus_standin.h"
#include "linux_test_support.h"
#include "platform/linux/linux_bluetooth.h"
#include "ring/ring_gatt.h"
#include "runtime/runtime.h"
#include "support/log.h"

namespace zelto::testing {
namespace {

namespace fs = std::filesystem;

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (auto x : bytes) {
        std::snprintf(b, sizeof b, "%02x", x);
        out += b;
    }
    return out;
}

const char* stateName(BluetoothState s) {
    switch (s) {
    case BluetoothState::unknown: return "unknown";
    case BluetoothState::resetting: return "resetting";
    case BluetoothState::unsupported: return "unsupported";
    case BluetoothState::unauthorized: return "unauthorized";
    case BluetoothState::poweredOff: return "poweredOff";
    case BluetoothState::poweredOn: return "poweredOn";
    }
    return "?";
}

std::string errorText(const std::optional<BluetoothError>& e) { return e ? std::to_string(e->code) : "none"; }

// Every delegate call, as a line of text.
class Recorder : public BluetoothCentralDelegate, public BluetoothPeripheralDelegate {
public:
    std::shared_ptr<BluetoothCentral> central;

    void centralDidUpdateState() override { add(std::string("state ") + stateName(central->state())); }
    void didDiscover(const std::shared_ptr<BluetoothPeripheral>& p, const BluetoothAdvertisement& ad,
                     int rssi) override {
        peripheral = p;
        add("discover " + ad.localName.value_or("-") + " " + hex(ad.manufacturerData.value_or(std::vector<uint8_t>{})) +
            " " + std::to_string(rssi));
    }
    void didConnect(const std::shared_ptr<BluetoothPeripheral>&) override { add("connect"); }
    void didFailToConnect(const std::shared_ptr<BluetoothPeripheral>&, const std::optional<BluetoothError>& e) override {
        add("fail " + errorText(e));
    }
    void didDisconnect(const std::shared_ptr<BluetoothPeripheral>&, const std::optional<BluetoothError>& e) override {
        add("disconnect " + errorText(e));
    }
    void didDiscoverServices(const std::optional<BluetoothError>& e) override { add("services " + errorText(e)); }
    void didDiscoverCharacteristics(const std::string& service, const std::optional<BluetoothError>& e) override {
        add("characteristics " + service + " " + errorText(e));
    }
    void didUpdateNotificationState(const BluetoothCharacteristic& c, bool on,
                                    const std::optional<BluetoothError>& e) override {
        add("notifying " + c.uuid + " " + (on ? "on" : "off") + " " + errorText(e));
    }
    void didWriteValue(const BluetoothCharacteristic&, const std::optional<BluetoothError>&) override {}
    void didUpdateValue(const BluetoothCharacteristic&, const std::optional<std::vector<uint8_t>>& value,
                        const std::optional<BluetoothError>& e) override {
        add("value " + (value ? hex(*value) : std::string("-")) + " " + errorText(e));
    }

    // Waits for a line that starts with `prefix`; returns it (empty after the time limit).
    std::string waitFor(const std::string& prefix, double seconds = 10) {
        std::unique_lock lock(mu_);
        std::string found;
        cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            for (size_t i = seen_; i < lines_.size(); ++i)
                if (lines_[i].rfind(prefix, 0) == 0) {
                    found = lines_[i];
                    seen_ = i + 1;
                    return true;
                }
            return false;
        });
        return found;
    }
    size_t count(const std::string& prefix) {
        std::lock_guard lock(mu_);
        size_t n = 0;
        for (auto& l : lines_) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    std::string all() {
        std::lock_guard lock(mu_);
        std::string out;
        for (auto& l : lines_) out += l + "; ";
        return out;
    }

    std::shared_ptr<BluetoothPeripheral> peripheral;

private:
    void add(const std::string& line) {
        {
            std::lock_guard lock(mu_);
            lines_.push_back(line);
        }
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    size_t seen_ = 0;
};

const char* kBindKeyHex = "6b6579"; // "key"
const char* kRingPath = "/org/bluez/hci0/dev_11_22_33_44_55_66";

std::unique_ptr<BusStandin> bluez(std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {zelto::testing::build::bluezRingStandin(), kBindKeyHex};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<BusStandin>(argv, "org.bluez");
}

unsigned discoveryStarts() {
    // "(uint32 N,)"
    auto reply = busCall("org.bluez", kRingPath, "org.zelto.StandIn.Starts");
    auto at = reply.find("uint32 ");
    return at == std::string::npos ? 1000 : unsigned(std::stoul(reply.substr(at + 7)));
}

class LinuxBluetoothTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!privateSystemBus()) GTEST_SKIP() << "no private system bus: tools/test.sh starts one (tools/system-bus.sh)";
        // A folder of its own at every set-up: a test may set up again.
        folder.emplace();
        dir = folder->path();
        rfkill = dir / "rfkill";
        fs::create_directories(rfkill);
        rt = makeRealRuntime(1);
        runner = std::thread([this] { rt->run(); });
    }
    void TearDown() override {
        if (!rt) return;
        if (service) rt->main().sync([this] {
            if (recorder) recorder->central.reset();
            service.reset();
        });
        bus.reset();
        rt->stop();
        runner.join();
        folder.reset();
    }

    // A switch of the kernel's, as sysfs shows it.
    void radioSwitch(const std::string& name, bool soft, bool hard) {
        auto entry = rfkill / ("rfkill" + std::to_string(switches++));
        fs::create_directories(entry);
        std::ofstream(entry / "type") << "bluetooth\n";
        std::ofstream(entry / "name") << name << "\n";
        std::ofstream(entry / "soft") << (soft ? 1 : 0) << "\n";
        std::ofstream(entry / "hard") << (hard ? 1 : 0) << "\n";
    }

    // The service and one central, made at once (before BlueZ has answered).
    void open() {
        std::string why;
        bus = SystemBus::open(&why);
        ASSERT_TRUE(bus) << why;
        recorder = std::make_shared<Recorder>();
        rt->main().sync([this] {
            service = std::make_shared<LinuxBluetooth>(bus, rt->main(), rfkill);
            recorder->central = service->makeCentral(recorder);
        });
    }
    template <class F>
    void onMain(F fn) {
        rt->main().sync([&] { fn(*recorder->central); });
    }
    // Scans until the ring is heard; the peripheral is then recorder->peripheral.
    std::string discover() {
        onMain([](BluetoothCentral& c) { c.scanForPeripherals(true); });
        return recorder->waitFor("discover");
    }
    void connect() {
        onMain([this](BluetoothCentral& c) {
            recorder->peripheral->setDelegate(recorder);
            c.connect(recorder->peripheral);
        });
        ASSERT_EQ(recorder->waitFor("connect"), "connect") << recorder->all();
    }

    // Connected, with the characteristics of `services` discovered.
    std::shared_ptr<BluetoothPeripheral> connected(const std::vector<std::string>& services) {
        EXPECT_EQ(recorder->waitFor("state"), "state poweredOn");
        EXPECT_NE(discover(), "");
        connect();
        auto p = recorder->peripheral;
        rt->main().sync([&] { p->discoverServices(); });
        EXPECT_EQ(recorder->waitFor("services"), "services none");
        for (auto& service : services) {
            rt->main().sync([&] { p->discoverCharacteristics({}, service); });
            EXPECT_EQ(recorder->waitFor("characteristics " + service), "characteristics " + service + " none");
        }
        return p;
    }
    BluetoothCharacteristic characteristic(const std::shared_ptr<BluetoothPeripheral>& p, const std::string& service) {
        BluetoothCharacteristic c;
        rt->main().sync([&] { c = p->characteristics(service).at(0); });
        return c;
    }

    std::optional<test::TempDir> folder;
    fs::path dir, rfkill;
    int switches = 0;
    std::unique_ptr<Runtime> rt;
    std::thread runner;
    std::shared_ptr<SystemBus> bus;
    std::shared_ptr<LinuxBluetooth> service;
    std::shared_ptr<Recorder> recorder;
};

// The state a central reads, once: BlueZ answers with the adapter's
// properties and again at the end of its objects, and says the same state
// more than once. rfkill's block reads as it does where BlueZ has PowerState.
TEST_F(LinuxBluetoothTest, TheAdapterStateIsReportedOnce) {
    struct Case {
        std::optional<std::vector<std::string>> standin; // none: no BlueZ
        std::string blockedSwitch;                       // a blocked rfkill switch of this name
        std::string state;
    };
    const Case cases[] = {
        {std::vector<std::string>{}, "", "state poweredOn"},
        {std::vector<std::string>{"--unpowered"}, "", "state poweredOff"},
        {std::vector<std::string>{"--unpowered", "--no-power-state"}, "", "state poweredOff"},
        {std::vector<std::string>{"--unpowered", "--no-power-state"}, "hci0", "state unauthorized"},
        {std::vector<std::string>{"--unpowered", "--no-power-state"}, "tpacpi_bluetooth_sw", "state unauthorized"},
        {std::vector<std::string>{"--unpowered", "--no-power-state"}, "hci1", "state poweredOff"},
        {std::nullopt, "", "state unsupported"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.state + " " + c.blockedSwitch);
        TearDown();
        SetUp();
        if (!c.blockedSwitch.empty()) radioSwitch(c.blockedSwitch, true, false);
        radioSwitch("hci0-unblocked-neighbour", false, false);
        std::unique_ptr<BusStandin> standin;
        if (c.standin) {
            standin = bluez(*c.standin);
            ASSERT_TRUE(standin->ready());
        }
        open();
        EXPECT_EQ(recorder->waitFor("state"), c.state) << recorder->all();
        if (c.state == "state poweredOn") {
            // Scanning asked for twice starts BlueZ's discovery once; what
            // comes after the state's reports shows they have all arrived.
            onMain([](BluetoothCentral& central) { central.scanForPeripherals(true); });
            EXPECT_NE(discover(), "") << recorder->all();
            EXPECT_EQ(discoveryStarts(), 1u);
        } else
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(recorder->count("state"), 1u) << recorder->all();
        // A central made once BlueZ has answered reads the same state at once.
        auto late = std::make_shared<Recorder>();
        rt->main().sync([&] { late->central = service->makeCentral(late); });
        EXPECT_EQ(late->waitFor("state"), c.state) << late->all();
        rt->main().sync([&] { late->central.reset(); });
    }
}

// What BlueZ lists at the start is read to the end of each object, past the
// nested manufacturer data and past a property of a type BlueZ never gives;
// the device's own name goes before the name a user gave it.
TEST_F(LinuxBluetoothTest, WhatBlueZListsAtTheStartIsReadWhole) {
    for (bool odd : {false, true}) {
        SCOPED_TRACE(odd ? "a numeric Alias" : "the alias \"My ring\"");
        TearDown();
        SetUp();
        auto standin = odd ? bluez({"--odd-alias"}) : bluez();
        ASSERT_TRUE(standin->ready());
        open();
        ASSERT_EQ(recorder->waitFor("state"), "state poweredOn");
        // The stand-in advertises every 500 ms from the first 100 ms of a
        // scan, each time with the RSSI alone: the first report is the list's.
        EXPECT_EQ(discover(), "discover Zelto Ring 544d112233445566 -50") << recorder->all();
        rt->main().sync([this] { EXPECT_EQ(recorder->peripheral->name().value_or("-"), "Zelto Ring"); });
    }
}

// Another device connected beside the ring (a headset, on a link with a
// larger MTU): the longest write to the ring counts the ring's own MTU only,
// less the three bytes of a write's header.
TEST_F(LinuxBluetoothTest, TheLongestWriteCountsTheDevicesOwnMtuOnly) {
    auto standin = bluez({"--neighbour"});
    ASSERT_TRUE(standin->ready());
    open();
    auto p = connected({"180F"});
    size_t longest = 0;
    rt->main().sync([&] { longest = p->maximumWriteValueLength(); });
    EXPECT_EQ(longest, 247u - 3u);
}

// The reasons BlueZ gives for a link's end, each as the error the link reads.
TEST_F(LinuxBluetoothTest, EachDisconnectReasonIsItsError) {
    auto standin = bluez();
    ASSERT_TRUE(standin->ready());
    open();
    ASSERT_EQ(recorder->waitFor("state"), "state poweredOn");
    ASSERT_NE(discover(), "");
    const std::pair<const char*, const char*> reasons[] = {
        {"org.bluez.Reason.Timeout", "disconnect 6"},
        {"org.bluez.Reason.Remote", "disconnect 7"},
        {"org.bluez.Reason.Authentication", "disconnect 14"},
        {"org.bluez.Reason.Local", "disconnect none"},
        {"org.bluez.Reason.Unknown", "disconnect 0"},
    };
    for (auto& [reason, expected] : reasons) {
        SCOPED_TRACE(reason);
        connect();
        busCall("org.bluez", kRingPath, "org.zelto.StandIn.Drop", {reason});
        EXPECT_EQ(recorder->waitFor("disconnect"), expected) << recorder->all();
    }
}

// Notifications are asked only of a characteristic that can notify.
TEST_F(LinuxBluetoothTest, ACharacteristicThatCannotNotifyIsRefused) {
    auto standin = bluez();
    ASSERT_TRUE(standin->ready());
    open();
    auto p = connected({"180A", "180F"});
    rt->main().sync([&] {
        ASSERT_EQ(p->characteristics("180A").size(), 1u);
        ASSERT_EQ(p->characteristics("180F").size(), 1u);
        p->setNotifyValue(true, p->characteristics("180A")[0]);
        p->setNotifyValue(true, p->characteristics("180F")[0]);
    });
    EXPECT_EQ(recorder->waitFor(std::string("notifying ") + RingGatt::firmware),
              std::string("notifying ") + RingGatt::firmware + " off 6")
        << recorder->all();
    EXPECT_EQ(recorder->waitFor(std::string("notifying ") + RingGatt::battery),
              std::string("notifying ") + RingGatt::battery + " on none")
        << recorder->all();
}

// A bus whose policy does not let us ask BlueZ for its objects: Bluetooth is
// not permitted, which is not the same as no Bluetooth.
TEST_F(LinuxBluetoothTest, ABusPolicyThatRefusesBlueZReadsAsNotPermitted) {
    std::ifstream in(zelto::testing::build::sourceRoot() + "/tools/system-bus.conf");
    std::string conf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string deny = "    <deny send_destination=\"org.bluez\" "
                             "send_interface=\"org.freedesktop.DBus.ObjectManager\"/>\n  </policy>";
    conf.replace(conf.find("  </policy>"), std::string("  </policy>").size(), deny);
    std::ofstream(dir / "refusing.conf") << conf;
    const fs::path busDir = dir / "b"; // short: a socket path has a length limit
    const std::string script = zelto::testing::build::sourceRoot() + "/tools/system-bus.sh";
    std::string address = run(script + " start '" + busDir.string() + "' '" + (dir / "refusing.conf").string() + "'");
    ASSERT_EQ(address.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0), 0u) << address;
    address = address.substr(address.find('=') + 1);
    address.erase(address.find_last_not_of('\n') + 1);
    const std::string before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    {
        auto standin = bluez();
        EXPECT_TRUE(standin->ready());
        open();
        EXPECT_EQ(recorder->waitFor("state"), "state unauthorized") << recorder->all();
        rt->main().sync([this] {
            recorder->central.reset();
            service.reset();
        });
        bus.reset();
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", before.c_str(), 1);
    run(script + " stop '" + busDir.string() + "'");
}

// BlueZ stopped and started again: Bluetooth reads as off meanwhile, and the
// new BlueZ is read afresh and asked for its discovery.
TEST_F(LinuxBluetoothTest, ARestartedBlueZIsTakenUpAgain) {
    auto standin = bluez();
    ASSERT_TRUE(standin->ready());
    open();
    ASSERT_EQ(recorder->waitFor("state"), "state poweredOn");
    ASSERT_NE(discover(), "");
    connect();
    standin.reset();
    EXPECT_EQ(recorder->waitFor("state"), "state poweredOff") << recorder->all();
    standin = bluez();
    ASSERT_TRUE(standin->ready());
    EXPECT_EQ(recorder->waitFor("state"), "state poweredOn") << recorder->all();
    EXPECT_EQ(discover().rfind("discover Zelto Ring", 0), 0u) << recorder->all();
    EXPECT_EQ(discoveryStarts(), 1u) << "the new BlueZ's discovery";
    connect();
}

// Centrals made one after another while BlueZ returns each read the state
// before its objects were read (off) or after (on): never a half-read one.
TEST_F(LinuxBluetoothTest, ACentralMadeWhileBlueZReturnsReadsNoHalfReadState) {
    auto standin = bluez();
    ASSERT_TRUE(standin->ready());
    open();
    ASSERT_EQ(recorder->waitFor("state"), "state poweredOn");
    standin.reset();
    ASSERT_EQ(recorder->waitFor("state"), "state poweredOff") << recorder->all();
    std::vector<std::shared_ptr<Recorder>> made;
    std::atomic<bool> back = false;
    std::thread maker([&] {
        while (!back) {
            auto r = std::make_shared<Recorder>();
            rt->main().sync([&] { r->central = service->makeCentral(r); });
            made.push_back(r);
        }
    });
    standin = bluez();
    const bool ready = standin->ready();
    const std::string on = recorder->waitFor("state");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    back = true;
    maker.join();
    ASSERT_TRUE(ready);
    ASSERT_EQ(on, "state poweredOn") << recorder->all();
    size_t halfRead = 0;
    std::string first;
    for (auto& r : made) {
        r->waitFor("state", 2);
        const std::string all = r->all();
        const bool off = all.rfind("state poweredOff; ", 0) == 0;
        const std::string rest = off ? all.substr(std::string("state poweredOff; ").size()) : all;
        if (rest != "state poweredOn; " && rest != "") {
            if (!halfRead++) first = all;
        }
    }
    rt->main().sync([&] {
        for (auto& r : made) r->central.reset();
    });
    EXPECT_EQ(halfRead, 0u) << "of " << made.size() << " centrals, the first: " << first;
}

// BlueZ back without an adapter says so; the adapter plugged in later is said
// once, and can be used.
TEST_F(LinuxBluetoothTest, AnAdapterThatComesAfterBlueZIsSaidOnce) {
    std::mutex mu;
    std::vector<std::string> said;
    setLogSink([&](const LogRecord& r) {
        std::lock_guard lock(mu);
        if (r.category == "bluetooth") said.push_back(r.message);
    });
    auto standin = bluez();
    ASSERT_TRUE(standin->ready());
    open();
    ASSERT_EQ(recorder->waitFor("state"), "state poweredOn");
    standin.reset();
    EXPECT_EQ(recorder->waitFor("state"), "state poweredOff") << recorder->all();
    standin = bluez({"--no-adapter"});
    ASSERT_TRUE(standin->ready());
    EXPECT_EQ(recorder->waitFor("state"), "state unsupported") << recorder->all();
    busCall("org.bluez", kRingPath, "org.zelto.StandIn.AddAdapter");
    EXPECT_EQ(recorder->waitFor("state"), "state poweredOn") << recorder->all();
    EXPECT_EQ(discover().rfind("discover Zelto Ring", 0), 0u) << recorder->all();
    connect(); // its services come as objects added too
    setLogSink(nullptr);
    std::lock_guard lock(mu);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "BlueZ left the system bus: Bluetooth is off until it returns",
                        "BlueZ is on the system bus",
                        "BlueZ: no adapter: the ring is unsupported until it is there",
                        "BlueZ: adapter hci0 is there: the ring can be used",
                    }));
}

// Only BlueZ's refused authentication reads as a pairing the ring removed;
// every other failure is its own error, an unknown one the general error.
TEST_F(LinuxBluetoothTest, EachBlueZErrorIsReadAsItsOwn) {
    auto standin = bluez();
    ASSERT_TRUE(standin->ready());
    open();
    auto p = connected({"180F"});
    const auto battery = characteristic(p, "180F");
    const std::pair<const char*, const char*> errors[] = {
        {"org.bluez.Error.AuthenticationFailed", "value - 14"},
        {"org.bluez.Error.AuthenticationRejected", "value - 14"},
        {"org.bluez.Error.AuthenticationCanceled", "value - 14"},
        {"org.bluez.Error.AuthenticationTimeout", "value - 0"},
        {"org.bluez.Error.NotConnected", "value - 7"},
        {"org.bluez.Error.NotPermitted", "value - 3"},
        {"org.bluez.Error.NotAuthorized", "value - 3"},
        {"org.bluez.Error.InvalidValueLength", "value - 13"},
        {"org.bluez.Error.Failed", "value - 0"},
        {"org.example.Unheard", "value - 0"},
    };
    for (auto& [error, expected] : errors) {
        SCOPED_TRACE(error);
        busCall("org.bluez", kRingPath, "org.zelto.StandIn.FailNext", {error});
        rt->main().sync([&] { p->readValue(battery); });
        EXPECT_EQ(recorder->waitFor("value"), expected) << recorder->all();
    }
    rt->main().sync([&] { p->readValue(battery); });
    EXPECT_EQ(recorder->waitFor("value"), "value 57 none");
}

// A Value that changes while notifications are on is a notification; once
// they are off (BlueZ still says when a read changes it) it is not.
TEST_F(LinuxBluetoothTest, NotificationsEndWhenSwitchedOff) {
    auto standin = bluez();
    ASSERT_TRUE(standin->ready());
    open();
    auto p = connected({"180F", "180A"});
    const auto battery = characteristic(p, "180F"), firmware = characteristic(p, "180A");
    const std::string uuid = RingGatt::battery;
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        rt->main().sync([&] { p->setNotifyValue(on, battery); });
        EXPECT_EQ(recorder->waitFor("notifying"), "notifying " + uuid + (on ? " on none" : " off none"));
        busCall("org.bluez", kRingPath, "org.zelto.StandIn.SetValue", {uuid, on ? "[0x50]" : "[0x51]"});
        // A read after the change: what comes before its answer came of the change.
        rt->main().sync([&] { p->readValue(firmware); });
        if (on) {
            EXPECT_EQ(recorder->waitFor("value"), "value 50 none");
        }
        EXPECT_EQ(recorder->waitFor("value"), "value 312e342e32 none") << recorder->all();
    }
    EXPECT_EQ(recorder->count("value 51"), 0u) << recorder->all();
}

// A change with properties of another type than BlueZ's: those are skipped,
// and what follows them in the message is read.
TEST_F(LinuxBluetoothTest, APropertyOfAnotherTypeInAChangeIsSkipped) {
    auto standin = bluez();
    ASSERT_TRUE(standin->ready());
    open();
    ASSERT_EQ(recorder->waitFor("state"), "state poweredOn");
    ASSERT_NE(discover(), "");
    busCall("org.bluez", kRingPath, "org.zelto.StandIn.OddChange");
    const std::string seen = recorder->waitFor("discover Zelto Ring 544daabb ");
    EXPECT_TRUE(seen == "discover Zelto Ring 544daabb -50" || seen == "discover Zelto Ring 544daabb -51")
        << recorder->all();
}

// InterfacesRemoved for another adapter, or for another interface of the
// adapter's object, leaves the adapter; its own Adapter1 removed does not.
TEST_F(LinuxBluetoothTest, OnlyTheAdaptersOwnRemovalRemovesIt) {
    auto standin = bluez();
    ASSERT_TRUE(standin->ready());
    open();
    ASSERT_EQ(recorder->waitFor("state"), "state poweredOn");
    busCall("org.bluez", kRingPath, "org.zelto.StandIn.Removed", {"/org/bluez/hci1", "['org.bluez.Adapter1']"});
    busCall("org.bluez", kRingPath, "org.zelto.StandIn.Removed",
            {"/org/bluez/hci0", "['org.bluez.Media1', 'org.bluez.LEAdvertisingManager1']"});
    // Scanning starts BlueZ's discovery on the adapter still known.
    EXPECT_NE(discover(), "") << recorder->all();
    EXPECT_EQ(discoveryStarts(), 1u);
    EXPECT_EQ(recorder->count("state"), 1u) << recorder->all();
    busCall("org.bluez", kRingPath, "org.zelto.StandIn.Removed", {"/org/bluez/hci0", "['org.bluez.Adapter1']"});
    EXPECT_EQ(recorder->waitFor("state"), "state unsupported") << recorder->all();
}

} // namespace
} // namespace zelto::testing
