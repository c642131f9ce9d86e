// A command for the ring accessory, carried by the `ring` command line.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json.h"
#include "support/secret.h"

namespace zelto {

struct RingCommand {
    struct Connect {
        std::string deviceID;
        bool operator==(const Connect&) const = default;
    };
    struct Accept {
        std::string captureID;
        std::string id;
        bool operator==(const Accept&) const = default;
    };
    struct Stop {
        std::string captureID;
        bool operator==(const Stop&) const = default;
    };
    struct Gestures {
        std::string generation;
        std::vector<uint8_t> map;
        std::string configurationID;
        bool operator==(const Gestures&) const = default;
    };
    struct Start {
        std::string generation;
        std::optional<std::string> configurationID;
        bool operator==(const Start&) const = default;
    };
    struct Auth {
        std::string generation;
        // Wiped when the command is dropped; never logged.
        Secret bindKey;
        bool operator==(const Auth&) const = default;
    };
    struct AuthReject {
        std::string generation;
        std::string reason;
        bool operator==(const AuthReject&) const = default;
    };
    struct Standby {
        std::string generation;
        bool enabled = false;
        bool operator==(const Standby&) const = default;
    };
    struct DiscardReceipt {
        std::string generation;
        bool operator==(const DiscardReceipt&) const = default;
    };
    struct Scan {
        bool operator==(const Scan&) const = default;
    };
    struct Disconnect {
        bool operator==(const Disconnect&) const = default;
    };

    using Value = std::variant<Connect, Accept, Stop, Gestures, Start, Auth, AuthReject, Standby,
                               DiscardReceipt, Scan, Disconnect>;
    Value value;

    // The only reasons the parent may give for refusing a bind key.
    static const std::set<std::string>& authRejections();

    // The whole command object, its `type` included; nothing when invalid.
    static std::optional<RingCommand> fromJson(const Json& object);

    bool operator==(const RingCommand&) const = default;
};

// Four action codes, one per gesture: each 1, 2 or 3, with 1 and 2 given to
// at most one gesture each.
bool validGestureMap(std::span<const uint8_t> map);

// The standard 8-4-4-4-12 hexadecimal form, either case.
bool isUuidText(std::string_view text);

} // namespace zelto
