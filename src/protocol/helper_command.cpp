/*
 * Turns one JSON line into a typed command, or nothing when the line is unusable. The fast parser
 * reads it first and the tree parser decides on what that refuses, after a repair of bad UTF-8 if
 * the caller allows one. Both hand `build` a view with the same interface, so the templated
 * builders are written once. `build` picks the builder from a table by the line's `type`; the
 * builder checks the members and takes what it needs. Bind keys are wiped from the parsed line
 * only after the builder has read them.
 */
#include "protocol/helper_command.h"

#include <algorithm>
#include <cmath>

#include "support/fast_json.h"
#include "support/secret.h"
#include "support/text.h"

namespace zelto {

namespace {

using Value = HelperCommand::Value;
using Result = std::optional<Value>;

// Return-guard request ids are bounded in user-perceived characters.
constexpr size_t kGuardIdLimit = 128;
// Longer lines are read by the tree parser: the fast one's buffers grow to
// about 14 times the longest line it reads, and stay.
constexpr size_t kFastLineLimit = 64 << 10;

// The builders below read a line's value through a view: `JsonView` over the
// fast parser's document, or `JsonTreeView` over the tree parser's value.

template <typename N>
std::optional<std::string_view> stringOf(const N& object, const char* key) {
    // The view points into the parsed line, so copy the text if it must outlive the builder, as
    // `liveTextStatus` does with the language.
    auto value = object.member(key);
    return value ? value->string() : std::nullopt;
}

// A string member, moved out of a tree: texts can be large.
template <typename N>
std::optional<std::string> takeString(const N& object, const char* key) {
    // Take a key once only: over a tree the first call leaves a moved-from string behind.
    auto value = object.member(key);
    return value ? value->takeString() : std::nullopt;
}

template <typename N>
std::optional<bool> boolOf(const N& object, const char* key) {
    auto value = object.member(key);
    return value ? value->boolean() : std::nullopt;
}

template <typename N>
std::optional<double> numberOf(const N& object, const char* key) {
    auto value = object.member(key);
    return value ? value->number() : std::nullopt;
}

template <typename E, typename N>
std::optional<E> rawString(const N& object, const char* key) {
    // A missing key, a value that is not a string and an unknown name all end as nothing, so
    // callers cannot tell them apart.
    auto text = stringOf(object, key);
    if (!text) return std::nullopt;
    return fromRaw<E>(*text);
}

// 129 plain letters are refused, while 128 emoji of four bytes each pass: their 512 bytes fail the
// quick test, but the count gives 128.
bool validGuardId(const std::string& id) {
    if (id.empty()) return false;
    // A grapheme takes at least one byte, so short ids need no counting.
    return id.size() <= kGuardIdLimit || graphemeCount(id) <= kGuardIdLimit;
}

// NaN has to stop here: it would pass `std::clamp` and the callers' `<= 0` and range tests,
// because comparisons with it are false.
template <typename N>
std::optional<double> finiteNumber(const N& object, const char* key) {
    auto number = numberOf(object, key);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

// A parsed command as the line's value: dictation's commands travel nested,
// as the ring's do.
template <typename Command>
Result commandValue(Command command) {
    // Decided at compile time by whether dictation's variant accepts the type: `DictationStop`
    // gets wrapped in `Dictation`, while `Live` becomes the value directly.
    if constexpr (std::is_constructible_v<DictationCommand::Value, Command>)
        return HelperCommand::Dictation{{std::move(command)}};
    else
        return Value(std::move(command));
}

// Commands whose only key is a required string, boolean, or nothing.
template <typename Command, typename N>
Result withString(const N& object, const char* key) {
    // An empty string is accepted. The text initialises the command's first member, so that member
    // has to be the string.
    auto text = takeString(object, key);
    if (!text) return std::nullopt;
    return commandValue(Command{std::move(*text)});
}

template <typename Command, typename N>
Result withBool(const N& object, const char* key) {
    auto flag = boolOf(object, key);
    if (!flag) return std::nullopt;
    return commandValue(Command{*flag});
}

template <typename Command, typename N>
Result plain(const N&) {
    return commandValue(Command{});
}

// What the other readers take: a tree.
Json& treeOf(const JsonTreeView& value, Json&) { return value.toJson(); }
// The result refers to the caller's `copy`, which must therefore live as long as the tree is used.
// The overload for trees leaves `copy` empty and returns the parser's own value.
Json& treeOf(const JsonView& value, Json& copy) {
    copy = value.toJson();
    return copy;
}

template <typename N>
Result ring(const N& object) {
    Json copy;
    Json& tree = treeOf(object, copy);
    auto command = RingCommand::fromJson(tree);
    // The parsed command keeps its own copy of a bind key, wiped when
    // dropped; the one made here goes now.
    if (auto key = tree.find("bindKey"); key != tree.end() && key->is_string()) {
        auto& text = key->get_ref<std::string&>();
        // Covers the whole capacity, as bytes beyond the current length may still hold text.
        wipeMemory(text.data(), text.capacity());
    }
    // Tested after the wipe, so that the key of a refused ring is overwritten as well.
    if (!command) return std::nullopt;
    return HelperCommand::Ring{std::move(*command)};
}

template <typename N>
Result endMeeting(const N& object) {
    // Any string names the meeting, the empty one too; anything else means
    // "whatever meeting is running".
    if (auto id = takeString(object, "meetingId")) return HelperCommand::EndMeetingIfCurrent{*id};
    return HelperCommand::EndMeeting{};
}

template <typename N>
Result appSettings(const N& object) {
    auto apps = object.member("apps");
    if (!apps || !apps->isObject()) return std::nullopt;
    HelperCommand::AppSettings command;
    // Of a key given twice, the last value counts.
    apps->forEachMember([&](std::string_view bundleID, const N& setting) {
        auto text = setting.string();
        // An unknown setting costs only its own entry, not the command. It also erases an earlier
        // valid one for the same application, which is what makes the last value count.
        auto value = text ? fromRaw<MeetingAppSetting>(*text) : std::nullopt;
        if (value)
            command.apps.insert_or_assign(std::string(bundleID), *value);
        else
            command.apps.erase(std::string(bundleID));
    });
    return command;
}

// Needs an id, a speaker and a text, though each may be empty; the rest falls back to defaults.
template <typename N>
std::optional<LiveLine> liveLine(const N& element) {
    if (!element.isObject()) return std::nullopt;
    auto id = takeString(element, "id");
    auto speaker = takeString(element, "speaker");
    auto text = takeString(element, "text");
    if (!id || !speaker || !text) return std::nullopt;
    LiveLine line;
    line.id = std::move(*id);
    line.speaker = std::move(*speaker);
    line.text = std::move(*text);
    line.partial = boolOf(element, "partial").value_or(false);
    // Scaled down by 1000: 2500 on the wire becomes 2.5.
    if (auto start = numberOf(element, "startAt")) line.startAt = *start / 1000;
    if (auto end = numberOf(element, "endAt")) line.endAt = *end / 1000;
    return line;
}

// `switched` wins over `liveText`: a line with `switched` "always" and `liveText` "on" gives the
// switched status. Unknown or missing words mean off, so the status never makes `liveLines` refuse
// a line.
template <typename N>
LiveTextStatus liveTextStatus(const N& object) {
    auto switched = stringOf(object, "switched");
    if (switched == "meeting") return LiveTextStatus::switched(false);
    if (switched == "always") return LiveTextStatus::switched(true);
    auto liveText = stringOf(object, "liveText");
    if (liveText == "on") return LiveTextStatus::on();
    if (liveText == "reconnecting") return LiveTextStatus::reconnecting();
    if (liveText == "unavailable") {
        auto language = stringOf(object, "language");
        if (!language || language->empty()) return LiveTextStatus::unavailable();
        return LiveTextStatus::unavailable(std::string(*language));
    }
    return LiveTextStatus::off();
}

template <typename N>
Result liveLines(const N& object) {
    auto meetingID = takeString(object, "meetingId");
    auto lines = object.member("lines");
    if (!meetingID || !lines || !lines->isArray()) return std::nullopt;
    // Every line is checked, but only the most recent ones are kept.
    const size_t count = lines->size();
    // The comparison keeps the unsigned subtraction from wrapping. With three lines over the limit
    // `first` is 3, so indexes 0 to 2 are checked and dropped.
    const size_t first = count > HelperCommand::liveLinesLimit
                             ? count - HelperCommand::liveLinesLimit
                             : 0;
    HelperCommand::LiveLines command;
    command.meetingID = std::move(*meetingID);
    command.lines.reserve(count - first);
    size_t i = 0;
    const bool valid = lines->forEachElement([&](const N& element) {
        auto line = liveLine(element);
        // One bad line refuses the whole batch, even if it is among those that would be dropped.
        if (!line) return false;
        if (i++ >= first) command.lines.push_back(std::move(*line));
        return true;
    });
    if (!valid) return std::nullopt;
    command.status = liveTextStatus(object);
    command.hint = boolOf(object, "hint").value_or(false);
    return command;
}

template <typename N>
Result pillPlace(const N& object) {
    auto edge = rawString<PillPlacement::Edge>(object, "edge");
    auto along = finiteNumber(object, "along");
    if (!edge || !along) return std::nullopt;
    HelperCommand::PillPlace command;
    command.edge = *edge;
    // A position outside the range is pulled to the nearest end, 1.3 to 1, rather than refused.
    command.along = std::clamp(*along, 0.0, 1.0);
    auto display = object.member("display");
    // Absent or null leaves `display` unset, but a malformed one refuses the command. The origin
    // may be negative; width and height must be above zero.
    if (display && !display->isNull()) {
        if (!display->isObject()) return std::nullopt;
        auto x = finiteNumber(*display, "x");
        auto y = finiteNumber(*display, "y");
        auto width = finiteNumber(*display, "width");
        auto height = finiteNumber(*display, "height");
        if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
        command.display = HelperCommand::Rect{*x, *y, *width, *height};
    }
    return command;
}

template <typename N>
Result notes(const N& object) {
    auto meetingID = takeString(object, "meetingId");
    auto rev = object.member("rev");
    auto whole = rev ? rev->integer() : std::nullopt;
    auto text = takeString(object, "text");
    if (!meetingID || !whole || !text) return std::nullopt;
    return HelperCommand::Notes{std::move(*meetingID), *whole, std::move(*text)};
}

template <typename N>
Result notesOutcome(const N& object) {
    auto meetingID = takeString(object, "meetingId");
    // Unqualified, this is the outcome enum; `HelperCommand::NotesOutcome` below is the command
    // that carries it.
    auto outcome = rawString<NotesOutcome>(object, "outcome");
    if (!meetingID || !outcome) return std::nullopt;
    return HelperCommand::NotesOutcome{std::move(*meetingID), *outcome};
}

template <typename N>
Result devices(const N& object) {
    auto meetingAudio = rawString<MeetingAudio>(object, "meetingAudio");
    if (!meetingAudio) return std::nullopt;
    // The microphone is optional: a missing or non-string value leaves it empty and the command
    // still stands.
    return HelperCommand::Devices{{takeString(object, "microphone"), *meetingAudio}};
}

template <typename N>
Result askAnswer(const N& object) {
    auto meetingID = takeString(object, "meetingId");
    auto requestID = takeString(object, "requestId");
    auto question = takeString(object, "question");
    auto text = takeString(object, "text");
    auto status = rawString<AskReply::Status>(object, "status");
    if (!meetingID || !requestID || !question || !text || !status) return std::nullopt;
    // The inner braces fill an `AskReply` by position, so this order has to follow its members.
    // Only `error` may be missing.
    return HelperCommand::AskAnswer{{std::move(*meetingID), std::move(*requestID),
                                     std::move(*question), std::move(*text), *status,
                                     takeString(object, "error")}};
}

template <typename N>
Result askAdded(const N& object) {
    auto meetingID = takeString(object, "meetingId");
    auto requestID = takeString(object, "requestId");
    auto ok = boolOf(object, "ok");
    if (!meetingID || !requestID || !ok) return std::nullopt;
    return HelperCommand::AskAdded{std::move(*meetingID), std::move(*requestID), *ok};
}

template <typename N>
Result words(const N& object) {
    auto strings = object.member("strings");
    if (!strings || !strings->isObject()) return std::nullopt;
    HelperCommand::Words command;
    auto& table = command.strings;
    // Of a key given twice, the last value counts. Keys usually come in
    // order: each then goes at the end without a search.
    strings->forEachMember([&](std::string_view key, const N& value) {
        // A non-string value removes the key instead of refusing the line: `a` given as "x" and
        // then as 5 ends up absent. The `end()` hint affects speed alone; keys out of order still
        // land correctly.
        if (auto text = value.takeString())
            table.insert_or_assign(table.end(), std::string(key), std::move(*text));
        else
            table.erase(std::string(key));
    });
    return command;
}

// A binding role: absent or null is no binding; anything else must parse.
template <typename N>
bool keyBinding(const N& object, const char* key, std::optional<KeySpec>& binding) {
    auto value = object.member(key);
    // True here means acceptable, not bound: `binding` stays empty.
    if (!value || value->isNull()) return true;
    Json copy;
    binding = KeySpec::json(treeOf(*value, copy));
    return binding.has_value();
}

template <typename N>
Result dictationKeys(const N& object) {
    auto enabled = boolOf(object, "enabled");
    if (!enabled) return std::nullopt;
    DictationCommand::DictationKeys command;
    command.enabled = *enabled;
    if (!keyBinding(object, "toggle", command.toggle) ||
        !keyBinding(object, "hold", command.hold))
        return std::nullopt;
    return commandValue(std::move(command));
}

template <typename N>
Result dictationStart(const N& object) {
    auto id = takeString(object, "id");
    if (!id) return std::nullopt;
    return commandValue(DictationCommand::DictationStart{std::move(*id), takeString(object, "deviceUID")});
}

template <typename Command, typename N>
Result returnGuard(const N& object) {
    auto requestID = takeString(object, "requestId");
    if (!requestID || !validGuardId(*requestID)) return std::nullopt;
    return commandValue(Command{std::move(*requestID)});
}

template <typename N>
Result pressReturn(const N& object) {
    auto requestID = takeString(object, "requestId");
    // Only emptiness is refused; the length limit of the guard ids does not apply.
    if (!requestID || requestID->empty()) return std::nullopt;
    DictationCommand::PressReturn command;
    command.requestID = std::move(*requestID);
    command.target = takeString(object, "target");
    // Unlike the target, a malformed guard id must not quietly become an
    // unguarded Return.
    if (auto guardID = object.member("guardId")) {
        // An explicit null is refused as well, unlike in `keyBinding`: the key's mere presence
        // asks for a guard.
        command.guardID = guardID->takeString();
        if (!command.guardID) return std::nullopt;
    }
    return commandValue(std::move(command));
}

template <typename N>
Result paste(const N& object) {
    auto requestID = takeString(object, "requestId");
    auto text = takeString(object, "text");
    if (!requestID || !text) return std::nullopt;
    return commandValue(DictationCommand::Paste{std::move(*requestID), std::move(*text),
                                             takeString(object, "target")});
}

template <typename N>
Result barPress(const N& object) {
    auto at = finiteNumber(object, "at");
    if (!at) return std::nullopt;
    const double whole = std::trunc(*at);
    // The bounds are -2^63 and 2^63. The upper one is excluded because the largest int64 is 2^63 -
    // 1, and casting a double outside the range is undefined. Fractions are already gone: 1.9
    // became 1 above.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
    return commandValue(DictationCommand::BarPress{int64_t(whole)});
}

template <typename N>
Result requestPermission(const N& object) {
    auto which = rawString<PermissionKind>(object, "which");
    if (!which) return std::nullopt;
    return commandValue(DictationCommand::RequestPermission{*which});
}

template <typename N>
struct CommandType {
    std::string_view type;
    Result (*parse)(const N&);
};

using C = HelperCommand;
using D = DictationCommand;

// One table is instantiated for each view type. `build` searches it from the top and stops at the
// first match, so a new command needs a row here and a name no earlier row has.
template <typename N>
const CommandType<N> kCommandTypes[] = {
    {"ring", ring<N>},
    {"startManually", plain<C::StartManually, N>},
    {"startHeld", [](const N& o) { return withString<C::StartHeld>(o, "bundleId"); }},
    {"endMeeting", endMeeting<N>},
    {"shutdown", plain<C::Shutdown, N>},
    {"done", [](const N& o) { return withString<C::Done>(o, "meetingId"); }},
    {"appSettings", appSettings<N>},
    {"addApp", [](const N& o) { return withString<C::AddApp>(o, "path"); }},
    {"live", [](const N& o) { return withBool<C::Live>(o, "enabled"); }},
    {"liveLines", liveLines<N>},
    {"pause", plain<C::Pause, N>},
    {"resume", plain<C::Resume, N>},
    {"pageInFront", [](const N& o) { return withBool<C::PageInFront>(o, "front"); }},
    {"pillPlace", pillPlace<N>},
    {"notes", notes<N>},
    {"notesOutcome", notesOutcome<N>},
    {"devices", devices<N>},
    {"askAnswer", askAnswer<N>},
    {"askAdded", askAdded<N>},
    {"appearance", [](const N& o) { return withBool<C::Appearance>(o, "dark"); }},
    {"words", words<N>},
    {"meetings", [](const N& o) { return withBool<C::Meetings>(o, "enabled"); }},
    {"endingNotice", [](const N& o) { return withBool<C::EndingNotice>(o, "enabled"); }},
    {"dictationKeys", dictationKeys<N>},
    {"dictationActive", [](const N& o) { return withBool<D::DictationActive>(o, "active"); }},
    {"dictationStart", dictationStart<N>},
    {"dictationStop", [](const N& o) { return withString<D::DictationStop>(o, "id"); }},
    {"focusQuery", [](const N& o) { return withString<D::FocusQuery>(o, "requestId"); }},
    {"watchReturnGuard", returnGuard<D::WatchReturnGuard, N>},
    {"cancelReturnGuard", returnGuard<D::CancelReturnGuard, N>},
    {"pressReturn", pressReturn<N>},
    {"paste", paste<N>},
    {"copy", [](const N& o) { return withString<D::Copy>(o, "text"); }},
    {"barPress", barPress<N>},
    {"hostChosen", plain<D::HostChosen, N>},
    {"returnFocus", plain<D::ReturnFocus, N>},
    {"permissions", plain<D::Permissions, N>},
    {"requestPermission", requestPermission<N>},
};

// A ring's bind key in the parser's own copy of the line: gone once read.
void wipeBindKeys(const JsonTreeView& object) {
    auto key = object.member("bindKey");
    if (!key || !key->isString()) return;
    // `toJson` gives a reference into the tree, so the wipe reaches the parser's string and not a
    // copy.
    auto& text = key->toJson().get_ref<std::string&>();
    wipeMemory(text.data(), text.capacity());
}
// Walks all members rather than looking one up, so that a `bindKey` given twice is wiped both
// times.
void wipeBindKeys(const JsonView& object) {
    object.forEachMember([](std::string_view key, const JsonView& value) {
        if (key == "bindKey") value.wipe();
    });
}

template <typename N>
std::optional<HelperCommand> build(const N& object) {
    if (!object.isObject()) return std::nullopt;
    auto type = stringOf(object, "type");
    if (!type) return std::nullopt;
    for (const auto& command : kCommandTypes<N>) {
        if (command.type != *type) continue;
        auto value = command.parse(object);
        // After `parse`, since `ring` still needs the key, and before the result is tested, so a
        // line its builder refuses is wiped too. It runs for every known type, not just rings.
        wipeBindKeys(object);
        if (!value) return std::nullopt;
        return HelperCommand(std::move(*value));
    }
    return std::nullopt;
}

} // namespace

std::optional<HelperCommand> HelperCommand::parse(std::string_view line) {
    // One parser per thread: calls need no lock, and its buffers are reused from line to line
    // until the thread ends.
    thread_local HelperCommandParser parser;
    return parser.parse(line);
}

std::optional<HelperCommand> HelperCommand::parseTree(std::string_view line) {
    auto json = parseJson(line);
    if (!json) return std::nullopt;
    return fromJson(std::move(*json));
}

// Takes the tree by value because the builders move strings out of it and wipe keys in place.
std::optional<HelperCommand> HelperCommand::fromJson(Json json) {
    try {
        return build(JsonTreeView(json));
    } catch (...) {
        // Only allocation can fail here; a line we cannot hold is dropped.
        return std::nullopt;
    }
}

// Keeps this class's padding constant equal to the one the fast parser works with; changing one
// alone stops the build.
static_assert(HelperCommandParser::padding == FastJson::padding);

HelperCommandParser::HelperCommandParser() : json_(std::make_unique<FastJson>(kFastLineLimit)) {}
// Defined here, where `FastJson` is a complete type, as deleting it through the pointer requires.
HelperCommandParser::~HelperCommandParser() = default;

// A line the fast parser accepts is settled there: when `build` then refuses it, the tree parser
// is not tried. Lines longer than `kFastLineLimit`, 65536 bytes, are among those left to the tree
// parser.
std::optional<HelperCommand> HelperCommandParser::parse(std::string_view line, bool padded, bool repairUtf8) {
    try {
        // The fast parser checks the UTF-8 as it goes: only what it refuses
        // needs a look of its own.
        if (auto json = json_->parse(line, padded)) return build(*json);
        if (repairUtf8 && !isValidUtf8(line)) {
            std::string clean = sanitizeUtf8(line);
            // The copy has no padding, hence the first false; the second stops another repair, so
            // this recurses once at most.
            auto command = parse(clean, false, false);
            // The repaired copy may hold a bind key. The command owns its strings, so nothing in
            // it points here.
            wipeMemory(clean.data(), clean.size());
            return command;
        }
        // What the fast parser refuses, the tree parser decides on.
        return HelperCommand::parseTree(line);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace zelto
