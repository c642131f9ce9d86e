// An event for the parent: one JSON object per line on standard output,
// compact, with sorted keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "protocol/live_source.h"
#include "detection/meeting_app.h"
#include "detection/meeting_app_row.h"
#include "platform/stage_manager_strip.h"
#include "protocol/dictation_wire.h"
#include "records/meeting_handoff.h"
#include "protocol/live_meeting.h"
#include "records/manifest.h"
#include "protocol/ring_event.h"
#include "protocol/pill_placement.h"

namespace zelto {

// Holds one event at a time as a variant of the nested structs. A sender builds a struct, which
// converts implicitly to HelperEvent, and line() turns it into text. The structs do not store the
// wire's type name; that is chosen by the matching render overload, so a new event needs a struct,
// an entry in Value and an overload.
struct HelperEvent {
    // Instants are seconds since 1970; byte payloads are raw bytes.

    // The meeting being recorded.
    struct ActiveMeeting {
        std::string meetingID;
        std::string appName;
        // Kept as a number here and turned into ISO 8601 text only when the line is written.
        double startedAt = 0;
        bool paused = false;
        bool operator==(const ActiveMeeting&) const = default;
    };

    // A finished meeting handed to the parent.
    struct Meeting {
        struct Audio {
            // Absolute path of the mixed file.
            std::string file;
            double durationSeconds = 0;
            bool operator==(const Audio&) const = default;
        };
        std::string meetingID;
        // Defaults to complete, so a sender must set the status explicitly for any other outcome.
        MeetingManifest::Status status = MeetingManifest::Status::complete;
        double startedAt = 0;
        // Absent for a meeting without an application.
        std::optional<std::string> appName;
        // Absent when there is no mixed recording.
        std::optional<Audio> audio;
        std::vector<MeetingManifest::Event> events;
        bool operator==(const Meeting&) const = default;
    };

    // The exception among the events: the wrapped RingEvent supplies the whole object, including
    // its type.
    struct Ring {
        RingEvent event;
        bool operator==(const Ring&) const = default;
    };
    struct Status {
        // Empty when no meeting is being recorded; the parent then receives an explicit null.
        std::optional<ActiveMeeting> active;
        bool operator==(const Status&) const = default;
    };
    struct MeetingDeferred {
        std::string meetingID;
        // Starts as failed, so a sender that forgets the reason reports a failure.
        MeetingHandoff::Deferral reason = MeetingHandoff::Deferral::failed;
        bool operator==(const MeetingDeferred&) const = default;
    };
    struct DiscardFailed {
        std::string message;
        bool operator==(const DiscardFailed&) const = default;
    };
    struct OpenZelto {
        // When empty, the key is missing from the line instead of null.
        std::optional<PanelTab> tab;
        bool operator==(const OpenZelto&) const = default;
    };
    struct Ask {
        std::string meetingID;
        // Identifies one question within the exchange: AskAddToNotes sends the same pair of ids,
        // and HelperCommand::AskAdded brings such a pair back with an ok flag.
        std::string requestID;
        std::string question;
        // Paths of the attached files.
        std::vector<std::string> files;
        bool operator==(const Ask&) const = default;
    };
    struct AskAddToNotes {
        std::string meetingID;
        std::string requestID;
        bool operator==(const AskAddToNotes&) const = default;
    };
    struct AskOpen {
        std::string meetingID;
        bool operator==(const AskOpen&) const = default;
    };
    struct AddToNotes {
        std::string meetingID;
        std::string lineID;
        bool operator==(const AddToNotes&) const = default;
    };
    struct NotesEdit {
        std::string meetingID;
        // A signed 64-bit number like rev in HelperCommand::Notes, so a revision received from the
        // parent fits without narrowing.
        int64_t baseRev = 0;
        std::string text;
        bool operator==(const NotesEdit&) const = default;
    };
    struct Devices {
        // The same type that HelperCommand::Devices carries, so preferences have one
        // representation in both directions.
        DevicePreferences preferences;
        bool operator==(const Devices&) const = default;
    };
    struct UseAfterMeeting {
        std::string meetingID;
        bool always = false;
        bool operator==(const UseAfterMeeting&) const = default;
    };
    struct UseLiveText {
        std::string meetingID;
        bool operator==(const UseLiveText&) const = default;
    };
    struct DismissLanguageHint {
        std::string meetingID;
        bool operator==(const DismissLanguageHint&) const = default;
    };
    struct Inputs {
        // May be empty, which is written as []. The default flag of an entry describes the moment
        // the list was built and can be out of date later.
        std::vector<InputDevice> inputs;
        bool operator==(const Inputs&) const = default;
    };
    // Either field may be absent without the other; both are then written as null, not dropped.
    struct PermissionNeeded {
        std::optional<std::string> bundleID;
        std::optional<std::string> appName;
        bool operator==(const PermissionNeeded&) const = default;
    };
    struct HeldCallEnded {
        std::string bundleID;
        bool operator==(const HeldCallEnded&) const = default;
    };
    struct AppSetting {
        std::string bundleID;
        MeetingAppSetting setting = MeetingAppSetting::ask;
        bool operator==(const AppSetting&) const = default;
    };
    struct Apps {
        std::vector<MeetingAppRow> apps;
        bool operator==(const Apps&) const = default;
    };
    struct Error {
        std::string message;
        bool operator==(const Error&) const = default;
    };
    // One live frame of meeting audio.
    struct Pcm {
        std::string meetingID;
        LiveSource source = LiveSource::mic;
        // Host seconds of the frame's first sample.
        double t = 0;
        // Raw bytes, turned into base64 only by line(). Encoding them beforehand would encode them
        // twice.
        std::vector<uint8_t> data;
        bool operator==(const Pcm&) const = default;
    };
    struct ReturnGuard {
        std::string requestID;
        // "armed", "failed" or "cancelled".
        std::string state;
        bool operator==(const ReturnGuard&) const = default;
    };
    struct DictationKey {
        DictationKeyAction action = DictationKeyAction::toggle;
        // Milliseconds of system uptime.
        int64_t t = 0;
        bool operator==(const DictationKey&) const = default;
    };
    struct DictationAudio {
        std::string id;
        int64_t seq = 0;
        std::vector<uint8_t> data;
        // 0...1; written to three decimals.
        double level = 0;
        bool operator==(const DictationAudio&) const = default;
    };
    // The optional fields are left out of the line when empty. Nothing in the type ties them to
    // the state, so the sender has to keep the combination consistent.
    struct DictationCapture {
        std::string id;
        DictationCaptureState state = DictationCaptureState::started;
        std::optional<int64_t> firstFrameMs;
        std::optional<DictationCaptureError> error;
        bool operator==(const DictationCapture&) const = default;
    };
    struct Focus {
        std::string requestID;
        FocusReport report;
        bool operator==(const Focus&) const = default;
    };
    struct PasteResult {
        std::string requestID;
        bool ok = false;
        // Left out when empty. The type permits a reason together with ok, and a failure without
        // one.
        std::optional<PasteFailure> reason;
        bool restored = false;
        bool operator==(const PasteResult&) const = default;
    };
    struct Permissions {
        PermissionReport report;
        bool operator==(const Permissions&) const = default;
    };
    struct StageManager {
        // Empty is written as null, so the parent can tell that there is no strip from a line that
        // names an edge.
        std::optional<StageManagerStrip::Edge> strip;
        bool operator==(const StageManager&) const = default;
    };
    // Has no fields because the version and capabilities are added when the line is written; two
    // Ready events are therefore always equal.
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct EndingClosed {
        bool operator==(const EndingClosed&) const = default;
    };
    struct OpenSettings {
        bool operator==(const OpenSettings&) const = default;
    };

    using Value =
        std::variant<Ring, Status, Meeting, MeetingDeferred, DiscardFailed, OpenZelto, Ask,
                     AskAddToNotes, AskOpen, AddToNotes, NotesEdit, Devices, UseAfterMeeting,
                     UseLiveText, DismissLanguageHint, Inputs, PermissionNeeded, HeldCallEnded,
                     AppSetting, Apps, Error, Pcm, ReturnGuard, DictationKey, DictationAudio,
                     DictationCapture, Focus, PasteResult, Permissions, StageManager, Ready,
                     EndingClosed, OpenSettings>;

    // The alternative held here decides which renderer runs, and with it the type on the wire.
    Value value;

    // Implicit on purpose of use: a function taking a HelperEvent accepts HelperEvent::Ready{}
    // directly. The first constraint keeps this template from capturing a non-const HelperEvent,
    // for which it would otherwise be a better match than the copy constructor. The second rejects
    // unrelated types at overload resolution. Declaring it also means there is no default
    // constructor, so an event always starts from a given value.
    template <typename T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, HelperEvent> &&
                 std::is_constructible_v<Value, T &&>)
    HelperEvent(T&& event) : value(std::forward<T>(event)) {}

    // The event's line, without the newline. Pure; safe on any thread.
    std::string line() const;

    // Gives null when another alternative is held, so test the result before use. The pointer
    // refers into this event and dies with it, or when a different alternative is assigned. T must
    // be one of the types in Value, or the call does not compile.
    template <typename T>
    const T* get() const {
        return std::get_if<T>(&value);
    }

    // Equal means the same alternative with equal fields, compared before any formatting: levels
    // 0.1231 and 0.1234 differ although both are written as 0.123. A NaN in a double field makes
    // an event unequal even to itself.
    bool operator==(const HelperEvent&) const = default;
};

} // namespace zelto
