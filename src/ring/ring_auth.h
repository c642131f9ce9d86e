// The ring's authentication messages at the byte level: request payloads,
// reply parsers and the HMAC-SHA256 proofs that show the ring and the host
// share the user's bind key. No state, no I/O.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "ring/ring_wire.h"
#include "support/secret.h"

namespace zelto::RingAuth {

inline constexpr uint8_t kIdentityOpcode = 0x80;
inline constexpr uint8_t kBindInfoOpcode = 0x81;
inline constexpr uint8_t kChallengeOpcode = 0x82;
inline constexpr uint8_t kPairingOpcode = 0x83;

class Failure : public std::exception {
public:
    enum class Kind { rejected, key, malformed, verification, unbound, pairing, keyTimeout };

    Failure(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
    Kind kind() const { return kind_; }
    // The ring's rejection text, or the parent's reason for `key`.
    const std::string& text() const { return text_; }
    const char* what() const noexcept override;

    bool operator==(const Failure& other) const {
        bool texts = kind_ == Kind::rejected || kind_ == Kind::key;
        return kind_ == other.kind_ && (!texts || text_ == other.text_);
    }

private:
    Kind kind_;
    std::string text_;
};

// Two fixed values the ring's firmware builds into its proofs as well; any
// other value fails every proof. One ASCII character between the fields of a
// proof message, and four in front of the nonce.
inline constexpr char kProofSeparator = '|';
inline constexpr std::string_view kHostLabel = "HOST";

struct Identity {
    std::string sn;
    // Six uppercase hexadecimal pairs joined by ':'.
    std::string mac;
    std::string deviceID;
    bool operator==(const Identity&) const = default;
};

struct Challenge {
    // 32 hexadecimal digits, as the ring sent them.
    std::string nonce;
    // 64 bytes: the ring's proof in lowercase hexadecimal.
    Bytes proof;
    bool operator==(const Challenge&) const = default;
};

// The ring does not require binding: nothing more is exchanged.
struct Disabled {
    bool operator==(const Disabled&) const = default;
};
using ChallengeReply = std::variant<Disabled, Challenge>;

// A read cursor over a reply of length-prefixed fields.
class Reader {
public:
    explicit Reader(ByteView bytes) : bytes_(bytes) {}
    // The next field; malformed when it runs past the end.
    ByteView field();
    bool atEnd() const { return position_ == bytes_.size(); }

private:
    ByteView bytes_;
    size_t position_ = 0;
};

extern const Bytes bindInfoRequest;
extern const Bytes challengeRequest;

// The text of a rejection record, or nothing when the reply is not one.
std::optional<std::string> rejection(ByteView reply);
// The user the ring is bound to (possibly empty).
std::string boundUser(ByteView reply);
ChallengeReply challengeReply(ByteView reply);
Identity identity(ByteView reply);
// Checks the ring's proof, then builds the host's proof payload. The bind
// key and the keys derived from it are wiped before this returns.
Bytes startPayload(const Secret& bindKey, const Identity& identity, const Challenge& challenge);
// Whether a proof reply accepts the host's proof; rejected or malformed otherwise.
void proofReply(ByteView reply);

std::string hex(ByteView bytes);
// HMAC-SHA256 of the message under the key, as 64 lowercase hexadecimal bytes.
Secret hmacHex(ByteView key, ByteView message);
// Equal bytes, in time that does not depend on where they differ.
bool constantTimeEqual(ByteView a, ByteView b);

} // namespace zelto::RingAuth
