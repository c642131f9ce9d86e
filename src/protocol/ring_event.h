// An event of the ring accessory and a ring heard nearby. Each event renders
// to a JSON object that carries its own `type` and is written as the line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "support/json.h"

namespace zelto {

struct RingDevice {
    // The central's identifier of the peripheral; the parent connects with it.
    std::string id;
    std::string name;
    // dBm; 127 means no reading.
    int rssi = 0;
    // "11:22:33:44:55:66" once an advertisement has carried it.
    std::optional<std::string> mac;

    bool operator==(const RingDevice&) const = default;

    // The entry after one more advertisement of the same peripheral.
    static RingDevice discovered(const std::string& id, const std::string& name, int rssi,
                                 const std::optional<std::vector<uint8_t>>& manufacturerData,
                                 const std::optional<RingDevice>& previous);
};

struct RingEvent {
    struct Info {
        std::string generation;
        std::optional<int> battery;
        std::optional<std::string> firmware;
        bool operator==(const Info&) const = default;
    };
    struct Status {
        std::string generation;
        std::string state;
        std::optional<std::string> reason;
        bool operator==(const Status&) const = default;
    };
    struct Devices {
        std::vector<RingDevice> devices;
        bool complete = false;
        bool operator==(const Devices&) const = default;
    };
    struct GestureConfig {
        std::string generation;
        std::string state;
        std::optional<std::vector<uint8_t>> map;
        std::optional<std::string> configurationID;
        std::optional<std::string> appliedID;
        bool operator==(const GestureConfig&) const = default;
    };
    struct Gesture {
        std::string generation;
        int gesture = 0;
        std::string stream;
        std::optional<std::string> configurationID;
        bool operator==(const Gesture&) const = default;
    };
    struct Press {
        std::string generation;
        int phase = 0;
        std::string pressID;
        uint32_t sequence = 0;
        std::string stream;
        bool operator==(const Press&) const = default;
    };
    struct Capture {
        std::string generation;
        std::string captureID;
        std::string state;
        bool operator==(const Capture&) const = default;
    };
    struct Ended {
        std::string generation;
        std::string captureID;
        std::optional<std::string> id;
        std::string integrity;
        std::optional<std::string> error;
        bool operator==(const Ended&) const = default;
    };
    struct AuthRequired {
        std::string generation;
        std::string userID;
        std::string sn;
        std::string mac;
        std::string deviceID;
        bool operator==(const AuthRequired&) const = default;
    };

    using Value = std::variant<Info, Status, Devices, GestureConfig, Gesture, Press, Capture, Ended,
                               AuthRequired>;
    Value value;

    template <typename T>
    RingEvent(T event) : value(std::move(event)) {}

    // The event line's object; absent optional values are left out.
    Json object() const;

    bool operator==(const RingEvent&) const = default;
};

} // namespace zelto
