// Byte strings for ring tests: hex text in, bytes out.
#pragma once

#include <cctype>
#include <optional>
#include <string_view>

#include "ring/ring_wire.h"

namespace zelto::testing {

// "AA 55 00 01" (spaces optional) as bytes.
inline Bytes hexBytes(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                            : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The failure a call throws, or nothing when it returns.
template <typename Failure, typename F>
std::optional<Failure> failureOf(F&& call) {
    try {
        call();
    } catch (const Failure& f) {
        return f;
    }
    return std::nullopt;
}

// The kind of the ring failure a call throws, or nothing.
template <typename F>
std::optional<RingWire::Failure::Kind> failureKind(F&& call) {
    auto f = failureOf<RingWire::Failure>(std::forward<F>(call));
    return f ? std::optional(f->kind()) : std::nullopt;
}

} // namespace zelto::testing
