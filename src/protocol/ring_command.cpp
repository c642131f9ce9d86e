/*
 * Turns one JSON command object into a typed ring command, or into nothing when a field it needs
 * is missing or malformed. The "action" text picks a parser from a table, and that parser alone
 * decides which fields matter and wraps the result in the matching variant alternative. The
 * parsers share small field readers that report failure as an empty optional, so a refusal travels
 * up unchanged and no half-filled command gets out. Unlisted fields are ignored.
 */
#include "protocol/ring_command.h"

#include <cctype>

#include "support/text.h"

namespace zelto {

namespace {

using RingResult = std::optional<RingCommand>;

// In characters (grapheme clusters), as the parent counts them; not bytes.
constexpr size_t kConfigurationIDLimit = 128;

// Points into `object`, so the result must not outlive it. A key that is present with a null value
// gives a pointer to that null, not nullptr.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// For ids that must carry text: an empty string is refused like a missing one.
std::optional<std::string> nonEmpty(const Json& object, const char* key) {
    auto text = jsonString(object, key);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

std::optional<std::vector<uint8_t>> gestureMap(const Json& object) {
    const Json* map = member(object, "map");
    if (!map || !map->is_array()) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (const auto& entry : *map) {
        // Checked in range before it is narrowed to a byte.
        if (!entry.is_number_integer()) return std::nullopt;
        // Both integer representations are tested in their own type. On the unsigned side,
        // subtracting 1 makes 0 wrap to the largest value, so one comparison refuses 0 and
        // everything above 3, while 1, 2 and 3 become 0, 1 and 2 and pass. A huge unsigned number
        // is thus refused before it is read as signed.
        bool inRange = entry.is_number_unsigned()
                           ? entry.get<uint64_t>() - 1 < 3
                           : entry.get<int64_t>() >= 1 && entry.get<int64_t>() <= 3;
        if (!inRange) return std::nullopt;
        auto code = entry.get<int64_t>();
        bytes.push_back(uint8_t(code));
    }
    if (!validGestureMap(bytes)) return std::nullopt;
    return bytes;
}

RingResult gestures(const Json& object) {
    auto generation = jsonString(object, "generation");
    if (!generation) return std::nullopt;
    auto map = gestureMap(object);
    if (!map) return std::nullopt;
    // Stands in only when the key is absent. A null or other non-string id refuses the whole
    // command, unlike in start, where it merely counts as no configuration.
    std::string configuration = "legacy";
    if (const Json* id = member(object, "configurationId")) {
        if (!id->is_string()) return std::nullopt;
        configuration = id->get<std::string>();
        // An id of exactly 128 characters passes; 129 do not.
        if (configuration.empty() || graphemeCount(configuration) > kConfigurationIDLimit)
            return std::nullopt;
    }
    return RingCommand{RingCommand::Gestures{*generation, std::move(*map), configuration}};
}

RingResult start(const Json& object) {
    auto generation = jsonString(object, "generation");
    if (!generation) return std::nullopt;
    // Anything but a string means no configuration.
    return RingCommand{RingCommand::Start{*generation, jsonString(object, "configurationId")}};
}

RingResult auth(const Json& object) {
    auto generation = jsonString(object, "generation");
    const Json* key = member(object, "bindKey");
    if (!generation || !key || !key->is_string()) return std::nullopt;
    // Refers to the string inside the JSON object, so this function keeps no plain local copy of
    // the key beside the Secret.
    const auto& text = key->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return RingCommand{RingCommand::Auth{*generation, Secret(text)}};
}

RingResult authReject(const Json& object) {
    auto generation = jsonString(object, "generation");
    auto reason = jsonString(object, "reason");
    // The reason must match one of the listed texts exactly, so free text from the parent cannot
    // get into the command.
    if (!generation || !reason || !RingCommand::authRejections().contains(*reason))
        return std::nullopt;
    return RingCommand{RingCommand::AuthReject{*generation, *reason}};
}

RingResult standby(const Json& object) {
    auto generation = jsonString(object, "generation");
    auto enabled = jsonBool(object, "enabled");
    if (!generation || !enabled) return std::nullopt;
    return RingCommand{RingCommand::Standby{*generation, *enabled}};
}

RingResult connect(const Json& object) {
    auto id = jsonString(object, "deviceId");
    if (!id || !isUuidText(*id)) return std::nullopt;
    return RingCommand{RingCommand::Connect{*id}};
}

RingResult accept(const Json& object) {
    auto capture = nonEmpty(object, "captureId");
    auto id = nonEmpty(object, "id");
    if (!capture || !id) return std::nullopt;
    return RingCommand{RingCommand::Accept{*capture, *id}};
}

RingResult stop(const Json& object) {
    auto capture = nonEmpty(object, "captureId");
    if (!capture) return std::nullopt;
    return RingCommand{RingCommand::Stop{*capture}};
}

RingResult discardReceipt(const Json& object) {
    auto generation = nonEmpty(object, "generation");
    if (!generation) return std::nullopt;
    return RingCommand{RingCommand::DiscardReceipt{*generation}};
}

// A plain function pointer is enough because no parser captures state; the two lambdas in the
// table convert to it for the same reason.
struct Action {
    std::string_view name;
    RingResult (*parse)(const Json&);
};

// Names are matched exactly, case included. A new action needs an entry here as well as an
// alternative in the variant.
const Action kActions[] = {
    {"connect", connect},
    {"accept", accept},
    {"stop", stop},
    {"gestures", gestures},
    {"start", start},
    {"auth", auth},
    {"authReject", authReject},
    {"standby", standby},
    {"discardReceipt", discardReceipt},
    {"scan", [](const Json&) -> RingResult { return RingCommand{RingCommand::Scan{}}; }},
    {"disconnect", [](const Json&) -> RingResult { return RingCommand{RingCommand::Disconnect{}}; }},
};

} // namespace

const std::set<std::string>& RingCommand::authRejections() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::set<std::string> reasons{"bound_other_user", "server_unbound",
                                               "auth_unavailable"};
    return reasons;
}

std::optional<RingCommand> RingCommand::fromJson(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    auto action = jsonString(object, "action");
    if (!action) return std::nullopt;
    // The first match returns at once, even when its parser refuses the object; no later entry is
    // tried.
    for (const auto& a : kActions)
        if (a.name == *action) return a.parse(object);
    return std::nullopt;
}

bool validGestureMap(std::span<const uint8_t> map) {
    if (map.size() != 4) return false;
    int ones = 0, twos = 0;
    for (uint8_t code : map) {
        if (code < 1 || code > 3) return false;
        // Code 3 is not counted, so it may repeat: {1, 2, 3, 3} and {3, 3, 3, 3} pass, {1, 1, 2,
        // 3} does not.
        ones += code == 1;
        twos += code == 2;
    }
    return ones <= 1 && twos <= 1;
}

bool isUuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Dash positions follow from the group lengths: 8, then 8+1+4 = 13, 18 and 23.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters because isxdigit is undefined for negative values, which a plain char
        // can hold for non-ASCII bytes.
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

} // namespace zelto
