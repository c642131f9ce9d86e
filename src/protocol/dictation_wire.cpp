/*
 * Reads a key binding from JSON, refusing it whole when a part is wrong, and formats a focus
 * reading for the log.
 */
#include "protocol/dictation_wire.h"

namespace zelto {

std::optional<KeySpec> KeySpec::json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto kind = jsonString(value, "kind");
    if (!kind) return std::nullopt;
    if (*kind == "modifier") {
        auto which = jsonString(value, "which");
        if (!which) return std::nullopt;
        auto key = fromRaw<ModifierKey>(*which);
        if (!key) return std::nullopt;
        return modifier(*key);
    }
    if (*kind == "chord") {
        auto code = jsonInteger(value, "keyCode");
        // Checked before the cast to 16 bits, where 65536 would wrap to key code 0.
        if (!code || *code < 0 || *code > 65535) return std::nullopt;
        auto list = value.find("modifiers");
        if (list == value.end() || !list->is_array()) return std::nullopt;
        // The array must be there but may be empty, for a chord without modifiers; a repeated name
        // counts once.
        std::set<ChordModifier> modifiers;
        for (const auto& element : *list) {
            if (!element.is_string()) return std::nullopt;
            auto modifier = fromRaw<ChordModifier>(element.get_ref<const std::string&>());
            if (!modifier) return std::nullopt;
            modifiers.insert(*modifier);
        }
        return chord(uint16_t(*code), std::move(modifiers));
    }
    return std::nullopt;
}

// Leaves out the application's name, the process id and the secure flags.
std::string FocusReport::logLine() const {
    return "app=" + (app ? app->bundleID : std::string("none")) +
           " role=" + (role ? *role : std::string("none")) +
           " editable=" + (editable ? "true" : "false");
}

} // namespace zelto
