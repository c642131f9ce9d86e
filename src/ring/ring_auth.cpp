/*
 * Parses the ring's replies during authentication and builds the host's answer to its challenge.
 * The identity and challenge replies are split into length-prefixed fields and validated before
 * use; malformed input throws. startPayload then needs both results and the bind key: it checks
 * the ring's proof over identity and nonce first, and only after a match computes the host's own
 * proof. proofReply judges the ring's response to a proof. Key material is kept in Secret objects,
 * and the plain hex copies made on the way are wiped.
 */
#include "ring/ring_auth.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

#include "support/text.h"

namespace zelto::RingAuth {

namespace {

using Kind = Failure::Kind;

constexpr size_t kNonceLength = 32;
constexpr size_t kProofLength = 64;

std::string_view text(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

ByteView view(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string utf8Field(ByteView bytes) {
    if (!isValidUtf8(text(bytes))) throw Failure(Kind::malformed);
    return std::string(text(bytes));
}

bool isHexDigit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// device id, serial number, MAC text and the last field, separated.
std::string proofMessage(const Identity& id, std::string_view last) {
    std::string message;
    message.reserve(id.deviceID.size() + id.sn.size() + id.mac.size() + last.size() + 3);
    for (std::string_view part : {std::string_view(id.deviceID), std::string_view(id.sn),
                                  std::string_view(id.mac)}) {
        message += part;
        message += kProofSeparator;
    }
    message += last;
    return message;
}

} // namespace

const char* Failure::what() const noexcept {
    switch (kind_) {
    case Kind::rejected: return "rejected";
    case Kind::key: return "key";
    case Kind::malformed: return "malformed";
    case Kind::verification: return "verification";
    case Kind::unbound: return "unbound";
    case Kind::pairing: return "pairing";
    case Kind::keyTimeout: return "keyTimeout";
    }
    return "unknown";
}

const Bytes bindInfoRequest{0x01, 0x00};
const Bytes challengeRequest{0x01};

// Reads one length byte and that many bytes: 02 41 42 yields 41 42 and moves the position to 3.
// The result is a view into the reply, so the reply must outlive it.
ByteView Reader::field() {
    if (position_ >= bytes_.size()) throw Failure(Kind::malformed);
    size_t n = bytes_[position_++];
    if (bytes_.size() - position_ < n) throw Failure(Kind::malformed);
    ByteView out = bytes_.subspan(position_, n);
    position_ += n;
    return out;
}

// No value means the reply is not a rejection. An empty string is still one, whose message is
// absent or cut short; callers must test the optional, not the text.
std::optional<std::string> rejection(ByteView reply) {
    if (reply.empty() || reply[0] != 0x00) return std::nullopt;
    if (reply.size() == 1) return std::string();
    size_t n = reply[1];
    if (reply.size() - 2 < n) return std::string();
    return sanitizeUtf8(text(reply.subspan(2, n)));
}

std::string boundUser(ByteView reply) {
    // The length byte must account for the whole reply: 01 02 41 42 is four bytes, 2 + 2.
    if (reply.size() < 2 || reply[0] != 0x01 || reply.size() != size_t(reply[1]) + 2)
        throw Failure(Kind::malformed);
    return utf8Field(reply.subspan(2));
}

ChallengeReply challengeReply(ByteView reply) {
    if (auto message = rejection(reply)) {
        // A disabled bind is a normal result for the caller to handle, unlike the other
        // rejections, which throw.
        if (*message == "bind disabled") return Disabled{};
        if (*message == "not bound") throw Failure(Kind::unbound);
        throw Failure(Kind::rejected, *message);
    }
    if (reply.empty() || reply[0] != 0x01) throw Failure(Kind::malformed);
    Reader reader(reply.subspan(1));
    ByteView nonce = reader.field();
    ByteView proof = reader.field();
    // The nonce is kept exactly as sent, letter case included, because the proofs are computed
    // over its text.
    std::string nonceText = utf8Field(nonce);
    bool hexNonce = nonce.size() == kNonceLength;
    for (uint8_t c : nonce) hexNonce = hexNonce && isHexDigit(c);
    if (!reader.atEnd() || !hexNonce || proof.size() != kProofLength)
        throw Failure(Kind::malformed);
    return Challenge{std::move(nonceText), Bytes(proof.begin(), proof.end())};
}

Identity identity(ByteView reply) {
    Reader reader(reply);
    ByteView sn = reader.field();
    ByteView mac = reader.field();
    ByteView device = reader.field();
    Identity id;
    id.sn = trimWhitespace(utf8Field(sn));
    id.deviceID = trimWhitespace(utf8Field(device));
    // The text fields are tested after trimming, so one made up of whitespace counts as empty and
    // is refused.
    if (!reader.atEnd() || id.sn.empty() || id.deviceID.empty() || mac.size() != 6)
        throw Failure(Kind::malformed);
    char textMac[18];
    // The address arrives last byte first: 06 05 04 03 02 01 becomes 01:02:03:04:05:06. The proofs
    // use this text, so its capitals and colons matter.
    std::snprintf(textMac, sizeof textMac, "%02X:%02X:%02X:%02X:%02X:%02X", mac[5], mac[4], mac[3],
                  mac[2], mac[1], mac[0]);
    id.mac = textMac;
    return id;
}

void proofReply(ByteView reply) {
    // A rejection carries its own message and is told apart before any other unexpected first byte
    // becomes malformed.
    if (auto message = rejection(reply)) throw Failure(Kind::rejected, *message);
    if (reply.empty() || reply[0] != 0x03) throw Failure(Kind::malformed);
}

Bytes startPayload(const Secret& bindKey, const Identity& id, const Challenge& challenge) {
    if (bindKey.empty()) throw Failure(Kind::key, "auth_unavailable");
    Secret key;
    {
        // The HMAC key is the hex text of the bind key, not its raw bytes. The temporary string is
        // wiped over its full capacity once Secret has been built from it.
        std::string keyHex = hex(ByteView(bindKey.data(), bindKey.size()));
        key = Secret(keyHex);
        wipeMemory(keyHex.data(), keyHex.capacity());
    }
    auto keyView = ByteView(key.data(), key.size());

    std::string ringMessage = proofMessage(id, challenge.nonce);
    Secret expected = hmacHex(keyView, view(ringMessage));
    // The expected proof is lowercase hex, so the ring's must be lowercase too. Nothing is
    // computed for the host's side until it matches.
    if (!constantTimeEqual(ByteView(expected.data(), expected.size()), challenge.proof))
        throw Failure(Kind::verification);

    std::string labelled = std::string(kHostLabel) + challenge.nonce;
    // The host signs with a second key, derived from label and nonce, and again uses its 64 hex
    // characters as the key. The same labelled text also ends the signed message.
    Secret derived = hmacHex(keyView, view(labelled));
    std::string hostMessage = proofMessage(id, labelled);
    Secret proof = hmacHex(ByteView(derived.data(), derived.size()), view(hostMessage));

    Bytes payload;
    payload.reserve(3 + labelled.size() + proof.size());
    payload.push_back(0x03);
    // Each length takes a single byte, so label and nonce together must stay within 255 bytes.
    payload.push_back(uint8_t(labelled.size()));
    payload.insert(payload.end(), labelled.begin(), labelled.end());
    payload.push_back(uint8_t(proof.size()));
    payload.insert(payload.end(), proof.data(), proof.data() + proof.size());
    return payload;
}

std::string hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High half first: 0xA3 becomes "a3".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Secret hmacHex(ByteView key, ByteView message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty key still needs a valid pointer.
    static const unsigned char none = 0;
    if (!HMAC(EVP_sha256(), key.empty() ? &none : key.data(), int(key.size()), message.data(),
              message.size(), mac, &length))
        throw Failure(Kind::verification);
    // SHA-256 gives 32 bytes, hence 64 characters; the raw digest and the plain text copy are both
    // wiped before returning.
    std::string text = hex(ByteView(mac, length));
    wipeMemory(mac, sizeof mac);
    Secret out(text);
    wipeMemory(text.data(), text.capacity());
    return out;
}

bool constantTimeEqual(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    volatile uint8_t difference = 0;
    // Differences are gathered over the full length instead of stopping at the first, so the time
    // taken does not show where two values part. The volatile keeps the compiler from adding an
    // early exit.
    for (size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

} // namespace zelto::RingAuth
