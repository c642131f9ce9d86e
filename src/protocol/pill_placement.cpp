/*
 * Turns a pill placement into a JSON object and back, and keeps that object in the user defaults
 * under one key. Loading passes the stored value through decode and takes the default placement
 * whole if any part is refused, so stored and default values are not mixed.
 */
#include "protocol/pill_placement.h"

#include <cmath>

#include "support/user_defaults.h"

namespace zelto {

namespace {

enum class Read { absent, number, wrongType };

// Absent and null both count as absent.
Read readNumber(const Json& object, const char* key, double& out) {
    // Leaves `out` untouched unless a number was found, so the caller's earlier value survives an
    // absent key.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return Read::absent;
    if (!it->is_number()) return Read::wrongType;
    out = it->get<double>();
    return Read::number;
}

} // namespace

std::optional<Json> PillPlacement::encode() const {
    if (!std::isfinite(along) || (panelHeight && !std::isfinite(*panelHeight))) return std::nullopt;
    Json out = {{"edge", rawValue(edge)}, {"along", along}};
    if (panelHeight) out["panelHeight"] = *panelHeight;
    return out;
}

std::optional<PillPlacement> PillPlacement::decode(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto edgeText = jsonString(value, "edge");
    if (!edgeText) return std::nullopt;
    auto edge = fromRaw<Edge>(*edgeText);
    if (!edge) return std::nullopt;

    PillPlacement p;
    p.edge = *edge;
    // Older versions stored the side position as "topFraction".
    switch (readNumber(value, "along", p.along)) {
    case Read::number:
        break;
    case Read::wrongType:
        return std::nullopt;
    case Read::absent:
        // Reached only when "along" is absent or null. With neither key a number the object is
        // refused: {"edge":"left"} alone gives nothing, not a left edge at 0.3.
        if (readNumber(value, "topFraction", p.along) != Read::number) return std::nullopt;
        break;
    }
    // Read into a local so that panelHeight stays unset, rather than 0, when the key is absent.
    double height = 0;
    switch (readNumber(value, "panelHeight", height)) {
    case Read::number:
        p.panelHeight = height;
        break;
    case Read::wrongType:
        return std::nullopt;
    case Read::absent:
        break;
    }
    return p;
}

PillPlacement PillPlacement::load(const UserDefaults& defaults) {
    auto stored = defaults.value(std::string(defaultsKey));
    if (!stored) return defaultPlacement();
    return decode(*stored).value_or(defaultPlacement());
}

void PillPlacement::store(UserDefaults& defaults) const {
    if (auto json = encode()) defaults.set(std::string(defaultsKey), *json);
}

} // namespace zelto
