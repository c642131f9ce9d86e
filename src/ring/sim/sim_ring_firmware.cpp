/*
 * Plays the ring's side of the protocol on plain bytes. Host writes enter write(), which cuts them
 * into frames and hands them to auth() or, once authentication allows it, to control(); serve()
 * then answers or changes the state. Presses, gestures and captures leave through methods that
 * return notifications for the caller to deliver. Nearly everything shares snapshot_, whose epoch,
 * revision, leases and stream number decide which requests are accepted. A capture runs as
 * beginCapture(), then nextPacket() until it returns nothing, then endCapture().
 */
#include "ring/sim/sim_ring_firmware.h"

#include <openssl/evp.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "ring/ring_gatt.h"

namespace zelto {

namespace {

// Reads a little-endian number of up to 8 bytes: 34 12 with width 2 gives 0x1234. Bytes past the
// end count as zero, so a short payload never reads out of range but can yield 0; callers that
// compare leases therefore have to rule out 0 themselves.
uint64_t readLE(ByteView bytes, size_t offset, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        if (offset + size_t(i) < bytes.size()) v |= uint64_t(bytes[offset + size_t(i)]) << (8 * i);
    return v;
}

Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The leading zero byte marks a refusal, then come the length and the text: "not bound" becomes 00
// 09 and nine characters. The length is a single byte, so texts must stay under 256 characters.
Bytes rejectionRecord(std::string_view text) {
    Bytes out(2 + text.size());
    out[1] = uint8_t(text.size());
    std::copy(text.begin(), text.end(), out.begin() + 2);
    return out;
}

Bytes sha256(ByteView bytes) {
    Bytes out(32);
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

std::string hex2(unsigned v) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02x", v);
    return buffer;
}

} // namespace

// Each frame is 960 samples, 60 ms at 16 kHz, stored as index byte, length byte and packet. The
// index byte wraps, so frame 256 is numbered 0 again, while `frames` keeps the full count.
OpusToneStream encodeOpusTone(int frames, double frequency, int bitrate) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    if (!encoder || error != OPUS_OK) throw std::runtime_error("cannot make an Opus encoder");
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
    OpusToneStream s;
    std::vector<int16_t> pcm(960);
    // 255 bytes at most, so that the packet length fits the single length byte written before it.
    unsigned char packet[255];
    for (int f = 0; f < frames; ++f) {
        // The sample position runs on across frames (f * 960 + i), which keeps the sine continuous
        // at frame borders. The peak is 0.3 * 32767, about 9830.
        for (int i = 0; i < 960; ++i)
            pcm[size_t(i)] = int16_t(0.3 * 32767 * std::sin(2 * M_PI * frequency * double(f * 960 + i) / 16000));
        int n = opus_encode(encoder, pcm.data(), 960, packet, sizeof packet);
        // The encoder is a raw pointer, so it has to be destroyed before the exception leaves the
        // function.
        if (n <= 0) {
            opus_encoder_destroy(encoder);
            throw std::runtime_error("Opus encoding failed");
        }
        s.frameStarts.push_back(s.bytes.size());
        s.bytes.push_back(uint8_t(f));
        s.bytes.push_back(uint8_t(n));
        s.bytes.insert(s.bytes.end(), packet, packet + n);
    }
    opus_encoder_destroy(encoder);
    s.frames = uint64_t(frames);
    return s;
}

SimRingFirmware::SimRingFirmware(Config config) : config_(std::move(config)) {
    // Bound to someone else: with that user's key, not the one given.
    if (config_.binding == "other") config_.bindKey = Secret("a key of someone else");
    // Starting values that differ from zero, so a request whose epoch or revision is missing, and
    // therefore reads as 0, does not match.
    snapshot_.epoch = 7;
    snapshot_.revision = 1;
    snapshot_.eventSequence = 1;
    if (config_.ownedByOther) owner_ = Bytes(16, 0xEE);
    // A receipt the host can query and finish without a capture in this run: one frame of 960
    // samples ending at byte 64, with the hash of 64 bytes of value 1. Flag 0x0100 announces it,
    // as endCapture() does for a real one.
    if (config_.retainedReceipt) {
        RingWire::Receipt r;
        r.epoch = snapshot_.epoch;
        r.stream = 0x40;
        r.end = 64;
        r.frames = 1;
        r.samples = 960;
        r.hash = sha256(Bytes(64, 1));
        receipt_ = r;
        snapshot_.flags |= 0x0100;
    }
}

// Half-received frames, the nonce and the accepted proof belong to one connection, so the host has
// to authenticate again on each. Leases are not touched here; disconnected() drops those.
void SimRingFirmware::connected(uint64_t link) {
    snapshot_.link = link;
    inbound_.clear();
    nonce_.clear();
    proofAccepted_ = false;
    changed();
}

// Leases, the gesture map and unsent packets go, but owner_ and receipt_ stay, so a host that
// reconnects still finds its claim and can fetch the receipt.
void SimRingFirmware::disconnected() {
    // A host that vanished holds nothing any more.
    standbyLease_ = 0;
    ownerLease_ = 0;
    snapshot_.role = 0;
    snapshot_.lease = 0;
    snapshot_.flags &= uint16_t(~0x0001);
    gestureMap_.clear();
    outgoing_.clear();
    // A stream cut off in states 3 to 5 ends as 7, incomplete; a stream that had already ended,
    // say with 6, keeps its state.
    if (snapshot_.streamState >= 3 && snapshot_.streamState <= 5) snapshot_.streamState = 7;
    changed();
}

// Queues a rule that control() applies to the next `count` matching requests. Without an action it
// matches every action of the operation.
void SimRingFirmware::refuse(uint8_t op, std::optional<uint8_t> action, uint8_t status, int count) {
    refusals_.push_back({op, action, status, count});
}

// Proof is needed only when the ring has the authentication characteristic and binding is not
// disabled; otherwise control requests are served at once.
bool SimRingFirmware::authenticated() const {
    return !config_.authentication || config_.binding == "disabled" || proofAccepted_;
}

Bytes SimRingFirmware::ringKey() const {
    // The HMAC key is the hexadecimal text of the bind key's bytes.
    return textBytes(RingAuth::hex(ByteView(config_.bindKey.data(), config_.bindKey.size())));
}

// Ring frames start with BB 88 where host frames start with AA 55. Authentication and control
// frames draw on the same 16-bit sequence, which wraps to 0 after 65535.
Bytes SimRingFirmware::authFrame(uint8_t command, const Bytes& payload) {
    Bytes frame = RingWire::frame(++sequence_, payload, command);
    frame[0] = 0xBB;
    frame[1] = 0x88;
    return frame;
}

std::vector<SimRingFirmware::Notification> SimRingFirmware::txFrames(const Bytes& message) {
    Bytes frame = authFrame(RingWire::kControlCommand, message);
    // Notifications are short: a frame often spans several.
    std::vector<Notification> out;
    // A frame of 250 bytes leaves as pieces of 100, 100 and 50, so the host has to join
    // notifications before parsing.
    for (size_t at = 0; at < frame.size(); at += 100)
        out.push_back({RingGatt::tx, Bytes(frame.begin() + ptrdiff_t(at),
                                           frame.begin() + ptrdiff_t(std::min(frame.size(), at + 100)))});
    return out;
}

std::vector<SimRingFirmware::Notification> SimRingFirmware::write(const std::string& characteristic,
                                                                  ByteView value, double now) {
    // A silent ring discards the bytes instead of buffering them, so requests written meanwhile
    // are not answered later.
    if (silent_) return {};
    std::string key = characteristic == RingGatt::auth ? "auth" : characteristic == RingGatt::rx ? "rx" : "";
    if (key.empty()) return {};
    // Each characteristic has its own buffer, so a frame split over several writes survives and
    // the two channels cannot mix their bytes.
    Bytes& inbound = inbound_[key];
    inbound.insert(inbound.end(), value.begin(), value.end());
    std::vector<Notification> out;
    // Host frames: AA 55, sequence, length (command and payload), command, payload, check, CR LF.
    while (inbound.size() >= 10) {
        // Without the AA 55 marker one byte is dropped and the search goes on, so the reader finds
        // the next frame after stray bytes.
        if (inbound[0] != 0xAA || inbound[1] != 0x55) {
            inbound.erase(inbound.begin());
            continue;
        }
        size_t length = size_t(inbound[4]) << 8 | inbound[5];
        if (length == 0) {
            inbound.erase(inbound.begin());
            continue;
        }
        // Six bytes precede the command and three follow the payload. With length 5 the frame
        // takes 14 bytes: command at 6, payload at 7 to 10. An incomplete frame stays in the
        // buffer for the next write.
        if (inbound.size() < length + 9) break;
        uint8_t command = inbound[6];
        Bytes payload(inbound.begin() + 7, inbound.begin() + ptrdiff_t(6 + length));
        inbound.erase(inbound.begin(), inbound.begin() + ptrdiff_t(length + 9));
        std::vector<Notification> more;
        if (key == "auth")
            more = auth(command, payload);
        else if (command == RingWire::kControlCommand && authenticated())
            more = control(payload, now); // nothing is served before the host proved its key
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

std::vector<SimRingFirmware::Notification> SimRingFirmware::auth(uint8_t command, const Bytes& payload) {
    auto reply = [&](uint8_t c, const Bytes& p) { return Notification{RingGatt::auth, authFrame(c, p)}; };
    const std::string& binding = config_.binding;
    switch (command) {
    // The reply is 01, the length of the user name and the name. An unbound ring sends 01 00, an
    // empty name.
    case RingAuth::kBindInfoOpcode: {
        std::string user = binding == "none" ? "" : binding == "other" ? "someone-else" : config_.userID;
        Bytes p{0x01, uint8_t(user.size())};
        p.insert(p.end(), user.begin(), user.end());
        return {reply(command, p)};
    }
    // Three length-prefixed fields: serial number, address and device ID. For 11:22:33:44:55:66
    // the address goes out as 66 55 44 33 22 11, so the text must hold all six pairs.
    case RingAuth::kIdentityOpcode: {
        Bytes p{uint8_t(config_.sn.size())};
        p.insert(p.end(), config_.sn.begin(), config_.sn.end());
        p.push_back(6);
        // The text form lists the address bytes last first.
        for (int i = 5; i >= 0; --i) p.push_back(uint8_t(std::stoi(config_.mac.substr(size_t(i) * 3, 2), nullptr, 16)));
        p.push_back(uint8_t(config_.deviceID.size()));
        p.insert(p.end(), config_.deviceID.begin(), config_.deviceID.end());
        return {reply(command, p)};
    }
    case RingAuth::kChallengeOpcode: {
        if (binding == "disabled") return {reply(command, rejectionRecord("bind disabled"))};
        if (binding == "none") return {reply(command, rejectionRecord("not bound"))};
        const char sep = config_.constants.separator;
        std::string fields = config_.deviceID + sep + config_.sn + sep + config_.mac + sep;
        // First step: the ring makes a nonce and proves that it knows the key by an HMAC over its
        // own fields and that nonce. The nonce is two 16-digit hex numbers derived from a counter,
        // hence 32 characters, and the same in every run.
        if (payload.size() == 1 && payload[0] == 0x01) {
            char buffer[40];
            uint64_t n = ++nonceCounter_;
            std::snprintf(buffer, sizeof buffer, "%016llx%016llx", (unsigned long long)(0x9e3779b97f4a7c15ULL * n),
                          (unsigned long long)(n * 0x2545F4914F6CDD1DULL));
            nonce_ = buffer;
            Secret proof = RingAuth::hmacHex(ringKey(), textBytes(fields + nonce_));
            Bytes p{0x01, 32};
            p.insert(p.end(), nonce_.begin(), nonce_.end());
            p.push_back(64);
            p.insert(p.end(), proof.data(), proof.data() + proof.size());
            return {reply(command, p)};
        }
        // Second step, accepted only after a nonce was given on this connection. The host's proof
        // uses a key derived from the bind key, the label and the nonce; its hex text keys the
        // HMAC over the ring's fields, the label and the nonce.
        if (!payload.empty() && payload[0] == 0x03 && !nonce_.empty()) {
            std::string labelled = config_.constants.hostLabel + nonce_;
            Secret derived = RingAuth::hmacHex(ringKey(), textBytes(labelled));
            Secret expected = RingAuth::hmacHex(ByteView(derived.data(), derived.size()), textBytes(fields + labelled));
            // Only the last 64 bytes, the hex digest, are compared; whatever the host puts before
            // them is ignored.
            Bytes sent(payload.end() - std::min<ptrdiff_t>(64, ptrdiff_t(payload.size())), payload.end());
            if (!RingAuth::constantTimeEqual(sent, ByteView(expected.data(), expected.size())))
                return {reply(command, rejectionRecord("proof mismatch"))};
            proofAccepted_ = true;
            // Two notifications: the answer to the proof, then the pairing status 1 that the host
            // would otherwise get from pairingStatus().
            return {reply(command, Bytes{0x03}), reply(RingAuth::kPairingOpcode, Bytes{0x01})};
        }
        return {reply(command, rejectionRecord("bad request"))};
    }
    default:
        return {};
    }
}

std::vector<SimRingFirmware::Notification> SimRingFirmware::pairingStatus(uint8_t status) {
    return {{RingGatt::auth, authFrame(RingAuth::kPairingOpcode, Bytes{status})}};
}

// Works on a copy, so the action of one reply does not linger in snapshot_.
Bytes SimRingFirmware::snapshotReply(uint8_t action) {
    RingWire::Snapshot s = snapshot_;
    s.action = action;
    return s.encode();
}

// Eight header bytes, link, standby lease and lifetime make 28 bytes; zeros fill the record up to
// 40.
Bytes SimRingFirmware::standbyReply(uint8_t action, uint8_t state) {
    Bytes out{0x01, action, state, 0x00, 0, 0, 0, 0};
    RingWire::appendLE(out, snapshot_.link, 8);
    RingWire::appendLE(out, standbyLease_, 8);
    RingWire::appendLE(out, config_.standbyTtlMs, 4);
    out.resize(40, 0);
    return out;
}

// A request is 02, operation, a two-byte ID and the payload; operations 0E, 0F and 10 put 01 and
// an action before it. For 02 0F 34 12 01 0A the log gets "0f/0a" and the reply begins 02 8F 34
// 12. Malformed messages get no answer and are not logged.
std::vector<SimRingFirmware::Notification> SimRingFirmware::control(const Bytes& message, double now) {
    if (message.size() < 4 || message[0] != 0x02) return {};
    uint8_t op = message[1];
    uint16_t id = uint16_t(message[2] | message[3] << 8);
    ByteView rest = ByteView(message).subspan(4);
    uint8_t action = 0;
    bool hasAction = op == 0x0E || op == 0x0F || op == 0x10;
    if (hasAction) {
        if (rest.size() < 2 || rest[0] != 0x01) return {};
        action = rest[1];
        rest = rest.subspan(2);
    }
    requests_.push_back(hex2(op) + (hasAction ? "/" + hex2(action) : ""));
    uint8_t status = 0;
    std::optional<Bytes> body;
    // The first matching rule spends one of its uses. A non-zero status skips serve(), so a
    // refused request changes no ring state, though it is already in the log.
    for (auto& r : refusals_)
        if (r.count > 0 && r.op == op && (!r.action || *r.action == action)) {
            --r.count;
            status = r.status;
            break;
        }
    std::erase_if(refusals_, [](auto& r) { return r.count <= 0; });
    if (status == 0) body = serve(op, action, rest, now, status);
    Bytes reply{0x02, uint8_t(op | 0x80), uint8_t(id), uint8_t(id >> 8), status};
    if (status == 0 && body) reply.insert(reply.end(), body->begin(), body->end());
    return txFrames(reply);
}

// Returns the reply body, or sets `status` and returns nothing: the comma in `return status = 3,
// std::nullopt` assigns first and returns the second value.
std::optional<Bytes> SimRingFirmware::serve(uint8_t op, uint8_t action, ByteView p, double now, uint8_t& status) {
    auto echo = [](uint8_t a) { return Bytes{0x01, a}; };
    auto u64 = [&](size_t offset) { return readLE(p, offset, 8); };
    switch (op) {
    case 0x01: {
        Bytes out;
        RingWire::appendLE(out, config_.capabilities, 4);
        RingWire::appendLE(out, 0, 4);
        return out;
    }
    case 0x0E: {
        if (action != 1 || p.size() != 30) return status = 3, std::nullopt;
        Bytes controller(p.begin() + 4, p.begin() + 20);
        bool enabling = p[20] == 0x02;
        Bytes out = echo(1);
        out.resize(112, 0);
        if (enabling) {
            // Sixteen zero bytes mean no owner. A free ring or the same controller may claim; a
            // different one gets status 3. Each successful claim raises the revision, which
            // standby entry must then quote.
            if (std::any_of(owner_.begin(), owner_.end(), [](uint8_t b) { return b; }) && owner_ != controller)
                return status = 3, std::nullopt;
            owner_ = controller;
            ++snapshot_.revision;
            changed();
            out[3] = 2;
            for (int i = 0; i < 4; ++i) out[8 + size_t(i)] = uint8_t(snapshot_.revision >> (8 * i));
            std::copy(controller.begin(), controller.end(), out.begin() + 12);
        } else if (owner_ == controller) {
            owner_ = Bytes(16, 0);
        }
        return out;
    }
    case 0x0F:
        switch (action) {
        case 1: // open
        case 3:
        case 4:
            return snapshotReply(action);
        case 2: {
            // Kind 0, or no kind at all, asks for the snapshot, kind 1 for the receipt, and other
            // kinds for the owner in a record of 96 bytes.
            uint8_t kind = p.empty() ? 0 : p[0];
            if (kind == 0) return snapshotReply(2);
            if (kind == 1) {
                if (!receipt_) return status = 3, std::nullopt;
                return receipt_->encode();
            }
            Bytes out{0x01, 0x02, 0x02, 0x00};
            out.insert(out.end(), owner_.begin(), owner_.end());
            out.resize(96, 0);
            return out;
        }
        case 10: // ownership renewal
            // The check for 0 matters: a payload holding just the epoch reads its missing lease as
            // 0, which would equal ownerLease_ when no lease exists.
            if (u64(0) != snapshot_.epoch || u64(8) != ownerLease_ || ownerLease_ == 0) return status = 9, std::nullopt;
            ++renewals_;
            return snapshotReply(10);
        case 11: { // start request
            // Refused while a capture is running, because beginCapture() would replace its stream
            // number, receipt and unsent packets.
            if (u64(0) != snapshot_.epoch || u64(8) != ownerLease_ || capturing()) return status = 3, std::nullopt;
            // The announcement is this reply; the packets follow.
            beginCapture(CapturePlan{});
            return snapshotReply(11);
        }
        case 12: // stop
            if (u64(0) != snapshot_.epoch || u64(8) != snapshot_.stream) return status = 9, std::nullopt;
            // Only a running stream moves from 4 to 5; repeating the stop gets the same kind of
            // answer without a change. Packets still queued stay queued, and endCapture() sets the
            // final state.
            if (snapshot_.streamState == 4) {
                snapshot_.streamState = 5;
                changed();
            }
            return snapshotReply(12);
        // Ends the ownership lease handed out at standby entry. The controller's claim in owner_
        // is separate and stays.
        case 13: // ownership release
            ownerLease_ = 0;
            snapshot_.role = 0;
            snapshot_.lease = 0;
            snapshot_.flags &= uint16_t(~0x0001);
            changed();
            return echo(13);
        case 14: { // finish receipt
            // The host must name the receipt by epoch, stream and end offset, so it cannot discard
            // one it has not seen. Afterwards the stream is back to 0, and finishing again gets
            // status 9.
            if (!receipt_ || u64(0) != receipt_->epoch || u64(8) != receipt_->stream || u64(16) != receipt_->end)
                return status = 9, std::nullopt;
            receipt_.reset();
            snapshot_.flags &= uint16_t(~0x0100);
            snapshot_.streamState = 0;
            snapshot_.stream = 0;
            changed();
            return snapshotReply(14);
        }
        default:
            return status = 3, std::nullopt;
        }
    case 0x10:
        switch (action) {
        case 1: // standby enter
            // Quoting the current revision and epoch shows that the host knows the latest state;
            // after another claim or a new epoch it must read the snapshot again.
            if (readLE(p, 0, 4) != snapshot_.revision || readLE(p, 4, 8) != snapshot_.epoch) return status = 3, std::nullopt;
            standbyLease_ = nextID_++;
            standbyUntil_ = now + config_.standbyTtlMs / 1000.0;
            // The first entry on a fresh ring gives standby lease 0x5100 and owner lease 0x5101.
            // Entering again gives a new standby lease, 0x5102, but keeps the owner lease. Stream
            // numbers come from the same counter, so none of them coincide.
            if (ownerLease_ == 0) ownerLease_ = nextID_++;
            snapshot_.role = 2;
            snapshot_.lease = ownerLease_;
            snapshot_.flags |= 0x0001;
            changed();
            return standbyReply(1, 1);
        case 3: // renew
            // The deadline is checked here, with a renewal at exactly standbyUntil_ still in time.
            // A failed renewal clears the lease, so the host has to enter standby again.
            if (u64(0) != standbyLease_ || standbyLease_ == 0 || now > standbyUntil_) {
                standbyLease_ = 0;
                return status = 9, std::nullopt;
            }
            standbyUntil_ = now + config_.standbyTtlMs / 1000.0;
            return standbyReply(3, 1);
        case 4:
            if (u64(0) == standbyLease_) standbyLease_ = 0;
            gestureMap_.clear();
            return echo(4);
        default:
            return status = 3, std::nullopt;
        }
    case 0x12: {
        if (p.size() < 2 || p[0] != 0x02) return status = 3, std::nullopt;
        bool set = p[1] == 0x01;
        // The lease sits at offset 8 when setting, after the four map bytes, and at offset 2 when
        // clearing.
        uint64_t lease = set ? readLE(p, 8, 8) : readLE(p, 2, 8);
        if (lease != standbyLease_ || lease == 0) return status = 3, std::nullopt;
        // Clearing counts as a revision too, so a gesture record made under an earlier grant can
        // be told from a current one.
        ++gestureRevision_;
        Bytes out{0x02, uint8_t(set ? 1 : 3), uint8_t(set ? 1 : 0), 0x00};
        RingWire::appendLE(out, gestureRevision_, 4);
        RingWire::appendLE(out, snapshot_.link, 8);
        RingWire::appendLE(out, lease, 8);
        if (set) {
            // The four bytes exist: a non-zero lease read from offset 8 means that the payload is
            // longer than 8 bytes.
            gestureMap_.assign(p.begin() + 2, p.begin() + 6);
            out.insert(out.end(), gestureMap_.begin(), gestureMap_.end());
        } else {
            gestureMap_.clear();
            RingWire::appendLE(out, 0, 4);
        }
        RingWire::appendLE(out, config_.gestureTtlMs, 4);
        RingWire::appendLE(out, 0, 8);
        return out;
    }
    default:
        return status = 3, std::nullopt;
    }
}

std::vector<SimRingFirmware::Notification> SimRingFirmware::pushSnapshot() {
    changed();
    // Shaped like a reply to operation 0F, with request ID 0 and status 0, since no request caused
    // it.
    Bytes message{0x02, 0x8F, 0x00, 0x00, 0x00};
    Bytes body = snapshotReply(0);
    message.insert(message.end(), body.begin(), body.end());
    return txFrames(message);
}

// Requests that quote the old epoch now fail, so the host has to pick up the new one. A kept
// receipt retains its own epoch and is still finished with that.
std::vector<SimRingFirmware::Notification> SimRingFirmware::newEpoch() {
    ++snapshot_.epoch;
    return pushSnapshot();
}

std::vector<SimRingFirmware::Notification> SimRingFirmware::press(uint64_t pressID, uint8_t phase, uint8_t detail,
                                                                  uint32_t sequence, std::optional<uint64_t> stream) {
    Bytes message{0x02, 0x93, 0x00, 0x00, 0x00, 0x01, phase, detail, 0x00};
    RingWire::appendLE(message, sequence, 4);
    RingWire::appendLE(message, pressID, 8);
    // Without a given stream, a press in phase 2 names the current one and other phases name 0.
    RingWire::appendLE(message, stream.value_or(phase == 2 ? snapshot_.stream : 0), 8);
    RingWire::appendLE(message, snapshot_.revision, 4);
    RingWire::appendLE(message, 1, 4);
    return txFrames(message);
}

std::vector<SimRingFirmware::Notification> SimRingFirmware::gesture(uint8_t number, uint8_t phase, uint64_t sequence,
                                                                    int64_t revisionOffset) {
    Bytes message{0x02, 0x92, 0x00, 0x00, 0x00, 0x02, 0x04, number, phase};
    // The offset shifts only the number sent: with revision 3 and offset -1 the record says 2,
    // while gestureRevision_ stays 3.
    RingWire::appendLE(message, uint64_t(int64_t(gestureRevision_) + revisionOffset), 4);
    RingWire::appendLE(message, snapshot_.link, 8);
    RingWire::appendLE(message, standbyLease_, 8);
    RingWire::appendLE(message, sequence, 8);
    bool streaming = snapshot_.streamState >= 3 && snapshot_.streamState <= 5;
    RingWire::appendLE(message, streaming ? snapshot_.stream : 0, 8);
    return txFrames(message);
}

// Encodes the whole capture first, so the receipt describes the complete stream even when the plan
// drops packets. One second is 16.67 frames, rounded to 17, which is 16320 samples. The packets
// returned are the early ones; the rest wait in outgoing_.
std::vector<SimRingFirmware::Notification> SimRingFirmware::beginCapture(const CapturePlan& plan) {
    OpusToneStream encoded = encodeOpusTone(std::max(1, int(std::lround(plan.seconds * 16000 / 960))), plan.frequency);
    snapshot_.stream = nextID_++;
    snapshot_.streamState = 4;
    endState_ = plan.endState;
    RingWire::Receipt r;
    r.epoch = snapshot_.epoch;
    r.stream = snapshot_.stream;
    r.end = encoded.bytes.size();
    r.frames = encoded.frames;
    r.samples = encoded.frames * 960;
    r.hash = sha256(encoded.bytes);
    receipt_ = r;

    std::vector<Notification> packets;
    // At least one byte per packet, or the loop would not advance. With 120, a stream of 300 bytes
    // gives packets at offsets 0, 120 and 240, the last with 60 bytes.
    size_t step = std::max<size_t>(1, plan.packetBytes);
    for (size_t at = 0; at < encoded.bytes.size(); at += step) {
        RingWire::Packet packet{snapshot_.stream, snapshot_.epoch, int64_t(at), false,
                                Bytes(encoded.bytes.begin() + ptrdiff_t(at),
                                      encoded.bytes.begin() + ptrdiff_t(std::min(encoded.bytes.size(), at + step)))};
        packets.push_back({RingGatt::audio, packet.encode()});
    }
    auto has = [](const std::vector<size_t>& list, size_t i) { return std::find(list.begin(), list.end(), i) != list.end(); };
    std::vector<Notification> order, held;
    // Dropping wins over the other lists. A packet both late and duplicate goes out once in its
    // place and once after the end.
    for (size_t i = 0; i < packets.size(); ++i) {
        if (has(plan.drop, i)) continue;
        (has(plan.late, i) ? held : order).push_back(packets[i]);
        if (has(plan.duplicate, i)) order.push_back(packets[i]);
    }
    if (plan.reverse) std::reverse(order.begin(), order.end());
    std::vector<Notification> out;
    // Counted after dropping, duplicating and reversing, and limited to what is left, so a large
    // value sends all but the held packets before the announcement.
    size_t early = std::min(plan.early, order.size());
    out.insert(out.end(), order.begin(), order.begin() + ptrdiff_t(early));
    auto announce = pushSnapshot();
    out.insert(out.end(), announce.begin(), announce.end());
    outgoing_.assign(order.begin() + ptrdiff_t(early), order.end());
    // One second in 20 packets gives 0.05 s between them, and speed 2 gives 0.025 s. The lower
    // limits prevent a division by zero and intervals under 5 ms.
    packetInterval_ =
        std::max(0.005, plan.seconds / std::max(plan.speed, 0.01) / double(std::max<size_t>(1, packets.size())));
    // Held-back packets go after the end of the stream.
    for (auto& h : held) outgoing_.push_back({"late", h.value});
    return out;
}

// Stops at the first entry marked "late". That one stays queued for endCapture(), so an empty
// result means the regular packets are through, not that outgoing_ is empty.
std::optional<SimRingFirmware::Notification> SimRingFirmware::nextPacket() {
    if (outgoing_.empty() || outgoing_.front().characteristic == "late") return std::nullopt;
    auto n = outgoing_.front();
    outgoing_.pop_front();
    return n;
}

// Announces the end state first and then sends whatever is still queued, so held-back packets
// arrive after the end. Their "late" mark is replaced by the audio characteristic.
std::vector<SimRingFirmware::Notification> SimRingFirmware::endCapture() {
    snapshot_.streamState = endState_;
    snapshot_.flags |= 0x0100;
    auto out = pushSnapshot();
    for (auto& n : outgoing_) out.push_back({RingGatt::audio, n.value});
    outgoing_.clear();
    return out;
}

// "owned" reflects the ownership lease taken at standby entry, "owner" the controller's claim;
// either can hold without the other.
Json SimRingFirmware::state() const {
    Json s = Json::object();
    s["role"] = snapshot_.role;
    s["owned"] = (snapshot_.flags & 1) != 0;
    s["owner"] = std::any_of(owner_.begin(), owner_.end(), [](uint8_t b) { return b; });
    s["standbyLease"] = standbyLease_ != 0;
    s["streamState"] = snapshot_.streamState;
    s["receipt"] = receipt_.has_value();
    s["renewals"] = renewals_;
    s["gestureMap"] = gestureMap_;
    s["requests"] = requests_;
    s["silent"] = silent_;
    return s;
}

} // namespace zelto
