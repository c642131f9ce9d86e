/*
 * Checks that one line of JSON becomes the right HelperCommand, or nullopt when the line must be
 * dropped. Most tests build a table of lines with their expected commands and hand it to
 * expectCases, which runs each line through three parse routes that have to agree. Small builders
 * make the expected values, and dictation commands come wrapped in an outer C::Dictation. Three
 * tests call HelperCommand::parse directly, because they look at one part of the result or compare
 * two results. A bad required key drops the command, while the handling of a bad optional key
 * differs between commands.
 */
#include "protocol/helper_command.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <string>
#include <vector>

namespace zelto {

// Enough for a failure message to say which command came out.
void PrintTo(const HelperCommand& command, std::ostream* os) {
    *os << "HelperCommand alternative #" << command.value.index();
}

namespace {

using C = HelperCommand;
using D = DictationCommand;

// An expected value of nullopt means that the line must be dropped, so a case that yields some
// command then fails.
struct Case {
    std::string line;
    std::optional<HelperCommand> expected;
};

// Through the fast parser (where the line lies and copied) and the tree parser.
void expectCases(const std::vector<Case>& cases) {
    // One parser serves the whole table, so anything left over from one line would show up as a
    // wrong result on a later one.
    HelperCommandParser parser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(HelperCommand::parse(c.line), c.expected);
        EXPECT_EQ(HelperCommand::parseTree(c.line), c.expected);
        // The padding is made of closing braces instead of zeros, so that reading past the end of
        // the line can change the result. The unfinished line {"type":"pause" would find its
        // missing brace there and pass as a command.
        const std::string padded = c.line + std::string(HelperCommandParser::padding, '}');
        // The view ends where the line ends, while the padding lies behind it in the same string.
        // That string has to stay alive until the comparison is done.
        EXPECT_EQ(parser.parse(std::string_view(padded).substr(0, c.line.size()), true), c.expected);
    }
}

std::string repeat(const std::string& piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Leaves partial, startAt and endAt at their defaults, which is what a line without those keys, or
// with ill-typed ones, is expected to give.
LiveLine line(std::string id, std::string speaker, std::string text) {
    LiveLine l;
    l.id = std::move(id);
    l.speaker = std::move(speaker);
    l.text = std::move(text);
    return l;
}

// The meeting id is fixed, so a JSON line compared with this value has to carry "m1" as its
// meetingId.
C::LiveLines liveLines(std::vector<LiveLine> lines, LiveTextStatus status, bool hint = false) {
    C::LiveLines command;
    command.meetingID = "m1";
    command.lines = std::move(lines);
    command.status = std::move(status);
    command.hint = hint;
    return command;
}

// Stores along as given, without clamping. A test of an out-of-range position therefore passes the
// clamped number it expects, such as 1 for an input of 7.
C::PillPlace pill(PillPlacement::Edge edge, double along,
                  std::optional<C::Rect> display = std::nullopt) {
    C::PillPlace command;
    command.edge = edge;
    command.along = along;
    command.display = display;
    return command;
}

// A dictation command as the line's value.
HelperCommand dictation(DictationCommand::Value command) { return C::Dictation{{std::move(command)}}; }

// An absent guard and an empty guard are different values here, nullopt and "", and
// PressReturnChecksItsIds relies on that difference.
HelperCommand pressReturn(std::string id, std::optional<std::string> target,
                          std::optional<std::string> guardID) {
    D::PressReturn command;
    command.requestID = std::move(id);
    command.target = std::move(target);
    command.guardID = std::move(guardID);
    return dictation(std::move(command));
}

// Both bindings have the same type, so swapped arguments would still compile: toggle comes first,
// then hold.
HelperCommand keys(bool enabled, std::optional<KeySpec> toggle, std::optional<KeySpec> hold) {
    D::DictationKeys command;
    command.enabled = enabled;
    command.toggle = std::move(toggle);
    command.hold = std::move(hold);
    return dictation(std::move(command));
}

// Needs at least one line for each command type, because the count at the end is taken from the
// sizes of the variants. A new command type without a line here makes that count fail. The two
// endMeeting lines show that one type string can lead to two commands, depending on meetingId.
TEST(HelperCommandTest, ParsesEveryCommandType) {
    AskReply reply{"m1", "r1", "Who spoke?", "Ann", AskReply::Status::streaming, "late"};
    const std::vector<Case> cases = {
        {R"({"type":"startManually"})", C::StartManually{}},
        {R"({"type":"startHeld","bundleId":"us.zoom.xos"})", C::StartHeld{"us.zoom.xos"}},
        {R"({"type":"endMeeting","meetingId":"m1"})", C::EndMeetingIfCurrent{"m1"}},
        {R"({"type":"endMeeting"})", C::EndMeeting{}},
        {R"({"type":"shutdown"})", C::Shutdown{}},
        {R"({"type":"done","meetingId":"m1"})", C::Done{"m1"}},
        {R"({"type":"appSettings","apps":{"us.zoom.xos":"never"}})",
         C::AppSettings{{{"us.zoom.xos", MeetingAppSetting::never}}}},
        {R"({"type":"addApp","path":"/Applications/Zoom.app"})",
         C::AddApp{"/Applications/Zoom.app"}},
        {R"({"type":"live","enabled":true})", C::Live{true}},
        {R"({"type":"liveLines","meetingId":"m1","lines":[{"id":"a","speaker":"Ann","text":"Hi"}],"liveText":"on","hint":true})",
         liveLines({line("a", "Ann", "Hi")}, LiveTextStatus::on(), true)},
        {R"({"type":"pause"})", C::Pause{}},
        {R"({"type":"resume"})", C::Resume{}},
        {R"({"type":"pageInFront","front":false})", C::PageInFront{false}},
        {R"({"type":"pillPlace","edge":"bottom","along":0.25})",
         pill(PillPlacement::Edge::bottom, 0.25)},
        {R"({"type":"notes","meetingId":"m1","rev":7,"text":"- buy milk"})",
         C::Notes{"m1", 7, "- buy milk"}},
        {R"({"type":"notesOutcome","meetingId":"m1","outcome":"none"})",
         C::NotesOutcome{"m1", NotesOutcome::none}},
        {R"({"type":"devices","meetingAudio":"app","microphone":"USB-1"})",
         C::Devices{{"USB-1", MeetingAudio::app}}},
        {R"({"type":"askAnswer","meetingId":"m1","requestId":"r1","question":"Who spoke?","text":"Ann","status":"streaming","error":"late"})",
         C::AskAnswer{reply}},
        {R"({"type":"askAdded","meetingId":"m1","requestId":"r1","ok":true})",
         C::AskAdded{"m1", "r1", true}},
        {R"({"type":"words","strings":{"meeting":"Réunion"}})",
         C::Words{{{"meeting", "Réunion"}}}},
        {R"({"type":"appearance","dark":true})", C::Appearance{true}},
        {R"({"type":"meetings","enabled":false})", C::Meetings{false}},
        {R"({"type":"endingNotice","enabled":true})", C::EndingNotice{true}},
        {R"({"type":"dictationKeys","enabled":true,"toggle":{"kind":"modifier","which":"fn"},"hold":{"kind":"chord","keyCode":49,"modifiers":["option"]}})",
         keys(true, KeySpec::modifier(ModifierKey::fn),
              KeySpec::chord(49, {ChordModifier::option}))},
        {R"({"type":"dictationActive","active":true})", dictation(D::DictationActive{true})},
        {R"({"type":"dictationStart","id":"d1","deviceUID":"USB-1"})",
         dictation(D::DictationStart{"d1", "USB-1"})},
        {R"({"type":"dictationStart","id":"d1"})", dictation(D::DictationStart{"d1", std::nullopt})},
        {R"({"type":"dictationStop","id":"d1"})", dictation(D::DictationStop{"d1"})},
        {R"({"type":"focusQuery","requestId":"q1"})", dictation(D::FocusQuery{"q1"})},
        {R"({"type":"watchReturnGuard","requestId":"q1"})", dictation(D::WatchReturnGuard{"q1"})},
        {R"({"type":"cancelReturnGuard","requestId":"q1"})", dictation(D::CancelReturnGuard{"q1"})},
        {R"({"type":"pressReturn","requestId":"q1","target":"slack","guardId":"g1"})",
         pressReturn("q1", "slack", "g1")},
        {R"({"type":"paste","requestId":"q1","text":"hello","target":"slack"})",
         dictation(D::Paste{"q1", "hello", "slack"})},
        {R"({"type":"copy","text":"hello"})", dictation(D::Copy{"hello"})},
        {R"({"type":"barPress","at":1741079107123})", dictation(D::BarPress{1741079107123})},
        {R"({"type":"hostChosen"})", dictation(D::HostChosen{})},
        {R"({"type":"returnFocus"})", dictation(D::ReturnFocus{})},
        {R"({"type":"permissions"})", dictation(D::Permissions{})},
        {R"({"type":"requestPermission","which":"inputMonitoring"})",
         dictation(D::RequestPermission{PermissionKind::inputMonitoring})},
    };
    // The table is parsed first. The count below looks only at the expected values, so it says
    // something about the parser only together with this call.
    expectCases(cases);

    // Every case but the ring's is reachable from some line.
    std::set<std::pair<size_t, size_t>> covered;
    for (const auto& c : cases) {
        if (!c.expected) continue;
        // Each command is counted as a pair of its outer index and its index inside the dictation
        // variant, with 0 for a command outside dictation. The outer index keeps those zeros apart
        // from the first dictation command. Two lines for the same command, such as dictationStart
        // with and without deviceUID, give one pair.
        auto* nested = c.expected->get<C::Dictation>();
        covered.insert({c.expected->value.index(), nested ? nested->command.value.index() : 0});
    }
    // The dictation case stands for its own cases.
    EXPECT_EQ(covered.size(), std::variant_size_v<C::Value> - 2 + std::variant_size_v<D::Value>);
}

// The type has to be a string that matches exactly, in a single JSON object that fills the line.
// Spaces, tabs and a carriage return around the object are allowed, but a second value, a comment
// or a trailing NUL is not. Invalid UTF-8, a lone surrogate and a number too large for a double
// also drop the line.
TEST(HelperCommandTest, DropsLinesThatAreNotCommands) {
    // The 100000 open brackets check that deep nesting ends in a plain rejection instead of
    // exhausting the stack. The two NUL cases pass a length, since building a string from the bare
    // literal would stop at the NUL. The shutdown object is 19 bytes, so 20 takes in the NUL and
    // 27 also the word after it.
    expectCases({
        {"", std::nullopt},
        {"pause", std::nullopt},
        {R"({"type":"pause")", std::nullopt},
        {R"([{"type":"pause"}])", std::nullopt},
        {R"("pause")", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"type":null})", std::nullopt},
        {R"({"type":3})", std::nullopt},
        {R"({"type":["pause"]})", std::nullopt},
        {R"({"type":"Pause"})", std::nullopt},
        {R"({"type":"pause "})", std::nullopt},
        {R"({"type":"launchRockets"})", std::nullopt},
        {R"({"type":"pause"} {"type":"resume"})", std::nullopt},
        {R"({"type":"pause", /* c */ "x":1})", std::nullopt},
        {" \t{\"type\":\"pause\"}\r ", C::Pause{}},
        {"{\"type\":\"copy\",\"text\":\"\xff\"}", std::nullopt},
        {R"({"type":"copy","text":"\ud800"})", std::nullopt},
        {R"({"type":"barPress","at":1e999})", std::nullopt},
        {repeat("[", 100000), std::nullopt},
        // The whole line must be one value: a NUL does not end it.
        {std::string("{\"type\":\"shutdown\"}\0garbage", 27), std::nullopt},
        {std::string("{\"type\":\"shutdown\"}\0", 20), std::nullopt},
    });
}

// A required key that is missing, null or of another type drops the command, and nothing is
// converted: 1 and "true" are not booleans. An empty string still counts as present. Optional keys
// are looser in this table, so a deviceUID of 7 or a null target reads as unset and the command
// survives.
TEST(HelperCommandTest, RequiredKeysMustHaveTheirType) {
    expectCases({
        {R"({"type":"startHeld"})", std::nullopt},
        {R"({"type":"startHeld","bundleId":null})", std::nullopt},
        {R"({"type":"startHeld","bundleId":""})", C::StartHeld{""}},
        {R"({"type":"done","meetingId":12})", std::nullopt},
        {R"({"type":"addApp","path":["/a"]})", std::nullopt},
        {R"({"type":"live","enabled":1})", std::nullopt},
        {R"({"type":"live","enabled":"true"})", std::nullopt},
        {R"({"type":"pageInFront"})", std::nullopt},
        {R"({"type":"appearance","dark":null})", std::nullopt},
        {R"({"type":"meetings","enabled":0})", std::nullopt},
        {R"({"type":"endingNotice"})", std::nullopt},
        {R"({"type":"dictationActive","active":"yes"})", std::nullopt},
        {R"({"type":"dictationStart","deviceUID":"USB-1"})", std::nullopt},
        {R"({"type":"dictationStart","id":"d1","deviceUID":7})", dictation(D::DictationStart{"d1", std::nullopt})},
        {R"({"type":"dictationStop","id":false})", std::nullopt},
        {R"({"type":"focusQuery"})", std::nullopt},
        {R"({"type":"copy"})", std::nullopt},
        {R"({"type":"copy","text":""})", dictation(D::Copy{""})},
        {R"({"type":"paste","requestId":"q1"})", std::nullopt},
        {R"({"type":"paste","requestId":"q1","text":"x","target":null})",
         dictation(D::Paste{"q1", "x", std::nullopt})},
        {R"({"type":"askAdded","meetingId":"m1","requestId":"r1","ok":"true"})", std::nullopt},
        {R"({"type":"askAnswer","meetingId":"m1","requestId":"r1","question":"q","status":"done"})",
         std::nullopt},
        {R"({"type":"askAnswer","meetingId":"m1","requestId":"r1","question":"q","text":"a","status":"Done"})",
         std::nullopt},
        {R"({"type":"askAnswer","meetingId":"m1","requestId":"r1","question":"q","text":"a","status":"failed","error":null})",
         C::AskAnswer{{"m1", "r1", "q", "a", AskReply::Status::failed, std::nullopt}}},
        {R"({"type":"requestPermission","which":"Microphone"})", std::nullopt},
        {R"({"type":"requestPermission"})", std::nullopt},
        {R"({"type":"notesOutcome","meetingId":"m1","outcome":"Ready"})", std::nullopt},
        {R"({"type":"notesOutcome","meetingId":"m1","outcome":"ready"})",
         C::NotesOutcome{"m1", NotesOutcome::ready}},
    });
}

// Only a string selects EndMeetingIfCurrent, and even an empty one does. A missing, null or
// numeric meetingId gives the plain EndMeeting instead of dropping the line, so the type of this
// key decides which command comes out.
TEST(HelperCommandTest, EndMeetingNamesAMeetingOnlyWithAString) {
    expectCases({
        {R"({"type":"endMeeting"})", C::EndMeeting{}},
        {R"({"type":"endMeeting","meetingId":null})", C::EndMeeting{}},
        {R"({"type":"endMeeting","meetingId":42})", C::EndMeeting{}},
        {R"({"type":"endMeeting","meetingId":""})", C::EndMeetingIfCurrent{""}},
        {R"({"type":"endMeeting","meetingId":"m/7"})", C::EndMeetingIfCurrent{"m/7"}},
    });
}

// The value counts, not its spelling: 3.0 is accepted as 3, while 2.5 and the string "3" are not.
// 9223372036854775807 must come out exactly, which a detour through double would spoil by rounding
// it up to 2^63. The next integer, 9223372036854775808, no longer fits and drops the command.
TEST(HelperCommandTest, IntegersMustBeWholeAndFitSixtyFourBits) {
    expectCases({
        {R"({"type":"notes","meetingId":"m1","rev":2.5,"text":""})", std::nullopt},
        {R"({"type":"notes","meetingId":"m1","rev":"3","text":""})", std::nullopt},
        {R"({"type":"notes","meetingId":"m1","rev":3.0,"text":""})", C::Notes{"m1", 3, ""}},
        {R"({"type":"notes","meetingId":"m1","rev":-4,"text":""})", C::Notes{"m1", -4, ""}},
        {R"({"type":"notes","meetingId":"m1","rev":9223372036854775807,"text":""})",
         C::Notes{"m1", INT64_MAX, ""}},
        {R"({"type":"notes","meetingId":"m1","rev":9223372036854775808,"text":""})",
         std::nullopt},
        {R"({"type":"notes","meetingId":"m1","rev":1e19,"text":""})", std::nullopt},
    });
}

// A bad member is left out and the others stay, so in the first line only "a" remains of four. A
// map that ends up empty is still a valid command. The map itself is required, though, and an
// array or string in its place drops the line.
TEST(HelperCommandTest, MapsKeepOnlyTheirValidMembers) {
    expectCases({
        {R"({"type":"appSettings","apps":{"a":"always","b":"sometimes","c":3,"d":null}})",
         C::AppSettings{{{"a", MeetingAppSetting::always}}}},
        {R"({"type":"appSettings","apps":{"x":"Always"}})", C::AppSettings{}},
        {R"({"type":"appSettings","apps":{}})", C::AppSettings{}},
        {R"({"type":"appSettings","apps":[]})", std::nullopt},
        {R"({"type":"appSettings"})", std::nullopt},
        {R"({"type":"words","strings":{"a":"A","b":2,"c":"C","d":{"x":"y"}}})",
         C::Words{{{"a", "A"}, {"c", "C"}}}},
        {R"({"type":"words","strings":{}})", C::Words{}},
        {R"({"type":"words","strings":"a"})", std::nullopt},
    });
}

// Times arrive in milliseconds and are kept in seconds, so 1500 becomes 1.5 and 1741079107250
// becomes 1741079107.25. Both results are exact in a double, which lets the test compare with
// plain equality. One line with a missing or ill-typed id or speaker drops the whole command, not
// just that line.
TEST(HelperCommandTest, LiveLinesReadsTranscriptLines) {
    LiveLine timed = line("a", "Ann", "Hi");
    timed.partial = true;
    timed.startAt = 1.5;
    timed.endAt = 1741079107.25;
    // Empty strings are enough for speaker and text, because those keys need the right type but
    // not any content.
    LiveLine untimed = line("b", "", "");
    expectCases({
        {R"({"type":"liveLines","meetingId":"m1","lines":[]})",
         liveLines({}, LiveTextStatus::off())},
        {R"({"type":"liveLines","meetingId":"m1","lines":[{"id":"a","speaker":"Ann","text":"Hi","partial":true,"startAt":1500,"endAt":1741079107250}]})",
         liveLines({timed}, LiveTextStatus::off())},
        // Ill-typed optional members are left unset, not fatal.
        {R"({"type":"liveLines","meetingId":"m1","lines":[{"id":"b","speaker":"","text":"","partial":"yes","startAt":"1500","endAt":null}]})",
         liveLines({untimed}, LiveTextStatus::off())},
        {R"({"type":"liveLines","meetingId":"m1","lines":[{"id":"a","speaker":"Ann","text":"Hi"},{"id":"b","text":"no speaker"}]})",
         std::nullopt},
        {R"({"type":"liveLines","meetingId":"m1","lines":[{"id":"a","speaker":"Ann","text":"Hi"},"b"]})",
         std::nullopt},
        {R"({"type":"liveLines","meetingId":"m1","lines":[{"id":1,"speaker":"Ann","text":"Hi"}]})",
         std::nullopt},
        {R"({"type":"liveLines","meetingId":"m1","lines":{}})", std::nullopt},
        {R"({"type":"liveLines","lines":[]})", std::nullopt},
        {R"({"type":"liveLines","meetingId":"m1","lines":[],"hint":"true"})",
         liveLines({}, LiveTextStatus::off(), false)},
    });
}

TEST(HelperCommandTest, LiveLinesKeepsTheLastFortyLines) {
    // Numbers the lines from 1, so that the ids in the result show which part of the input was
    // kept.
    auto make = [](size_t count) {
        std::string lines;
        for (size_t i = 1; i <= count; ++i) {
            if (i > 1) lines += ",";
            lines += R"({"id":")" + std::to_string(i) + R"(","speaker":"S","text":"t"})";
        }
        return R"({"type":"liveLines","meetingId":"m1","lines":[)" + lines + "]}";
    };
    // Gives an empty list when parsing fails or yields another command, so a dropped line shows up
    // as a mismatch with the expected range instead of a null dereference.
    auto ids = [](const std::optional<HelperCommand>& command) {
        std::vector<std::string> out;
        if (command && command->get<C::LiveLines>())
            for (const auto& l : command->get<C::LiveLines>()->lines) out.push_back(l.id);
        return out;
    };
    // Both ends are included, so range(2, 41) holds 40 ids.
    auto range = [](size_t from, size_t to) {
        std::vector<std::string> out;
        for (size_t i = from; i <= to; ++i) out.push_back(std::to_string(i));
        return out;
    };
    EXPECT_EQ(HelperCommand::liveLinesLimit, 40u);
    EXPECT_EQ(ids(HelperCommand::parse(make(3))), range(1, 3));
    EXPECT_EQ(ids(HelperCommand::parse(make(40))), range(1, 40));
    EXPECT_EQ(ids(HelperCommand::parse(make(41))), range(2, 41));
    EXPECT_EQ(ids(HelperCommand::parse(make(500))), range(461, 500));
    // A bad line among the dropped ones still drops the command.
    std::string bad = make(41);
    bad.replace(bad.find(R"("speaker":"S")"), 13, R"("speaker":0)");
    EXPECT_EQ(HelperCommand::parse(bad), std::nullopt);
}

// A switched value of "meeting" or "always" wins over liveText, and any other switched value is
// ignored so that liveText decides. An unknown or missing liveText means off and does not drop the
// command. The language matters only together with "unavailable", and an empty or non-string one
// counts as not given.
TEST(HelperCommandTest, LiveLinesDecidesTheStatus) {
    // The object is left open on purpose. Each case adds its own keys, starting with a comma, and
    // the closing brace is added in the loop, so the empty case yields a complete line too.
    const std::string head = R"({"type":"liveLines","meetingId":"m1","lines":[])";
    const std::vector<std::pair<std::string, LiveTextStatus>> cases = {
        {"", LiveTextStatus::off()},
        {R"(,"switched":"meeting","liveText":"on")", LiveTextStatus::switched(false)},
        {R"(,"switched":"always","liveText":"on")", LiveTextStatus::switched(true)},
        {R"(,"switched":"forever","liveText":"on")", LiveTextStatus::on()},
        {R"(,"switched":true,"liveText":"reconnecting")", LiveTextStatus::reconnecting()},
        {R"(,"liveText":"unavailable","language":"Welsh")", LiveTextStatus::unavailable("Welsh")},
        {R"(,"liveText":"unavailable","language":"")", LiveTextStatus::unavailable()},
        {R"(,"liveText":"unavailable","language":5)", LiveTextStatus::unavailable()},
        {R"(,"liveText":"unavailable")", LiveTextStatus::unavailable()},
        {R"(,"liveText":"off")", LiveTextStatus::off()},
        {R"(,"liveText":"On")", LiveTextStatus::off()},
        {R"(,"liveText":1)", LiveTextStatus::off()},
        {R"(,"language":"Welsh")", LiveTextStatus::off()},
    };
    for (const auto& [extra, status] : cases) {
        SCOPED_TRACE(extra);
        auto command = HelperCommand::parse(head + extra + "}");
        // This must stop the test on failure, because the next line dereferences both the optional
        // and the pointer from get.
        ASSERT_TRUE(command && command->get<C::LiveLines>());
        EXPECT_EQ(command->get<C::LiveLines>()->status, status);
    }
}

// A number outside 0 to 1 is pulled to the nearer end, so -3 gives 0 and 7 gives 1, while a string
// or a missing number drops the command. A null display counts as none. Any other display has to
// be an object with four numbers and a width and height above 0, though x may be negative.
TEST(HelperCommandTest, PillPlaceClampsAndChecksTheDisplay) {
    using Edge = PillPlacement::Edge;
    expectCases({
        {R"({"type":"pillPlace","edge":"left","along":-3})", pill(Edge::left, 0)},
        {R"({"type":"pillPlace","edge":"right","along":7})", pill(Edge::right, 1)},
        {R"({"type":"pillPlace","edge":"right","along":1})", pill(Edge::right, 1)},
        {R"({"type":"pillPlace","edge":"Left","along":0.5})", std::nullopt},
        {R"({"type":"pillPlace","edge":"top","along":0.5})", std::nullopt},
        {R"({"type":"pillPlace","edge":"left"})", std::nullopt},
        {R"({"type":"pillPlace","edge":"left","along":"0.5"})", std::nullopt},
        {R"({"type":"pillPlace","edge":"left","along":0.5,"display":null})",
         pill(Edge::left, 0.5)},
        {R"({"type":"pillPlace","edge":"left","along":0.5,"display":{"x":-1440,"y":0.5,"width":1440,"height":900}})",
         pill(Edge::left, 0.5, C::Rect{-1440, 0.5, 1440, 900})},
        {R"({"type":"pillPlace","edge":"left","along":0.5,"display":{"x":0,"y":0,"width":0,"height":900}})",
         std::nullopt},
        {R"({"type":"pillPlace","edge":"left","along":0.5,"display":{"x":0,"y":0,"width":10,"height":-1}})",
         std::nullopt},
        {R"({"type":"pillPlace","edge":"left","along":0.5,"display":{"x":0,"y":0,"width":1440}})",
         std::nullopt},
        {R"({"type":"pillPlace","edge":"left","along":0.5,"display":{"x":"0","y":0,"width":1,"height":1}})",
         std::nullopt},
        {R"({"type":"pillPlace","edge":"left","along":0.5,"display":"main"})", std::nullopt},
        {R"({"type":"pillPlace","edge":"left","along":0.5,"display":[0,0,1,1]})", std::nullopt},
    });
}

// The microphone is optional and a wrong type means no choice, while an empty string is kept as a
// choice of its own. The meetingAudio key is required and must match exactly, so even a leading
// space drops the command.
TEST(HelperCommandTest, DevicesReadsTheMicrophoneChoice) {
    auto devices = [](std::optional<std::string> uid, MeetingAudio audio) {
        return C::Devices{{std::move(uid), audio}};
    };
    expectCases({
        {R"({"type":"devices","meetingAudio":"all"})", devices(std::nullopt, MeetingAudio::all)},
        {R"({"type":"devices","meetingAudio":"all","microphone":null})",
         devices(std::nullopt, MeetingAudio::all)},
        {R"({"type":"devices","meetingAudio":"all","microphone":4})",
         devices(std::nullopt, MeetingAudio::all)},
        {R"({"type":"devices","meetingAudio":"all","microphone":""})",
         devices("", MeetingAudio::all)},
        {R"({"type":"devices","meetingAudio":"All"})", std::nullopt},
        {R"({"type":"devices","meetingAudio":" app"})", std::nullopt},
        {R"({"type":"devices","microphone":"USB-1"})", std::nullopt},
    });
}

// A missing or null binding means that no key is set. A binding that is present but unreadable
// drops the whole command, unlike the ill-typed deviceUID of dictationStart, which reads as unset.
// The two must stay apart, or a misspelt key name would arrive as a request to clear the binding.
TEST(HelperCommandTest, DictationKeysNeverTurnsABadBindingIntoNone) {
    expectCases({
        {R"({"type":"dictationKeys","enabled":false})", keys(false, std::nullopt, std::nullopt)},
        {R"({"type":"dictationKeys","enabled":true,"toggle":null,"hold":null})",
         keys(true, std::nullopt, std::nullopt)},
        {R"({"type":"dictationKeys","enabled":true,"hold":{"kind":"modifier","which":"rightOption"}})",
         keys(true, std::nullopt, KeySpec::modifier(ModifierKey::rightOption))},
        {R"({"type":"dictationKeys","enabled":true,"toggle":{"kind":"modifier","which":"RightOption"}})",
         std::nullopt},
        {R"({"type":"dictationKeys","enabled":true,"toggle":"fn"})", std::nullopt},
        {R"({"type":"dictationKeys","enabled":true,"hold":{"kind":"chord","keyCode":49,"modifiers":["hyper"]}})",
         std::nullopt},
        {R"({"type":"dictationKeys","toggle":null})", std::nullopt},
    });
}

TEST(HelperCommandTest, ReturnGuardIdsCountUserPerceivedCharacters) {
    // "e" + combining acute: one character, three bytes.
    const std::string accented = "e\xCC\x81";
    // A family emoji: one character, 25 bytes.
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
        "\xF0\x9F\x91\xA6";
    // Puts the id into the JSON without escaping, which works because the ids used here contain no
    // quotes, backslashes or control characters.
    auto guard = [](const std::string& type, const std::string& id) {
        return R"({"type":")" + type + R"(","requestId":")" + id + R"("})";
    };
    // Declaring the loop variable as std::string turns each literal into a string, so the
    // comparison with == below looks at the text and not at pointers.
    for (const std::string type : {"watchReturnGuard", "cancelReturnGuard"}) {
        // Both types follow the same id rule but yield different commands, so the expected value
        // is chosen by type.
        auto accepted = [&](const std::string& id) -> std::optional<HelperCommand> {
            if (type == "watchReturnGuard") return dictation(D::WatchReturnGuard{id});
            return dictation(D::CancelReturnGuard{id});
        };
        const std::string a128 = repeat("a", 128);
        const std::string accented128 = repeat(accented, 128);
        const std::string family128 = repeat(family, 128);
        // The limit is 128 characters and at least one is needed. 128 family emoji take 3200 bytes
        // and pass, while 129 accented letters take only 387 bytes and fail, so a limit on bytes
        // could not satisfy both cases.
        expectCases({
            {guard(type, a128), accepted(a128)},
            {guard(type, accented128), accepted(accented128)},
            {guard(type, family128), accepted(family128)},
            {guard(type, repeat("a", 129)), std::nullopt},
            {guard(type, repeat(accented, 129)), std::nullopt},
            {guard(type, ""), std::nullopt},
        });
    }
}

// The requestId must not be empty, but the limit of 128 characters for guard requests does not
// apply, as the id of 1000 letters shows. An ill-typed target reads as unset, whereas a guardId
// that is present has to be a string: null or 7 drops the command. An empty guardId is kept as ""
// and is not the same as no guard.
TEST(HelperCommandTest, PressReturnChecksItsIds) {
    const std::string long1000 = repeat("r", 1000);
    expectCases({
        {R"({"type":"pressReturn","requestId":")" + long1000 + R"("})",
         pressReturn(long1000, std::nullopt, std::nullopt)},
        {R"({"type":"pressReturn","requestId":""})", std::nullopt},
        {R"({"type":"pressReturn","requestId":"q1","target":null})",
         pressReturn("q1", std::nullopt, std::nullopt)},
        {R"({"type":"pressReturn","requestId":"q1","target":3})",
         pressReturn("q1", std::nullopt, std::nullopt)},
        {R"({"type":"pressReturn","requestId":"q1","guardId":null})", std::nullopt},
        {R"({"type":"pressReturn","requestId":"q1","guardId":7})", std::nullopt},
        {R"({"type":"pressReturn","requestId":"q1","guardId":""})",
         pressReturn("q1", std::nullopt, "")},
    });
}

// Unlike the rev of notes, a fractional time is accepted and loses its fraction. The negative case
// tells truncation from rounding down, since -1.9 has to give -1 and not -2. The range is checked
// as well: -9.2e18 still fits in 64 bits, while 1e19 and -1e19 drop the command.
TEST(HelperCommandTest, BarPressTruncatesTowardZero) {
    expectCases({
        {R"({"type":"barPress","at":1.9})", dictation(D::BarPress{1})},
        {R"({"type":"barPress","at":-1.9})", dictation(D::BarPress{-1})},
        {R"({"type":"barPress","at":0})", dictation(D::BarPress{0})},
        {R"({"type":"barPress","at":-9.2e18})", dictation(D::BarPress{-9200000000000000000})},
        {R"({"type":"barPress","at":1e19})", std::nullopt},
        {R"({"type":"barPress","at":-1e19})", std::nullopt},
        {R"({"type":"barPress","at":"12"})", std::nullopt},
        {R"({"type":"barPress"})", std::nullopt},
    });
}

// When a key repeats, the last value counts even if it is bad: a text of "a" and then 1 drops the
// copy, and a word that ends as 5 disappears from the map. -9223372036854775809 is accepted
// because it rounds to -2^63 as a double, which is INT64_MIN, while 2^63 on the other side does
// not fit.
TEST(HelperCommandTest, TheFastParserReadsWhatTheTreeParserReads) {
    // Where the two JSON parsers part: repeated keys (the last counts),
    // numbers beyond 64 bits, a byte-order mark, depth, escapes.
    const std::string deepArrays = std::string(255, '[') + std::string(255, ']');
    std::string deepObjects;
    // Builds 255 nested objects around a single number. Inside the command's own object that makes
    // 256 levels, the deepest nesting accepted here, and the array case with one more bracket
    // reaches 257 and is dropped.
    for (int i = 0; i < 255; ++i) deepObjects += R"({"a":)";
    deepObjects += "1" + std::string(255, '}');
    expectCases({
        {R"({"type":"copy","text":"a","text":"b"})", dictation(D::Copy{"b"})},
        {R"({"type":"copy","text":"a","text":1})", std::nullopt},
        {R"({"type":"pause","type":"copy","text":"x"})", dictation(D::Copy{"x"})},
        {R"({"type":"words","strings":{"b":"1","a":"2","b":"3","c":"4","c":5}})",
         C::Words{{{"a", "2"}, {"b", "3"}}}},
        {R"({"type":"words","strings":{"a":"1"},"strings":{"b":"2"}})", C::Words{{{"b", "2"}}}},
        {R"({"type":"appSettings","apps":{"x":"always","x":"nope","y":"never","y":"always"}})",
         C::AppSettings{{{"y", MeetingAppSetting::always}}}},
        {R"({"type":"notes","meetingId":"m","rev":9223372036854775807,"text":""})",
         C::Notes{"m", INT64_MAX, ""}},
        {R"({"type":"notes","meetingId":"m","rev":9223372036854775808,"text":""})", std::nullopt},
        {R"({"type":"notes","meetingId":"m","rev":-9223372036854775809,"text":""})",
         C::Notes{"m", INT64_MIN, ""}},
        {R"({"type":"notes","meetingId":"m","rev":-0,"text":""})", C::Notes{"m", 0, ""}},
        {R"({"type":"notes","meetingId":"m","rev":1e2,"text":""})", C::Notes{"m", 100, ""}},
        {R"({"type":"barPress","at":123456789012345678901234567890})", std::nullopt},
        {R"({"type":"barPress","at":1e400})", std::nullopt},
        {R"({"type":"barPress","at":1e-400})", dictation(D::BarPress{0})},
        {"\xEF\xBB\xBF" R"({"type":"pause"})", C::Pause{}},
        {R"({"type":"pause","x":)" + deepArrays + "}", C::Pause{}},
        {R"({"type":"pause","x":[)" + deepArrays + "]}", std::nullopt},
        {R"({"type":"pause","x":)" + deepObjects + "}", C::Pause{}},
        {R"({"type":"copy","text":"\u00e9\ud83d\ude00\u0000"})", dictation(D::Copy{std::string("\u00e9\U0001F600", 6) + '\0'})},
        {R"({"type":"copy","text":"\ud83d"})", std::nullopt},
        {R"({"type":"copy","text":"\ude00"})", std::nullopt},
        {R"({"t\u0079pe":"pause"})", C::Pause{}},
        {" \t{\"type\":\"pause\"}\r\n ", C::Pause{}},
        {R"({"type":"pause"} {})", std::nullopt},
        {R"({"type":"pause",})", std::nullopt},
    });
}

// Extra keys are ignored at the top level and inside display. A key that belongs to another
// command, such as meetingId on pause, is ignored too, and so is the near miss microphoneUID,
// which leaves the microphone unset.
TEST(HelperCommandTest, UnknownKeysChangeNothing) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {R"({"type":"pause"})", R"({"type":"pause","meetingId":"m1","extra":[1,{"a":null}]})"},
        {R"({"type":"copy","text":"x"})", R"({"extra":true,"type":"copy","text":"x","id":"d"})"},
        {R"({"type":"devices","meetingAudio":"app"})",
         R"({"type":"devices","meetingAudio":"app","microphoneUID":"USB-1"})"},
        {R"({"type":"pillPlace","edge":"left","along":0.5,"display":{"x":0,"y":0,"width":1,"height":1}})",
         R"({"type":"pillPlace","edge":"left","along":0.5,"display":{"x":0,"y":0,"width":1,"height":1,"scale":2}})"},
    };
    for (const auto& [plain, extended] : pairs) {
        SCOPED_TRACE(extended);
        auto expected = HelperCommand::parse(plain);
        // Needed because two dropped lines would compare as equal, and the check below would then
        // pass without any command having been read.
        ASSERT_TRUE(expected);
        EXPECT_EQ(HelperCommand::parse(extended), expected);
    }
}

} // namespace
} // namespace zelto
