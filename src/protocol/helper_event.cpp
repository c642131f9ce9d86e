/*
 * Turns a typed event into its single line of JSON. HelperEvent::line visits the stored variant,
 * overload resolution picks the render function for the alternative it holds, and dumpJson writes
 * the object that comes back. Apart from ring events, the renderers build that object through
 * typed, which adds the type key. Optional fields follow two conventions: some stay present as
 * null through orNull, others are left out altogether, so the wire form depends on which one a
 * renderer uses. The functions keep no state between calls.
 */
#include "protocol/helper_event.h"

#include <cmath>

#include "protocol/helper_command.h"
#include "support/text.h"

namespace zelto {

namespace {

using E = HelperEvent;

// The event's object: its keys plus `type`.
Json typed(const char* type, Json keys = Json::object()) {
    // Set last, so it would replace a "type" entry already in the keys. The keys must be an
    // object, which is why the default argument is an empty object and not a null value.
    keys["type"] = type;
    return keys;
}

// Only an absent optional becomes null; a present but empty string is written as "".
Json orNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The callback runs only when there is a value, and gets the contained value, not the optional. It
// should return Json so that both branches of the conditional have one type.
template <typename T, typename F>
Json orNull(const std::optional<T>& value, F&& write) {
    return value ? write(*value) : Json(nullptr);
}

// JSON strings cannot carry arbitrary bytes, so payloads go out as text. Four characters stand for
// three bytes: 960 bytes become 1280 characters.
std::string base64(const std::vector<uint8_t>& bytes) {
    return base64Encode(bytes.data(), bytes.size());
}

// With no active meeting the key stays and the line is {"active":null,"type":"status"}.
Json render(const E::Status& e) {
    return typed("status", {{"active", orNull(e.active, [](const E::ActiveMeeting& active) {
                                 return Json{{"meetingId", active.meetingID},
                                             {"appName", active.appName},
                                             {"startedAt", iso8601(active.startedAt)},
                                             {"paused", active.paused}};
                             })}});
}

Json render(const E::Meeting& e) {
    // Starts as an array so that a meeting without events gives [] and not null. The entries keep
    // the order of the vector.
    Json events = Json::array();
    for (const auto& event : e.events) {
        events.push_back({{"atSeconds", event.atSeconds},
                          {"kind", rawValue(event.kind)},
                          {"detail", orNull(event.detail)}});
    }
    // The keys appName and audio are present even without a value, as null. The start goes out as
    // ISO 8601 text, while the offsets and the duration stay numbers of seconds.
    return typed("meeting", {{"meetingId", e.meetingID},
                             {"status", rawValue(e.status)},
                             {"startedAt", iso8601(e.startedAt)},
                             {"appName", orNull(e.appName)},
                             {"audio", orNull(e.audio,
                                              [](const E::Meeting::Audio& audio) {
                                                  return Json{
                                                      {"file", audio.file},
                                                      {"durationSeconds", audio.durationSeconds}};
                                              })},
                             {"events", std::move(events)}});
}

Json render(const E::MeetingDeferred& e) {
    return typed("meetingDeferred", {{"meetingId", e.meetingID}, {"reason", rawValue(e.reason)}});
}

Json render(const E::DiscardFailed& e) { return typed("discardFailed", {{"message", e.message}}); }

Json render(const E::OpenZelto& e) {
    Json o = typed("openZelto");
    // Left out, not null, when no tab is named: the line is then just {"type":"openZelto"}.
    if (e.tab) o["tab"] = rawValue(*e.tab);
    return o;
}

Json render(const E::Ask& e) {
    Json o = typed("ask", {{"meetingId", e.meetingID},
                           {"requestId", e.requestID},
                           {"question", e.question}});
    // Without attachments the files key is missing, not an empty array.
    if (!e.files.empty()) {
        Json files = Json::array();
        // An attachment is an object whose kind says how to read it; "path" is the only kind
        // written here.
        for (const auto& path : e.files) files.push_back({{"kind", "path"}, {"path", path}});
        o["files"] = std::move(files);
    }
    return o;
}

Json render(const E::AskAddToNotes& e) {
    return typed("askAddToNotes", {{"meetingId", e.meetingID}, {"requestId", e.requestID}});
}

Json render(const E::AskOpen& e) { return typed("askOpen", {{"meetingId", e.meetingID}}); }

Json render(const E::AddToNotes& e) {
    return typed("addToNotes", {{"meetingId", e.meetingID}, {"lineId", e.lineID}});
}

Json render(const E::NotesEdit& e) {
    return typed("notesEdit",
                 {{"meetingId", e.meetingID}, {"baseRev", e.baseRev}, {"text", e.text}});
}

// A null microphone means the automatic choice, while an empty UID goes out as "" and remains a
// choice of its own. Replacing the empty string by null would change the meaning.
Json render(const E::Devices& e) {
    return typed("devices", {{"microphone", orNull(e.preferences.microphoneUID)},
                             {"meetingAudio", rawValue(e.preferences.meetingAudio)}});
}

Json render(const E::UseAfterMeeting& e) {
    return typed("useAfterMeeting", {{"meetingId", e.meetingID}, {"always", e.always}});
}

Json render(const E::UseLiveText& e) { return typed("useLiveText", {{"meetingId", e.meetingID}}); }

Json render(const E::DismissLanguageHint& e) {
    return typed("dismissLanguageHint", {{"meetingId", e.meetingID}});
}

Json render(const E::Inputs& e) {
    Json inputs = Json::array();
    for (const auto& input : e.inputs) {
        inputs.push_back({{"uid", input.uid},
                          {"name", input.name},
                          {"transport", rawValue(input.transport)},
                          {"isDefault", input.isDefault}});
    }
    return typed("inputs", {{"inputs", std::move(inputs)}});
}

// The two keys are independent: either can be null while the other has a value.
Json render(const E::PermissionNeeded& e) {
    return typed("permissionNeeded",
                 {{"bundleId", orNull(e.bundleID)}, {"appName", orNull(e.appName)}});
}

Json render(const E::HeldCallEnded& e) { return typed("heldCallEnded", {{"bundleId", e.bundleID}}); }

Json render(const E::AppSetting& e) {
    return typed("appSetting", {{"bundleId", e.bundleID}, {"setting", rawValue(e.setting)}});
}

Json render(const E::Apps& e) {
    Json apps = Json::array();
    for (const auto& app : e.apps) {
        apps.push_back({{"bundleId", app.bundleID},
                        {"name", app.name},
                        {"path", orNull(app.path)},
                        {"kind", rawValue(app.kind)},
                        {"group", rawValue(app.group)},
                        {"setting", rawValue(app.setting)}});
    }
    return typed("apps", {{"apps", std::move(apps)}});
}

Json render(const E::Error& e) { return typed("error", {{"message", e.message}}); }

Json render(const E::Pcm& e) {
    return typed("pcm", {{"meetingId", e.meetingID},
                         {"source", rawValue(e.source)},
                         {"t", e.t},
                         {"data", base64(e.data)}});
}

// The state is a plain string copied through unchecked, unlike the enumerations that go through
// rawValue, so the sender must supply one of the words listed at the field.
Json render(const E::ReturnGuard& e) {
    return typed("returnGuard", {{"requestId", e.requestID}, {"state", e.state}});
}

Json render(const E::DictationKey& e) {
    return typed("dictationKey", {{"action", rawValue(e.action)}, {"t", e.t}});
}

// The level is scaled, rounded and scaled back: 0.12345 becomes 123.45, then 123, then 0.123. It
// is not clamped here, so keeping it within 0...1 is up to whoever fills in the event.
Json render(const E::DictationAudio& e) {
    // Three decimals are plenty for a meter and keep the frequent line short.
    return typed("dictationAudio", {{"id", e.id},
                                    {"seq", e.seq},
                                    {"data", base64(e.data)},
                                    {"level", std::round(e.level * 1000) / 1000}});
}

Json render(const E::DictationCapture& e) {
    Json o = typed("dictationCapture", {{"id", e.id}, {"state", rawValue(e.state)}});
    // Tests whether a value is present, not whether it is nonzero, so a first frame at 0 ms is
    // still written.
    if (e.firstFrameMs) o["firstFrameMs"] = *e.firstFrameMs;
    if (e.error) o["error"] = rawValue(*e.error);
    return o;
}

// The app is one nested object or null; the three flags sit beside it and are written even when
// there is no app.
Json render(const E::Focus& e) {
    return typed("focus", {{"requestId", e.requestID},
                           {"app", orNull(e.report.app,
                                          [](const FocusReport::App& app) {
                                              return Json{{"bundleId", app.bundleID},
                                                          {"name", app.name}};
                                          })},
                           {"editable", e.report.editable},
                           {"secure", e.report.secure},
                           {"secureInput", e.report.secureInput}});
}

Json render(const E::PasteResult& e) {
    Json o = typed("pasteResult",
                   {{"requestId", e.requestID}, {"ok", e.ok}, {"restored", e.restored}});
    // Depends only on the reason being set; ok is not consulted, so the two agree only if the
    // sender fills them in consistently.
    if (e.reason) o["reason"] = rawValue(*e.reason);
    return o;
}

Json render(const E::Permissions& e) {
    return typed("permissions", {{"microphone", rawValue(e.report.microphone)},
                                 {"accessibility", rawValue(e.report.accessibility)},
                                 {"inputMonitoring", rawValue(e.report.inputMonitoring)}});
}

Json render(const E::StageManager& e) {
    return typed("stageManager", {{"strip", orNull(e.strip, [](StageManagerStrip::Edge edge) {
                                       // Wrapped in Json so that the callback's result has the
                                       // same type as the null branch in orNull.
                                       return Json(rawValue(edge));
                                   })}});
}

// The event struct is empty; what the parent learns comes from constants. The protocol number is
// HelperProtocol::version, now 4, and the capability names are literals that must keep their exact
// spelling to be recognised.
Json render(const E::Ready&) {
    return typed("ready", {{"protocol", HelperProtocol::version},
                           {"capabilities", {"ringDictationV1", "ringGesturesV2",
                                             "ringGestureSettingsV1", "dictationAutoSendV1"}}});
}

Json render(const E::EndingClosed&) { return typed("endingClosed"); }

Json render(const E::OpenSettings&) { return typed("openSettings"); }

// The ring's events carry their own type and are written as they are.
Json render(const E::Ring& e) { return e.event.object(); }

} // namespace

// The generic lambda is compiled for each alternative of the variant, so adding an event type
// without a matching render overload stops the build here instead of failing at run time.
std::string HelperEvent::line() const {
    return std::visit([](const auto& event) { return dumpJson(render(event)); }, value);
}

} // namespace zelto
