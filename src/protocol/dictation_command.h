// A command for dictation, carried by its own line types (`dictationKeys`,
// `paste`, `focusQuery`, ...): the dictation service takes all of them and
// nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/dictation_wire.h"

namespace zelto {

// Holds one command in `value`. The parser fills these structs by position, so the order of
// members matters: swapping the two strings of `Paste` would still compile and would put the text
// into the request id.
struct DictationCommand {
    struct DictationKeys {
        bool enabled = false;
        // Empty means no binding for this role; one that is present but malformed makes the parser
        // refuse the whole command.
        std::optional<KeySpec> toggle;
        std::optional<KeySpec> hold;
        bool operator==(const DictationKeys&) const = default;
    };
    struct DictationActive {
        bool active = false;
        bool operator==(const DictationActive&) const = default;
    };
    struct DictationStart {
        std::string id;
        std::optional<std::string> deviceUID;
        bool operator==(const DictationStart&) const = default;
    };
    struct DictationStop {
        std::string id;
        bool operator==(const DictationStop&) const = default;
    };
    struct FocusQuery {
        std::string requestID;
        bool operator==(const FocusQuery&) const = default;
    };
    // The parser accepts ids of 1 to 128 user-perceived characters, here and in
    // `CancelReturnGuard`, so an id that could be watched can also be cancelled.
    struct WatchReturnGuard {
        std::string requestID;
        bool operator==(const WatchReturnGuard&) const = default;
    };
    struct CancelReturnGuard {
        std::string requestID;
        bool operator==(const CancelReturnGuard&) const = default;
    };
    struct PressReturn {
        std::string requestID;
        std::optional<std::string> target;
        // From the parser, empty means the line had no `guardId`: a malformed one refuses the
        // command, while a malformed `target` merely stays empty.
        std::optional<std::string> guardID;
        bool operator==(const PressReturn&) const = default;
    };
    struct Paste {
        std::string requestID;
        std::string text;
        std::optional<std::string> target;
        bool operator==(const Paste&) const = default;
    };
    struct Copy {
        std::string text;
        bool operator==(const Copy&) const = default;
    };
    struct BarPress {
        // Milliseconds since 1970.
        int64_t at = 0;
        bool operator==(const BarPress&) const = default;
    };
    struct RequestPermission {
        PermissionKind which = PermissionKind::microphone;
        bool operator==(const RequestPermission&) const = default;
    };
    // Without members, the type alone is the message, as for the two structs below.
    struct HostChosen {
        bool operator==(const HostChosen&) const = default;
    };
    struct ReturnFocus {
        bool operator==(const ReturnFocus&) const = default;
    };
    struct Permissions {
        bool operator==(const Permissions&) const = default;
    };

    using Value = std::variant<DictationKeys, DictationActive, DictationStart, DictationStop, FocusQuery,
                               WatchReturnGuard, CancelReturnGuard, PressReturn, Paste, Copy, BarPress,
                               RequestPermission, HostChosen, ReturnFocus, Permissions>;
    // `commandValue` in the parser nests whatever this variant can be built from, so a type added
    // here is routed without further change. A default-constructed value holds `DictationKeys`
    // with `enabled` false.
    Value value;

    bool operator==(const DictationCommand&) const = default;
};

} // namespace zelto
