// What stands in for the ring's firmware in the simulation: its
// authentication responder (bound to a user's bind key, bound to someone
// else, not bound, or binding disabled), its control responder (hello, open,
// queries, claim, ownership, standby lease, gestures, captures and their
// receipts), presses, gestures and the audio of a capture. Pure: bytes in,
// notifications out, time passed in; the plumbing in sim_ring.h carries it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ring/ring_auth.h"
#include "ring/ring_wire.h"
#include "support/json.h"
#include "support/secret.h"

namespace zelto {

// A capture's stream as a ring sends it: per 960-sample frame of a tone
// (amplitude 0.3) its index, its length and the Opus packet.
struct OpusToneStream {
    Bytes bytes;
    // Where each frame starts in `bytes`.
    std::vector<size_t> frameStarts;
    uint64_t frames = 0;
};
OpusToneStream encodeOpusTone(int frames, double frequency = 440, int bitrate = 24000);

class SimRingFirmware {
public:
    struct Config {
        // "bound" (to the user whose key is `bindKey`), "other" (to another
        // user, with a key of theirs instead of `bindKey`), "none" or "disabled".
        std::string binding = "bound";
        Secret bindKey;
        std::string userID = "user-1";
        std::string sn = "ZR-0001";
        // Six uppercase pairs joined by ':'.
        std::string mac = "11:22:33:44:55:66";
        std::string deviceID = "zelto-ring-1";
        // The ring has the authentication characteristic (and asks for proof).
        bool authentication = true;
        uint32_t capabilities = 0x37800;
        // Another host owns the ring already.
        bool ownedByOther = false;
        // The ring keeps the receipt of an earlier capture.
        bool retainedReceipt = false;
        uint32_t standbyTtlMs = 3000;
        uint32_t gestureTtlMs = 3000;
    };
    struct Notification {
        std::string characteristic;
        Bytes value;
        bool operator==(const Notification&) const = default;
    };
    // A capture as the scenario shapes it.
    struct CapturePlan {
        double seconds = 1.0;
        double frequency = 440;
        // Data bytes per packet.
        size_t packetBytes = 120;
        // Packet indices, after cutting: sent twice, held back to the end,
        // or never sent.
        std::vector<size_t> duplicate;
        std::vector<size_t> late;
        std::vector<size_t> drop;
        // Send the packets from last to first.
        bool reverse = false;
        // Send the first packets before the snapshot that announces the capture.
        size_t early = 0;
        // How the ring ends the stream: 6 verified, 7 or 8 incomplete.
        uint8_t endState = 6;
        // How much faster than the audio's own length the packets are sent.
        double speed = 1;
    };

    explicit SimRingFirmware(Config config);

    // A new connection with this link identifier; the ring forgets the last one.
    void connected(uint64_t link);
    void disconnected();
    // The host wrote to a characteristic.
    std::vector<Notification> write(const std::string& characteristic, ByteView value, double now);

    // Faults: answer nothing at all; refuse the next matching control requests.
    void setSilent(bool silent) { silent_ = silent; }
    void refuse(uint8_t op, std::optional<uint8_t> action, uint8_t status, int count);

    // What the ring sends on its own. A state record counts on the ring's
    // event sequence, or carries the one given (and the ring counts on from
    // it); an epoch given is carried by this record only, as by a stale one.
    std::vector<Notification> pushSnapshot(std::optional<uint32_t> eventSequence = std::nullopt,
                                           std::optional<uint64_t> epoch = std::nullopt);
    // The ring starts a new epoch (as after a restart) and says so.
    std::vector<Notification> newEpoch();
    std::vector<Notification> press(uint64_t pressID, uint8_t phase, uint8_t detail, uint32_t sequence,
                                    std::optional<uint64_t> stream);
    // A gesture record under the current gesture grant; `revisionOffset`
    // makes it carry an older or newer revision than the grant's.
    std::vector<Notification> gesture(uint8_t number, uint8_t phase, uint64_t sequence,
                                      int64_t revisionOffset = 0);
    std::vector<Notification> pairingStatus(uint8_t status);

    // A capture the ring starts on its own: the packets to send, in order,
    // and the notifications that announce it (some packets may come first).
    std::vector<Notification> beginCapture(const CapturePlan& plan);
    bool capturing() const { return !outgoing_.empty() || snapshot_.streamState == 4 || snapshot_.streamState == 5; }
    // Seconds between two packets: the stream takes as long as its audio.
    double packetInterval() const { return packetInterval_; }
    // The next packet of the running capture, if any is left.
    std::optional<Notification> nextPacket();
    // The stream is over: the ring keeps the receipt and says so.
    std::vector<Notification> endCapture();

    Json state() const;
    uint64_t standbyLease() const { return standbyLease_; }
    const RingWire::Snapshot& snapshot() const { return snapshot_; }
    // Control requests received, as "op/action" in hexadecimal ("0f/0a").
    const std::vector<std::string>& requests() const { return requests_; }

private:
    std::vector<Notification> auth(uint8_t command, const Bytes& payload);
    std::vector<Notification> control(const Bytes& message, double now);
    std::optional<Bytes> serve(uint8_t op, uint8_t action, ByteView payload, double now, uint8_t& status);
    Bytes snapshotReply(uint8_t action);
    Bytes standbyReply(uint8_t action, uint8_t state);
    void changed() { ++snapshot_.eventSequence; }
    bool authenticated() const;
    Bytes authFrame(uint8_t command, const Bytes& payload);
    std::vector<Notification> txFrames(const Bytes& message);
    Bytes ringKey() const;

    Config config_;
    bool silent_ = false;
    struct Refusal {
        uint8_t op;
        std::optional<uint8_t> action;
        uint8_t status;
        int count;
    };
    std::vector<Refusal> refusals_;
    std::vector<std::string> requests_;
    // Bytes written and not yet framed, per characteristic.
    std::map<std::string, Bytes> inbound_;
    uint16_t sequence_ = 0;
    // Authentication.
    std::string nonce_;
    bool proofAccepted_ = false;
    uint64_t nonceCounter_ = 0;
    // Control.
    RingWire::Snapshot snapshot_;
    Bytes owner_ = Bytes(16, 0);
    uint64_t ownerLease_ = 0;
    uint64_t standbyLease_ = 0;
    double standbyUntil_ = 0;
    uint64_t nextID_ = 0x5100;
    uint32_t gestureRevision_ = 0;
    Bytes gestureMap_;
    std::optional<RingWire::Receipt> receipt_;
    std::deque<Notification> outgoing_;
    uint8_t endState_ = 6;
    double packetInterval_ = 0.02;
    uint64_t renewals_ = 0;
};

} // namespace zelto
