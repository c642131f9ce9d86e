// Live transcript lines and the live-text status from the parent.
// Stand-in until the protocol library's payload types exist; keep the names
// and shapes so the two can be merged.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace zelto {

struct LiveLine {
    std::string id;
    std::string speaker;
    std::string text;
    // Still being spoken; may change.
    bool partial = false;
    // Seconds since 1970.
    std::optional<double> startAt;
    std::optional<double> endAt;
    bool operator==(const LiveLine&) const = default;
};

struct LiveTextStatus {
    struct Unavailable {
        std::optional<std::string> language;
        bool operator==(const Unavailable&) const = default;
    };
    struct Switched {
        bool always = false;
        bool operator==(const Switched&) const = default;
    };
    struct On {
        bool operator==(const On&) const = default;
    };
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct Reconnecting {
        bool operator==(const Reconnecting&) const = default;
    };

    std::variant<Unavailable, Switched, On, Off, Reconnecting> value = Off{};

    static LiveTextStatus unavailable(std::optional<std::string> language = std::nullopt) {
        return {Unavailable{std::move(language)}};
    }
    static LiveTextStatus switched(bool always) { return {Switched{always}}; }
    static LiveTextStatus on() { return {On{}}; }
    static LiveTextStatus off() { return {Off{}}; }
    static LiveTextStatus reconnecting() { return {Reconnecting{}}; }

    bool operator==(const LiveTextStatus&) const = default;
};

} // namespace zelto
