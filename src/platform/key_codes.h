// The desktop's modifier keys: their virtual key codes and the bits they set
// in a key event's flags word. Shared by the key event backends and the
// dictation wire, which names the same keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

namespace zelto {

// One physical modifier key, bound on its own.
enum class ModifierKey {
    fn,
    leftOption,
    rightOption,
    leftCommand,
    rightCommand,
    leftControl,
    rightControl,
    leftShift,
    rightShift
};

// A side-independent modifier held in a chord.
enum class ChordModifier { command, option, control, shift, fn };

// Keys other than modifiers that the helper itself presses.
inline constexpr uint16_t kReturnKeyCode = 36;
inline constexpr uint16_t kVKeyCode = 9; // V on an ANSI keyboard

// Virtual key code of the key's own key and flags-changed events.
uint16_t keyCode(ModifierKey key);
// The bit of the event flags word set while exactly this physical key is held.
uint64_t deviceFlag(ModifierKey key);
// The first modifier key with this key code, if any.
std::optional<ModifierKey> modifierKeyForKeyCode(uint16_t code);

// The device-independent bit of the event flags word for this modifier.
uint64_t eventFlag(ChordModifier modifier);
// Every chord modifier whose flag is set in `flags`.
std::set<ChordModifier> chordModifiers(uint64_t flags);

namespace key_codes_detail {

struct ModifierKeyCodes {
    uint16_t keyCode;
    uint64_t deviceFlag;
};

// In ModifierKey case order.
inline constexpr std::array<ModifierKeyCodes, 9> kModifierKeys{{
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
inline constexpr std::array<uint64_t, 5> kChordFlags{0x100000, 0x80000, 0x40000, 0x20000, 0x800000};

} // namespace key_codes_detail

inline uint16_t keyCode(ModifierKey key) { return key_codes_detail::kModifierKeys[size_t(key)].keyCode; }

inline uint64_t deviceFlag(ModifierKey key) { return key_codes_detail::kModifierKeys[size_t(key)].deviceFlag; }

inline std::optional<ModifierKey> modifierKeyForKeyCode(uint16_t code) {
    for (size_t i = 0; i < key_codes_detail::kModifierKeys.size(); ++i)
        if (key_codes_detail::kModifierKeys[i].keyCode == code) return ModifierKey(i);
    return std::nullopt;
}

inline uint64_t eventFlag(ChordModifier modifier) { return key_codes_detail::kChordFlags[size_t(modifier)]; }

inline std::set<ChordModifier> chordModifiers(uint64_t flags) {
    std::set<ChordModifier> out;
    for (size_t i = 0; i < key_codes_detail::kChordFlags.size(); ++i)
        if (flags & key_codes_detail::kChordFlags[i]) out.insert(ChordModifier(i));
    return out;
}

} // namespace zelto
