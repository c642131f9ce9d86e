#include "protocol/dictation_wire.h"

#include <array>

namespace zelto {

namespace {

struct ModifierKeyCodes {
    uint16_t keyCode;
    uint64_t deviceFlag;
};

// In ModifierKey case order.
constexpr std::array<ModifierKeyCodes, 9> kModifierKeys{{
    {63, 0x800000},
    {58, 0x20},
    {61, 0x40},
    {55, 0x8},
    {54, 0x10},
    {59, 0x1},
    {62, 0x2000},
    {56, 0x2},
    {60, 0x4},
}};

// In ChordModifier case order.
constexpr std::array<uint64_t, 5> kChordFlags{0x100000, 0x80000, 0x40000, 0x20000, 0x800000};

} // namespace

uint16_t keyCode(ModifierKey key) { return kModifierKeys[size_t(key)].keyCode; }

uint64_t deviceFlag(ModifierKey key) { return kModifierKeys[size_t(key)].deviceFlag; }

std::optional<ModifierKey> modifierKeyForKeyCode(uint16_t code) {
    for (size_t i = 0; i < kModifierKeys.size(); ++i)
        if (kModifierKeys[i].keyCode == code) return ModifierKey(i);
    return std::nullopt;
}

uint64_t eventFlag(ChordModifier modifier) { return kChordFlags[size_t(modifier)]; }

std::set<ChordModifier> chordModifiers(uint64_t flags) {
    std::set<ChordModifier> out;
    for (size_t i = 0; i < kChordFlags.size(); ++i)
        if (flags & kChordFlags[i]) out.insert(ChordModifier(i));
    return out;
}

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
        if (!code || *code < 0 || *code > 65535) return std::nullopt;
        auto list = value.find("modifiers");
        if (list == value.end() || !list->is_array()) return std::nullopt;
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

std::string FocusReport::logLine() const {
    return "app=" + (app ? app->bundleID : std::string("none")) +
           " role=" + (role ? *role : std::string("none")) +
           " editable=" + (editable ? "true" : "false");
}

} // namespace zelto
