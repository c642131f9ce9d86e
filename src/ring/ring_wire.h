// The ring's byte protocol: frames with their resynchronising parser, the
// CRC-32 of audio packets, bounded little-endian readers, the fixed records
// and the assembly of audio slices. Pure byte handling: no clock, no I/O.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zelto {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

namespace RingWire {

// The error of the whole ring subsystem.
class Failure : public std::exception {
public:
    enum class Kind {
        rejected,
        malformed,
        checksum,
        overflow,
        conflict,
        gap,
        digest,
        opus,
        samples,
        stale,
        disconnected,
        timeout,
        unsupported,
        ownership,
        busy,
    };

    Failure(Kind kind) : kind_(kind) {}
    static Failure rejected(uint8_t status) { return Failure(Kind::rejected, status); }

    Kind kind() const { return kind_; }
    // The ring's status byte of a rejection; 0 otherwise.
    uint8_t status() const { return status_; }
    const char* what() const noexcept override;

    bool operator==(const Failure& other) const {
        return kind_ == other.kind_ && (kind_ != Kind::rejected || status_ == other.status_);
    }

private:
    Failure(Kind kind, uint8_t status) : kind_(kind), status_(status) {}
    Kind kind_;
    uint8_t status_ = 0;
};

// The control command byte, in both directions.
inline constexpr uint8_t kControlCommand = 0x3B;
// Largest payload an outbound frame can carry (the length counts the command).
inline constexpr size_t kMaxOutboundPayload = 65534;
// Accepted inbound length field (command byte plus payload).
inline constexpr size_t kMaxInboundLength = 4096;
// Audio of one stream lies within these many bytes.
inline constexpr int64_t kStreamLimit = 8388608;

// One outbound frame: AA 55, sequence and length big-endian, command, payload,
// XOR check, CR LF. A payload longer than kMaxOutboundPayload bytes, which the
// length field cannot count, is an overflow.
Bytes frame(uint16_t sequence, ByteView payload, uint8_t command);

struct Frame {
    uint8_t command = 0;
    Bytes payload;
    bool operator==(const Frame&) const = default;
};

// Reassembles inbound frames (BB 88 ...) from notifications of any size.
// Between calls it holds fewer than 7 bytes or the start of one frame whose
// header passed its checks; bad bytes are dropped one at a time.
class Parser {
public:
    // Every complete valid frame at the front, in arrival order.
    std::vector<Frame> frames(ByteView bytes);
    // The payloads of the control frames; other frames are consumed and dropped.
    std::vector<Bytes> append(ByteView bytes);
    // Bytes held for a frame still incomplete.
    size_t buffered() const { return bytes_.size() - start_; }

private:
    Bytes bytes_;
    // Bytes before this index are consumed; compacted once per call.
    size_t start_ = 0;
};

// The standard CRC-32 (ISO-HDLC, as zlib computes it).
uint32_t crc32(ByteView bytes);

// Little-endian unsigned readers; malformed when the field runs past the end.
uint16_t u16(ByteView bytes, size_t offset);
uint32_t u32(ByteView bytes, size_t offset);
uint64_t u64(ByteView bytes, size_t offset);
// Appends `width` bytes of `value`, least significant first.
void appendLE(Bytes& out, uint64_t value, int width);
// A few fixed bytes followed by `tail`, sized once.
Bytes prefixed(std::initializer_list<uint8_t> head, ByteView tail);

// One value of the audio characteristic: a slice of a capture's stream.
struct Packet {
    uint64_t stream = 0;
    uint64_t epoch = 0;
    int64_t offset = 0;
    bool preRoll = false;
    Bytes data;
    bool operator==(const Packet&) const = default;

    static Packet decode(ByteView bytes);
    // The wire form of a packet (what a ring sends).
    Bytes encode() const;
};

// The ring's 128-byte state record.
struct Snapshot {
    static constexpr size_t size = 128;
    uint8_t action = 0;
    uint8_t phase = 0;
    uint8_t role = 0;
    uint8_t reason = 0;
    uint8_t streamState = 0;
    uint16_t flags = 0;
    uint64_t link = 0;
    uint64_t epoch = 0;
    uint64_t transfer = 0;
    uint64_t stream = 0;
    uint64_t lease = 0;
    uint32_t revision = 0;
    uint32_t eventSequence = 0;
    bool operator==(const Snapshot&) const = default;

    static Snapshot decode(ByteView bytes);
    Bytes encode() const;
    // Why the ring is not ready for this host, or nothing.
    std::optional<std::string> preparationWaitReason() const;
};

// The 144-byte receipt that ends a capture.
inline constexpr size_t kReceiptSize = 144;

struct Receipt {
    uint64_t epoch = 0;
    uint64_t stream = 0;
    uint64_t end = 0;
    uint64_t frames = 0;
    uint64_t samples = 0;
    // SHA-256 of the stream's bytes.
    Bytes hash = Bytes(32);
    bool operator==(const Receipt&) const = default;

    static Receipt decode(ByteView bytes);
    Bytes encode() const;
};

// The fields of a receipt the ring still keeps.
struct RetainedReceipt {
    uint64_t epoch = 0;
    uint64_t stream = 0;
    uint64_t end = 0;
    Bytes hash = Bytes(32);
    bool operator==(const RetainedReceipt&) const = default;

    static RetainedReceipt decode(ByteView bytes);
};

// A capture's stream bytes placed by offset, zeros in the holes.
struct Assembly {
    struct Range {
        int64_t lower = 0;
        int64_t upper = 0;
        bool operator==(const Range&) const = default;
    };
    static constexpr size_t maxRanges = 4096;

    Bytes bytes;
    // Sorted, disjoint and never touching.
    std::vector<Range> ranges;

    void insert(int64_t offset, ByteView data);
    // The end of the bytes held from offset 0 without a hole.
    int64_t contiguousPrefix() const;
    bool operator==(const Assembly&) const = default;
};

} // namespace RingWire

} // namespace zelto
