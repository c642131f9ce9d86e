// Byte strings for ring tests: hex text in, bytes out.
#pragma once

#include <cctype>
#include <optional>
#include <string>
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

// A field of a reply: its length byte and its bytes.
inline Bytes field(std::string_view text) { return Bytes{uint8_t(text.size())} + textBytes(text); }

// A sample authentication. The proofs were worked out apart from this code
// with OpenSSL's command line, with the bind key "correct horse", separator
// "|" and host label "HOST":
//   K=$(printf 'correct horse' | xxd -p)
//   printf 'ZR-0042|SN123|06:05:04:03:02:01|<nonce>' |
//     openssl dgst -sha256 -mac HMAC -macopt key:$K           -> ring proof
//   D=$(printf 'HOST<nonce>' | openssl dgst -sha256 -mac HMAC -macopt key:$K)
//   printf 'ZR-0042|SN123|06:05:04:03:02:01|HOST<nonce>' |
//     openssl dgst -sha256 -mac HMAC -macopt key:$D           -> host proof
inline const std::string kNonce = "0123456789abcdef0123456789ABCDEF";
inline const std::string kRingProof = "56a68c88c6be6c4d5911b3b12ce0ee74d37444cfff99f90da4ca96ed202d3ba5";
inline const std::string kHostProof = "ac9111531ea604396027fc9fcf626c227afaa34e30d7142df1486955b1701da7";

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
