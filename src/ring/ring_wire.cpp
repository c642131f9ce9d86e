/*
 * Converts between the ring's raw bytes and typed values, throwing Failure when bytes break a
 * format. Notifications go into a Parser, which keeps an unfinished frame between calls and hands
 * out complete ones. The record decoders take one whole value and check its size before reading at
 * fixed offsets, and their encoders start from a zero-filled buffer so that reserved bytes need no
 * code. Assembly places audio slices by offset and tracks which bytes are really held. Numbers in
 * the records are little-endian while the frame header is big-endian, so the two do not share
 * helpers.
 */
#include "ring/ring_wire.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace zelto::RingWire {

namespace {

using Kind = Failure::Kind;

constexpr uint8_t kInboundMagic0 = 0xBB;
constexpr uint8_t kInboundMagic1 = 0x88;
// Header (magic, sequence, length) plus command byte.
constexpr size_t kHeader = 7;

// Compares the offset first and then subtracts, because offset + width could wrap around for a
// huge offset and pass as small.
bool fits(ByteView bytes, size_t offset, size_t width) {
    return offset <= bytes.size() && bytes.size() - offset >= width;
}

// Starts at the highest byte and shifts down to the lowest, so the bytes 34 12 give 0x1234. The
// bounds are checked before a byte is read.
uint64_t readLE(ByteView bytes, size_t offset, size_t width) {
    if (!fits(bytes, offset, width)) throw Failure(Kind::malformed);
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) value = value << 8 | bytes[offset + i];
    return value;
}

// Writes into space that must already exist and checks no bounds, so callers size the buffer
// first.
void putLE(Bytes& out, size_t offset, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) out[offset + i] = uint8_t(value >> (8 * i));
}

bool allZero(ByteView bytes, size_t offset, size_t width) {
    for (size_t i = 0; i < width; ++i)
        if (bytes[offset + i]) return false;
    return true;
}

} // namespace

// The text names the kind alone; the status byte of a rejection has to be read through status().
// The strings are literals, so nothing is allocated and the noexcept promise holds.
const char* Failure::what() const noexcept {
    switch (kind_) {
    case Kind::rejected: return "rejected";
    case Kind::malformed: return "malformed";
    case Kind::checksum: return "checksum";
    case Kind::overflow: return "overflow";
    case Kind::conflict: return "conflict";
    case Kind::gap: return "gap";
    case Kind::digest: return "digest";
    case Kind::opus: return "opus";
    case Kind::samples: return "samples";
    case Kind::stale: return "stale";
    case Kind::disconnected: return "disconnected";
    case Kind::timeout: return "timeout";
    case Kind::unsupported: return "unsupported";
    case Kind::ownership: return "ownership";
    case Kind::busy: return "busy";
    }
    return "unknown";
}

Bytes frame(uint16_t sequence, ByteView payload, uint8_t command) {
    // The length field cannot describe more (and with the bound known, GCC 12
    // no longer reports a false overflow below).
    if (payload.size() > kMaxOutboundPayload) throw Failure(Kind::overflow);
    const size_t length = payload.size() + 1;
    // Seven header bytes, the payload, then check, CR and LF. Sequence 1 with command 0x3B and no
    // payload gives AA 55 00 01 00 01 3B 3B 0D 0A.
    Bytes out(7 + payload.size() + 3);
    const uint8_t header[] = {0xAA, 0x55, uint8_t(sequence >> 8), uint8_t(sequence),
                              uint8_t(length >> 8), uint8_t(length), command};
    std::copy(std::begin(header), std::end(header), out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + 7);
    const size_t end = 7 + payload.size();
    uint8_t check = 0;
    // The check starts at index 2: it covers sequence, length, command and payload but not the two
    // magic bytes.
    for (size_t i = 2; i < end; ++i) check ^= out[i];
    out[end] = check;
    out[end + 1] = 0x0D;
    out[end + 2] = 0x0A;
    return out;
}

std::vector<Frame> Parser::frames(ByteView input) {
    bytes_.insert(bytes_.end(), input.begin(), input.end());
    std::vector<Frame> out;
    while (bytes_.size() - start_ >= kHeader) {
        const uint8_t* b = bytes_.data() + start_;
        size_t held = bytes_.size() - start_;
        size_t length = size_t(b[4]) << 8 | b[5];
        // Only one byte is skipped after a bad header, since a real frame may start at the very
        // next byte. A length of 0 is refused because the length counts the command byte.
        if (b[0] != kInboundMagic0 || b[1] != kInboundMagic1 || length == 0 ||
            length > kMaxInboundLength) {
            ++start_;
            continue;
        }
        // The 9 extra bytes are magic, sequence and length (6) plus check, CR and LF (3). A length
        // of 4 makes a 13-byte frame: command at 6, payload at 7 to 9, check at 10, CR and LF at
        // 11 and 12.
        if (held < length + 9) break; // the rest has not arrived yet
        uint8_t check = 0;
        for (size_t i = 2; i <= 5 + length; ++i) check ^= b[i];
        if (b[7 + length] != 0x0D || b[8 + length] != 0x0A || b[6 + length] != check) {
            ++start_;
            continue;
        }
        out.push_back(Frame{b[6], Bytes(b + 7, b + 6 + length)});
        start_ += length + 9;
    }
    // One move per call instead of one per dropped byte.
    bytes_.erase(bytes_.begin(), bytes_.begin() + ptrdiff_t(start_));
    start_ = 0;
    return out;
}

std::vector<Bytes> Parser::append(ByteView input) {
    std::vector<Bytes> payloads;
    for (auto& f : frames(input))
        if (f.command == kControlCommand) payloads.push_back(std::move(f.payload));
    return payloads;
}

uint32_t crc32(ByteView bytes) {
    // Fetches zlib's starting value. Each piece below continues from the previous result, so
    // splitting the input does not change the CRC.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes a 32-bit length; feed larger inputs in pieces.
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        uInt n = uInt(std::min<size_t>(left, 1u << 30));
        crc = ::crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return uint32_t(crc);
}

uint16_t u16(ByteView bytes, size_t offset) { return uint16_t(readLE(bytes, offset, 2)); }
uint32_t u32(ByteView bytes, size_t offset) { return uint32_t(readLE(bytes, offset, 4)); }
uint64_t u64(ByteView bytes, size_t offset) { return readLE(bytes, offset, 8); }

// Packet: 02 04 00 00, stream, 0, offset, length, epoch, pre-roll, data, CRC.
Packet Packet::decode(ByteView b) {
    size_t total = b.size();
    // The size test comes first and makes the fixed indexes after it valid: 32 bytes of head, at
    // least one of data and 4 of CRC. The length field counts epoch, pre-roll and data, so a
    // 37-byte packet carries 10.
    if (total < 37 || b[0] != 0x02 || b[1] != 0x04 || b[2] != 0 || b[3] != 0 || b[12] != 0 ||
        size_t(u16(b, 21)) + 27 != total || b[31] > 1)
        throw Failure(Kind::malformed);
    if (crc32(b.first(total - 4)) != u32(b, total - 4)) throw Failure(Kind::checksum);
    Packet p;
    p.stream = u64(b, 4);
    p.epoch = u64(b, 23);
    uint64_t offset = u64(b, 13);
    size_t dataLength = total - 36;
    // The offset is tested by itself before the sum, which keeps the 64-bit addition from
    // wrapping. A zero stream or epoch is reported as overflow too, not as malformed.
    if (p.stream == 0 || p.epoch == 0 || offset > uint64_t(kStreamLimit) ||
        offset + dataLength > uint64_t(kStreamLimit))
        throw Failure(Kind::overflow);
    p.offset = int64_t(offset);
    p.preRoll = b[31] == 1;
    p.data.assign(b.begin() + 32, b.end() - 4);
    return p;
}

void appendLE(Bytes& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

Bytes Packet::encode() const {
    size_t total = data.size() + 36;
    Bytes out(total, 0);
    out[0] = 0x02;
    out[1] = 0x04;
    putLE(out, 4, stream, 8);
    putLE(out, 13, uint64_t(offset), 8);
    putLE(out, 21, total - 27, 2);
    putLE(out, 23, epoch, 8);
    out[31] = preRoll ? 1 : 0;
    std::copy(data.begin(), data.end(), out.begin() + 32);
    // Written last because it covers all the bytes before it.
    putLE(out, total - 4, crc32(ByteView(out).first(total - 4)), 4);
    return out;
}

Snapshot Snapshot::decode(ByteView b) {
    if (b.size() != size) throw Failure(Kind::malformed);
    Snapshot s;
    s.action = b[1];
    s.phase = b[3];
    s.role = b[4];
    s.reason = b[5];
    s.flags = u16(b, 6);
    s.link = u64(b, 8);
    s.epoch = u64(b, 16);
    s.transfer = u64(b, 24);
    s.stream = u64(b, 32);
    s.lease = u64(b, 104);
    s.eventSequence = u32(b, 116);
    s.revision = u32(b, 120);
    s.streamState = b[124];
    // Judged together after reading, so a bad record never leaves this function. Bytes 40 to 103
    // and 112 to 115 are not looked at, and encode writes them as zero.
    bool fields = b[0] == 1 && s.action <= 14 && b[2] == 0 && s.phase <= 7 && s.role <= 3 &&
                  s.reason <= 12 && s.flags <= 0x0FFF && s.link != 0 && s.epoch != 0 &&
                  s.streamState <= 8 && allZero(b, 125, 3);
    // A lease is accepted only with role 2, and flag bit 0 demands both role 2 and a nonzero
    // lease. Role 2 with lease 0 passes while that bit is clear; role 1 with lease 5 fails.
    bool lease = (s.lease == 0 || s.role == 2) && (!(s.flags & 1) || (s.role == 2 && s.lease != 0));
    if (!fields || !lease) throw Failure(Kind::malformed);
    return s;
}

Bytes Snapshot::encode() const {
    Bytes out(size, 0);
    out[0] = 1;
    out[1] = action;
    out[3] = phase;
    out[4] = role;
    out[5] = reason;
    putLE(out, 6, flags, 2);
    putLE(out, 8, link, 8);
    putLE(out, 16, epoch, 8);
    putLE(out, 24, transfer, 8);
    putLE(out, 32, stream, 8);
    putLE(out, 104, lease, 8);
    putLE(out, 116, eventSequence, 4);
    putLE(out, 120, revision, 4);
    out[124] = streamState;
    return out;
}

// The order of the tests is the priority, and the first match wins. With stream state 4, a nonzero
// stream and role 2 the answer is "busy_recording", not "busy_receiver".
std::optional<std::string> Snapshot::preparationWaitReason() const {
    if (streamState >= 3 && streamState <= 5 && stream != 0) return "busy_recording";
    if (flags & 0x0100) return "busy_receipt";
    if (phase >= 2 && phase <= 4) return "busy_handoff";
    if (role == 2) return "busy_receiver";
    return std::nullopt;
}

namespace {

bool receiptHeader(ByteView b) {
    return b.size() == kReceiptSize && b[0] == 1 && b[1] == 2 && b[2] == 1;
}

} // namespace

Receipt Receipt::decode(ByteView b) {
    if (!receiptHeader(b)) throw Failure(Kind::malformed);
    Receipt r;
    r.epoch = u64(b, 16);
    r.stream = u64(b, 24);
    r.end = u64(b, 40);
    r.frames = u64(b, 56);
    r.samples = u64(b, 72);
    bool valid = (b[3] == 0 || b[3] == 9) && u32(b, 4) == 3 && u64(b, 8) == 0 && r.epoch != 0 &&
                 r.stream != 0 && u64(b, 32) == 0 && r.end <= uint64_t(kStreamLimit) &&
                 u64(b, 48) == 0 && r.frames != 0 && u64(b, 64) == 0 && r.samples != 0;
    if (!valid) throw Failure(Kind::malformed);
    // The hash is stored twice, at 80 and at 112, and the copies must agree. This compares the
    // copies with each other; the audio itself is not hashed here.
    if (!std::equal(b.begin() + 80, b.begin() + 112, b.begin() + 112)) throw Failure(Kind::digest);
    r.hash.assign(b.begin() + 80, b.begin() + 112);
    return r;
}

Bytes Receipt::encode() const {
    Bytes out(kReceiptSize, 0);
    out[0] = 1;
    out[1] = 2;
    out[2] = 1;
    putLE(out, 4, 3, 4);
    putLE(out, 16, epoch, 8);
    putLE(out, 24, stream, 8);
    putLE(out, 40, end, 8);
    putLE(out, 56, frames, 8);
    putLE(out, 72, samples, 8);
    // Fills both copies at once, as decode expects. A hash shorter than 32 bytes leaves zeros
    // behind it, and extra bytes are ignored.
    for (size_t i = 0; i < 32 && i < hash.size(); ++i) out[80 + i] = out[112 + i] = hash[i];
    return out;
}

// Looser than Receipt::decode: it skips the reserved fields, frame and sample counts and the
// second hash copy.
RetainedReceipt RetainedReceipt::decode(ByteView b) {
    if (!receiptHeader(b)) throw Failure(Kind::malformed);
    RetainedReceipt r;
    r.epoch = u64(b, 16);
    r.stream = u64(b, 24);
    r.end = u64(b, 40);
    if (r.epoch == 0 || r.stream == 0 || r.end > uint64_t(kStreamLimit))
        throw Failure(Kind::malformed);
    r.hash.assign(b.begin() + 80, b.begin() + 112);
    return r;
}

void Assembly::insert(int64_t offset, ByteView data) {
    if (offset < 0 || offset > kStreamLimit || data.empty() ||
        int64_t(data.size()) > kStreamLimit - offset)
        throw Failure(Kind::overflow);
    int64_t end = offset + int64_t(data.size());
    // Ranges are sorted and disjoint: the first that may overlap or touch is
    // the last one starting at or before the new slice's start.
    auto first = std::upper_bound(ranges.begin(), ranges.end(), offset,
                                  [](int64_t value, const Range& r) { return value < r.lower; });
    if (first != ranges.begin()) --first;
    // Overlapping bytes are compared before anything is written, so a conflict leaves the assembly
    // unchanged. With [0,100) held, a 40-byte slice at 80 has its first 20 bytes compared with
    // bytes 80 to 99.
    for (auto it = first; it != ranges.end() && it->lower < end; ++it) {
        int64_t lo = std::max(it->lower, offset), hi = std::min(it->upper, end);
        if (lo < hi && !std::equal(bytes.begin() + lo, bytes.begin() + hi,
                                   data.begin() + (lo - offset)))
            throw Failure(Kind::conflict);
    }
    if (int64_t(bytes.size()) < end) bytes.resize(size_t(end), 0);
    std::copy(data.begin(), data.end(), bytes.begin() + offset);

    // Absorbs the ranges that overlap or merely touch the slice, which keeps the list sorted and
    // never touching. With [0,100) and [150,200) held, the slice [100,150) leaves the single range
    // [0,200).
    Range merged{offset, end};
    auto lo = first;
    while (lo != ranges.end() && lo->upper < offset) ++lo;
    auto hi = lo;
    while (hi != ranges.end() && hi->lower <= end) {
        merged.lower = std::min(merged.lower, hi->lower);
        merged.upper = std::max(merged.upper, hi->upper);
        ++hi;
    }
    auto at = ranges.erase(lo, hi);
    ranges.insert(at, merged);
    if (ranges.size() > maxRanges) throw Failure(Kind::overflow);
}

// One look at the first range is enough because touching ranges are always merged. [0,100) and
// [150,200) give 100; a first range starting at 50 gives 0.
int64_t Assembly::contiguousPrefix() const {
    return !ranges.empty() && ranges.front().lower == 0 ? ranges.front().upper : 0;
}

} // namespace zelto::RingWire
