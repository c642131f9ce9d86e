// The dictation vocabulary shared by the dictation components and the wire:
// key bindings, key actions, capture states, paste failures, permissions and
// focus readings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "platform/key_codes.h"
#include "support/json.h"
#include "support/raw_enum.h"

namespace zelto {

// A dictation key binding as the parent sends it.
struct KeySpec {
    struct Modifier {
        ModifierKey key = ModifierKey::fn;
        bool operator==(const Modifier&) const = default;
    };
    struct Chord {
        uint16_t keyCode = 0;
        std::set<ChordModifier> modifiers;
        bool operator==(const Chord&) const = default;
    };

    std::variant<Modifier, Chord> value;

    static KeySpec modifier(ModifierKey key) { return {Modifier{key}}; }
    static KeySpec chord(uint16_t code, std::set<ChordModifier> modifiers) {
        return {Chord{code, std::move(modifiers)}};
    }
    // The binding object of `dictationKeys`' `toggle` or `hold`; nothing
    // unless every part of it is valid.
    static std::optional<KeySpec> json(const Json& value);

    bool operator==(const KeySpec&) const = default;
};

enum class DictationKeyAction { toggle, holdDown, holdUp, cancel, interrupted };
enum class DictationCaptureState { started, stopped, failed };
enum class DictationCaptureError { permissionDenied, deviceLost, noInput, engineError };
enum class PasteFailure { noAccessibility, secure, notEditable, focusChanged, failed };
enum class PermissionState { granted, denied, notDetermined };
enum class PermissionKind { microphone, accessibility, inputMonitoring };

struct PermissionReport {
    PermissionState microphone = PermissionState::notDetermined;
    PermissionState accessibility = PermissionState::notDetermined;
    PermissionState inputMonitoring = PermissionState::notDetermined;
    bool operator==(const PermissionReport&) const = default;
};

// A focused accessibility element, as the accessibility seam hands it out.
class AccessibilityElement;

// Where a later paste or Return must land. Two targets are the same when
// they belong to the same process.
struct FocusTarget {
    int32_t pid = 0;
    std::shared_ptr<AccessibilityElement> element;
    bool takesText = false;
    bool operator==(const FocusTarget& other) const { return pid == other.pid; }
};

// One reading of the focused application and text field.
struct FocusReport {
    struct App {
        std::string bundleID;
        std::string name;
        bool operator==(const App&) const = default;
    };

    std::optional<App> app;
    bool editable = false;
    bool secure = false;
    bool secureInput = false;
    std::optional<FocusTarget> target;
    std::optional<std::string> role;

    // "app=<bundle id|none> role=<role|none> editable=<true|false>"
    std::string logLine() const;

    bool operator==(const FocusReport&) const = default;
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::ModifierKey, "fn", "leftOption", "rightOption", "leftCommand",
                "rightCommand", "leftControl", "rightControl", "leftShift", "rightShift");
ZELTO_RAW_NAMES(zelto::ChordModifier, "command", "option", "control", "shift", "fn");
ZELTO_RAW_NAMES(zelto::DictationKeyAction, "toggle", "holdDown", "holdUp", "cancel",
                "interrupted");
ZELTO_RAW_NAMES(zelto::DictationCaptureState, "started", "stopped", "failed");
ZELTO_RAW_NAMES(zelto::DictationCaptureError, "permission_denied", "device_lost", "no_input",
                "engine_error");
ZELTO_RAW_NAMES(zelto::PasteFailure, "no_accessibility", "secure", "not_editable",
                "focus_changed", "failed");
ZELTO_RAW_NAMES(zelto::PermissionState, "granted", "denied", "notDetermined");
ZELTO_RAW_NAMES(zelto::PermissionKind, "microphone", "accessibility", "inputMonitoring");
