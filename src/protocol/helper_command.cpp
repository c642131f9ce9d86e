#include "protocol/helper_command.h"

#include <algorithm>
#include <cmath>

#include "support/text.h"

namespace zelto {

namespace {

using Value = HelperCommand::Value;
using Result = std::optional<Value>;

// Return-guard request ids are bounded in user-perceived characters.
constexpr size_t kGuardIdLimit = 128;

const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
Json* member(Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

template <typename E>
std::optional<E> rawString(const Json& object, const char* key) {
    auto text = jsonString(object, key);
    if (!text) return std::nullopt;
    return fromRaw<E>(*text);
}

bool validGuardId(const std::string& id) {
    if (id.empty()) return false;
    // A grapheme takes at least one byte, so short ids need no counting.
    return id.size() <= kGuardIdLimit || graphemeCount(id) <= kGuardIdLimit;
}

std::optional<double> finiteNumber(const Json& object, const char* key) {
    auto number = jsonNumber(object, key);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

// A string member moved out of the parse tree: texts can be large.
std::optional<std::string> takeString(Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return std::move(it->get_ref<std::string&>());
}

// Commands whose only key is a required string, boolean, or nothing.
template <typename Command>
Result withString(Json& object, const char* key) {
    auto text = takeString(object, key);
    if (!text) return std::nullopt;
    return Command{std::move(*text)};
}

template <typename Command>
Result withBool(Json& object, const char* key) {
    auto flag = jsonBool(object, key);
    if (!flag) return std::nullopt;
    return Command{*flag};
}

template <typename Command>
Result plain(Json&) {
    return Command{};
}

Result ring(Json& object) {
    auto command = RingCommand::fromJson(object);
    if (!command) return std::nullopt;
    return HelperCommand::Ring{std::move(*command)};
}

Result endMeeting(Json& object) {
    // Any string names the meeting, the empty one too; anything else means
    // "whatever meeting is running".
    if (auto id = takeString(object, "meetingId")) return HelperCommand::EndMeetingIfCurrent{*id};
    return HelperCommand::EndMeeting{};
}

Result appSettings(Json& object) {
    const Json* apps = member(object, "apps");
    if (!apps || !apps->is_object()) return std::nullopt;
    HelperCommand::AppSettings command;
    for (const auto& [bundleID, setting] : apps->items()) {
        if (!setting.is_string()) continue;
        if (auto value = fromRaw<MeetingAppSetting>(setting.get_ref<const std::string&>()))
            command.apps.emplace(bundleID, *value);
    }
    return command;
}

std::optional<LiveLine> liveLine(Json& element) {
    if (!element.is_object()) return std::nullopt;
    auto id = takeString(element, "id");
    auto speaker = takeString(element, "speaker");
    auto text = takeString(element, "text");
    if (!id || !speaker || !text) return std::nullopt;
    LiveLine line;
    line.id = std::move(*id);
    line.speaker = std::move(*speaker);
    line.text = std::move(*text);
    line.partial = jsonBool(element, "partial").value_or(false);
    if (auto start = jsonNumber(element, "startAt")) line.startAt = *start / 1000;
    if (auto end = jsonNumber(element, "endAt")) line.endAt = *end / 1000;
    return line;
}

LiveTextStatus liveTextStatus(const Json& object) {
    auto switched = jsonString(object, "switched");
    if (switched == "meeting") return LiveTextStatus::switched(false);
    if (switched == "always") return LiveTextStatus::switched(true);
    auto liveText = jsonString(object, "liveText");
    if (liveText == "on") return LiveTextStatus::on();
    if (liveText == "reconnecting") return LiveTextStatus::reconnecting();
    if (liveText == "unavailable") {
        auto language = jsonString(object, "language");
        if (language && language->empty()) language.reset();
        return LiveTextStatus::unavailable(std::move(language));
    }
    return LiveTextStatus::off();
}

Result liveLines(Json& object) {
    auto meetingID = takeString(object, "meetingId");
    Json* lines = member(object, "lines");
    if (!meetingID || !lines || !lines->is_array()) return std::nullopt;
    // Every line is checked, but only the most recent ones are kept.
    const size_t count = lines->size();
    const size_t first = count > HelperCommand::liveLinesLimit
                             ? count - HelperCommand::liveLinesLimit
                             : 0;
    HelperCommand::LiveLines command;
    command.meetingID = std::move(*meetingID);
    command.lines.reserve(count - first);
    for (size_t i = 0; i < count; ++i) {
        auto line = liveLine((*lines)[i]);
        if (!line) return std::nullopt;
        if (i >= first) command.lines.push_back(std::move(*line));
    }
    command.status = liveTextStatus(object);
    command.hint = jsonBool(object, "hint").value_or(false);
    return command;
}

Result pillPlace(Json& object) {
    auto edge = rawString<PillPlacement::Edge>(object, "edge");
    auto along = finiteNumber(object, "along");
    if (!edge || !along) return std::nullopt;
    HelperCommand::PillPlace command;
    command.edge = *edge;
    command.along = std::clamp(*along, 0.0, 1.0);
    const Json* display = member(object, "display");
    if (display && !display->is_null()) {
        if (!display->is_object()) return std::nullopt;
        auto x = finiteNumber(*display, "x");
        auto y = finiteNumber(*display, "y");
        auto width = finiteNumber(*display, "width");
        auto height = finiteNumber(*display, "height");
        if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
        command.display = HelperCommand::Rect{*x, *y, *width, *height};
    }
    return command;
}

Result notes(Json& object) {
    auto meetingID = takeString(object, "meetingId");
    auto rev = jsonInteger(object, "rev");
    auto text = takeString(object, "text");
    if (!meetingID || !rev || !text) return std::nullopt;
    return HelperCommand::Notes{std::move(*meetingID), *rev, std::move(*text)};
}

Result notesOutcome(Json& object) {
    auto meetingID = takeString(object, "meetingId");
    auto outcome = rawString<NotesOutcome>(object, "outcome");
    if (!meetingID || !outcome) return std::nullopt;
    return HelperCommand::NotesOutcome{std::move(*meetingID), *outcome};
}

Result devices(Json& object) {
    auto meetingAudio = rawString<MeetingAudio>(object, "meetingAudio");
    if (!meetingAudio) return std::nullopt;
    return HelperCommand::Devices{{takeString(object, "microphone"), *meetingAudio}};
}

Result askAnswer(Json& object) {
    auto meetingID = takeString(object, "meetingId");
    auto requestID = takeString(object, "requestId");
    auto question = takeString(object, "question");
    auto text = takeString(object, "text");
    auto status = rawString<AskReply::Status>(object, "status");
    if (!meetingID || !requestID || !question || !text || !status) return std::nullopt;
    return HelperCommand::AskAnswer{{std::move(*meetingID), std::move(*requestID),
                                     std::move(*question), std::move(*text), *status,
                                     takeString(object, "error")}};
}

Result askAdded(Json& object) {
    auto meetingID = takeString(object, "meetingId");
    auto requestID = takeString(object, "requestId");
    auto ok = jsonBool(object, "ok");
    if (!meetingID || !requestID || !ok) return std::nullopt;
    return HelperCommand::AskAdded{std::move(*meetingID), std::move(*requestID), *ok};
}

Result words(Json& object) {
    Json* strings = member(object, "strings");
    if (!strings || !strings->is_object()) return std::nullopt;
    HelperCommand::Words command;
    // The keys come in order: each goes at the end without a search.
    for (auto& [key, text] : strings->get_ref<Json::object_t&>())
        if (text.is_string())
            command.strings.emplace_hint(command.strings.end(), key, std::move(text.get_ref<std::string&>()));
    return command;
}

// A binding role: absent or null is no binding; anything else must parse.
bool keyBinding(const Json& object, const char* key, std::optional<KeySpec>& binding) {
    const Json* value = member(object, key);
    if (!value || value->is_null()) return true;
    binding = KeySpec::json(*value);
    return binding.has_value();
}

Result dictationKeys(Json& object) {
    auto enabled = jsonBool(object, "enabled");
    if (!enabled) return std::nullopt;
    HelperCommand::DictationKeys command;
    command.enabled = *enabled;
    if (!keyBinding(object, "toggle", command.toggle) ||
        !keyBinding(object, "hold", command.hold))
        return std::nullopt;
    return command;
}

Result dictationStart(Json& object) {
    auto id = takeString(object, "id");
    if (!id) return std::nullopt;
    return HelperCommand::DictationStart{std::move(*id), takeString(object, "deviceUID")};
}

template <typename Command>
Result returnGuard(Json& object) {
    auto requestID = takeString(object, "requestId");
    if (!requestID || !validGuardId(*requestID)) return std::nullopt;
    return Command{std::move(*requestID)};
}

Result pressReturn(Json& object) {
    auto requestID = takeString(object, "requestId");
    if (!requestID || requestID->empty()) return std::nullopt;
    HelperCommand::PressReturn command;
    command.requestID = std::move(*requestID);
    command.target = takeString(object, "target");
    // Unlike the target, a malformed guard id must not quietly become an
    // unguarded Return.
    if (Json* guardID = member(object, "guardId")) {
        if (!guardID->is_string()) return std::nullopt;
        command.guardID = std::move(guardID->get_ref<std::string&>());
    }
    return command;
}

Result paste(Json& object) {
    auto requestID = takeString(object, "requestId");
    auto text = takeString(object, "text");
    if (!requestID || !text) return std::nullopt;
    return HelperCommand::Paste{std::move(*requestID), std::move(*text),
                                takeString(object, "target")};
}

Result barPress(Json& object) {
    auto at = finiteNumber(object, "at");
    if (!at) return std::nullopt;
    const double whole = std::trunc(*at);
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
    return HelperCommand::BarPress{int64_t(whole)};
}

Result requestPermission(Json& object) {
    auto which = rawString<PermissionKind>(object, "which");
    if (!which) return std::nullopt;
    return HelperCommand::RequestPermission{*which};
}

struct CommandType {
    std::string_view type;
    Result (*parse)(Json&);
};

using C = HelperCommand;

const CommandType kCommandTypes[] = {
    {"ring", ring},
    {"startManually", plain<C::StartManually>},
    {"startHeld", [](Json& o) { return withString<C::StartHeld>(o, "bundleId"); }},
    {"endMeeting", endMeeting},
    {"shutdown", plain<C::Shutdown>},
    {"done", [](Json& o) { return withString<C::Done>(o, "meetingId"); }},
    {"appSettings", appSettings},
    {"addApp", [](Json& o) { return withString<C::AddApp>(o, "path"); }},
    {"live", [](Json& o) { return withBool<C::Live>(o, "enabled"); }},
    {"liveLines", liveLines},
    {"pause", plain<C::Pause>},
    {"resume", plain<C::Resume>},
    {"pageInFront", [](Json& o) { return withBool<C::PageInFront>(o, "front"); }},
    {"pillPlace", pillPlace},
    {"notes", notes},
    {"notesOutcome", notesOutcome},
    {"devices", devices},
    {"askAnswer", askAnswer},
    {"askAdded", askAdded},
    {"appearance", [](Json& o) { return withBool<C::Appearance>(o, "dark"); }},
    {"words", words},
    {"meetings", [](Json& o) { return withBool<C::Meetings>(o, "enabled"); }},
    {"endingNotice", [](Json& o) { return withBool<C::EndingNotice>(o, "enabled"); }},
    {"dictationKeys", dictationKeys},
    {"dictationActive",
     [](Json& o) { return withBool<C::DictationActive>(o, "active"); }},
    {"dictationStart", dictationStart},
    {"dictationStop", [](Json& o) { return withString<C::DictationStop>(o, "id"); }},
    {"focusQuery", [](Json& o) { return withString<C::FocusQuery>(o, "requestId"); }},
    {"watchReturnGuard", returnGuard<C::WatchReturnGuard>},
    {"cancelReturnGuard", returnGuard<C::CancelReturnGuard>},
    {"pressReturn", pressReturn},
    {"paste", paste},
    {"copy", [](Json& o) { return withString<C::Copy>(o, "text"); }},
    {"barPress", barPress},
    {"hostChosen", plain<C::HostChosen>},
    {"returnFocus", plain<C::ReturnFocus>},
    {"permissions", plain<C::Permissions>},
    {"requestPermission", requestPermission},
};

// The parsed command keeps its own copy of a ring's bind key, wiped when
// dropped; the parse tree's copy goes here.
void wipeBindKey(Json& object) {
    auto it = object.find("bindKey");
    if (it == object.end() || !it->is_string()) return;
    auto& key = it->get_ref<std::string&>();
    wipeMemory(key.data(), key.capacity());
}

} // namespace

std::optional<HelperCommand> HelperCommand::parse(std::string_view line) {
    auto json = parseJson(line);
    if (!json) return std::nullopt;
    return fromJson(std::move(*json));
}

std::optional<HelperCommand> HelperCommand::fromJson(Json json) {
    try {
        if (!json.is_object()) return std::nullopt;
        const Json* type = member(json, "type");
        if (!type || !type->is_string()) return std::nullopt;
        const auto& name = type->get_ref<const std::string&>();
        for (const auto& command : kCommandTypes) {
            if (command.type != name) continue;
            auto value = command.parse(json);
            wipeBindKey(json);
            if (!value) return std::nullopt;
            return HelperCommand(std::move(*value));
        }
        return std::nullopt;
    } catch (...) {
        // Only allocation can fail here; a line we cannot hold is dropped.
        return std::nullopt;
    }
}

} // namespace zelto
