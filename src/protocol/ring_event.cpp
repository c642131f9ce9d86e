/*
 * Builds the JSON objects for ring events and merges advertisements into a device entry. Each
 * event alternative has its own handler, which writes the type name and the fixed fields and then
 * adds the optional ones that are set. Device entries are folded one advertisement at a time: the
 * caller passes the previous entry back in, so what an earlier advertisement told is kept when a
 * later one lacks it.
 */
#include "protocol/ring_event.h"

#include <cstdio>

#include "support/overloaded.h"

namespace zelto {

namespace {

// Leaves the key out altogether when there is no value, so a reader sees a missing key and not
// null.
template <typename T>
void optional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

Json device(const RingDevice& d) {
    Json object{{"id", d.id}, {"name", d.name}, {"rssi", d.rssi}};
    optional(object, "mac", d.mac);
    return object;
}

} // namespace

RingDevice RingDevice::discovered(const std::string& id, const std::string& name, int rssi,
                                  const std::optional<std::vector<uint8_t>>& manufacturerData,
                                  const std::optional<RingDevice>& previous) {
    RingDevice entry;
    entry.id = id;
    // Starts from the known address, so an advertisement without usable manufacturer data does not
    // erase it.
    if (previous) entry.mac = previous->mac;
    if (manufacturerData) {
        const auto& m = *manufacturerData;
        // The length is checked before the bytes are indexed, and the later test reads m[2] to
        // m[7] only when this one held. Eight bytes are just enough for the two leading bytes and
        // six address bytes; a ninth is accepted and ignored.
        bool tagged = (m.size() == 8 || m.size() == 9) && m[0] == 0x54 && m[1] == 0x4D;
        // An address of six zero bytes is treated as no address, so the earlier one stays.
        bool nonZero = tagged && (m[2] | m[3] | m[4] | m[5] | m[6] | m[7]) != 0;
        if (nonZero) {
            // Six pairs of digits and five colons make 17 characters, plus the terminating null.
            // Bytes 2 to 7 of 0x11, 0x22, 0x33, 0x44, 0x55, 0x66 give "11:22:33:44:55:66".
            char text[18];
            std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", m[2], m[3], m[4],
                          m[5], m[6], m[7]);
            entry.mac = text;
        }
    }
    // An empty name falls back to the earlier one, and to an empty string on the first sighting.
    entry.name = !name.empty() ? name : previous ? previous->name : std::string();
    // After -60, a 127 keeps -60. On a first sighting there is nothing to fall back to, so 127
    // itself is stored.
    entry.rssi = rssi == 127 && previous ? previous->rssi : rssi;
    return entry;
}

Json RingEvent::object() const {
    // std::visit needs a handler for each alternative, so adding an event to the variant without
    // one here fails to compile.
    return std::visit(
        Overloaded{
            [](const Info& e) {
                Json o{{"type", "ringInfo"}, {"generation", e.generation}};
                optional(o, "battery", e.battery);
                optional(o, "firmware", e.firmware);
                return o;
            },
            [](const Status& e) {
                Json o{{"type", "ringStatus"}, {"generation", e.generation}, {"state", e.state}};
                optional(o, "reason", e.reason);
                return o;
            },
            [](const Devices& e) {
                // Created as an array so that no devices gives [] and not null.
                Json list = Json::array();
                for (const auto& d : e.devices) list.push_back(device(d));
                return Json{{"type", "ringDevices"}, {"complete", e.complete}, {"devices", list}};
            },
            [](const GestureConfig& e) {
                Json o{{"type", "ringGestureConfig"}, {"generation", e.generation},
                       {"state", e.state}};
                if (e.map) {
                    Json map = Json::array();
                    for (uint8_t code : *e.map) map.push_back(int(code));
                    o["map"] = map;
                }
                optional(o, "configurationId", e.configurationID);
                optional(o, "appliedConfigurationId", e.appliedID);
                return o;
            },
            [](const Gesture& e) {
                Json o{{"type", "ringGesture"}, {"generation", e.generation},
                       {"gesture", e.gesture}, {"stream", e.stream}};
                optional(o, "configurationId", e.configurationID);
                return o;
            },
            [](const Press& e) {
                return Json{{"type", "ringPress"}, {"generation", e.generation},
                            {"phase", e.phase},   {"pressId", e.pressID},
                            {"sequence", e.sequence}, {"stream", e.stream}};
            },
            [](const Capture& e) {
                return Json{{"type", "ringCapture"}, {"generation", e.generation},
                            {"captureId", e.captureID}, {"state", e.state}};
            },
            [](const Ended& e) {
                Json o{{"type", "ringEnded"}, {"generation", e.generation},
                       {"captureId", e.captureID}, {"integrity", e.integrity}};
                optional(o, "id", e.id);
                optional(o, "error", e.error);
                return o;
            },
            [](const AuthRequired& e) {
                return Json{{"type", "ringAuthRequired"}, {"generation", e.generation},
                            {"userId", e.userID},          {"sn", e.sn},
                            {"mac", e.mac},                {"deviceId", e.deviceID}};
            },
        },
        value);
}

} // namespace zelto
