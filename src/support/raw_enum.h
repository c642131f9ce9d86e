// Enumerations with raw string values: specialise RawNames<E> with the
// strings in case order, then use rawValue(e) and fromRaw<E>(text).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zelto {

template <typename E>
struct RawNames;

template <typename E>
std::string rawValue(E value) {
    return std::string(RawNames<E>::names[static_cast<size_t>(value)]);
}

// Exact, case-sensitive match; nothing for any other string.
template <typename E>
std::optional<E> fromRaw(std::string_view text) {
    const auto& names = RawNames<E>::names;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

} // namespace zelto

#define ZELTO_RAW_NAMES(Enum, ...)                                                    \
    template <>                                                                       \
    struct zelto::RawNames<Enum> {                                                    \
        static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
    }
