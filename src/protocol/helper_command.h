// A command from the parent: one JSON object per line on standard input,
// selected by its `type`. Every key is read by hand; a line that is not a
// valid command gives nothing and is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "detection/meeting_app.h"
#include "protocol/dictation_command.h"
#include "protocol/live_meeting.h"
#include "protocol/ring_command.h"
#include "protocol/ask_reply.h"
#include "protocol/pill_placement.h"

namespace zelto {

class FastJson;

namespace HelperProtocol {
inline constexpr int version = 4;
}

struct HelperCommand {
    // A line keeps only this many of its most recent transcript lines.
    static constexpr size_t liveLinesLimit = 40;

    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        bool operator==(const Rect&) const = default;
    };

    struct Ring {
        RingCommand command;
        bool operator==(const Ring&) const = default;
    };
    struct StartHeld {
        std::string bundleID;
        bool operator==(const StartHeld&) const = default;
    };
    struct EndMeetingIfCurrent {
        std::string meetingID;
        bool operator==(const EndMeetingIfCurrent&) const = default;
    };
    struct Done {
        std::string meetingID;
        bool operator==(const Done&) const = default;
    };
    struct AppSettings {
        std::map<std::string, MeetingAppSetting> apps;
        bool operator==(const AppSettings&) const = default;
    };
    struct AddApp {
        std::string path;
        bool operator==(const AddApp&) const = default;
    };
    struct Live {
        bool enabled = false;
        bool operator==(const Live&) const = default;
    };
    struct LiveLines {
        std::string meetingID;
        std::vector<LiveLine> lines;
        LiveTextStatus status;
        bool hint = false;
        bool operator==(const LiveLines&) const = default;
    };
    struct PageInFront {
        bool front = false;
        bool operator==(const PageInFront&) const = default;
    };
    struct PillPlace {
        PillPlacement::Edge edge = PillPlacement::Edge::right;
        // 0...1 along the edge.
        double along = 0;
        // The screen the pill goes to, when the parent names one.
        std::optional<Rect> display;
        bool operator==(const PillPlace&) const = default;
    };
    struct Notes {
        std::string meetingID;
        int64_t rev = 0;
        std::string text;
        bool operator==(const Notes&) const = default;
    };
    struct NotesOutcome {
        std::string meetingID;
        zelto::NotesOutcome outcome = zelto::NotesOutcome::none;
        bool operator==(const NotesOutcome&) const = default;
    };
    struct Devices {
        DevicePreferences preferences;
        bool operator==(const Devices&) const = default;
    };
    struct AskAnswer {
        AskReply reply;
        bool operator==(const AskAnswer&) const = default;
    };
    struct AskAdded {
        std::string meetingID;
        std::string requestID;
        bool ok = false;
        bool operator==(const AskAdded&) const = default;
    };
    struct Words {
        std::map<std::string, std::string> strings;
        bool operator==(const Words&) const = default;
    };
    struct Appearance {
        bool dark = false;
        bool operator==(const Appearance&) const = default;
    };
    struct Meetings {
        bool enabled = false;
        bool operator==(const Meetings&) const = default;
    };
    struct EndingNotice {
        bool enabled = false;
        bool operator==(const EndingNotice&) const = default;
    };
    struct Dictation {
        DictationCommand command;
        bool operator==(const Dictation&) const = default;
    };

#define ZELTO_EMPTY_COMMAND(Name)                          \
    struct Name {                                          \
        bool operator==(const Name&) const = default;      \
    }
    ZELTO_EMPTY_COMMAND(StartManually);
    ZELTO_EMPTY_COMMAND(EndMeeting);
    ZELTO_EMPTY_COMMAND(Shutdown);
    ZELTO_EMPTY_COMMAND(Pause);
    ZELTO_EMPTY_COMMAND(Resume);
#undef ZELTO_EMPTY_COMMAND

    using Value = std::variant<Ring, Dictation, StartHeld, EndMeetingIfCurrent, Done, AppSettings,
                               AddApp, Live, LiveLines, PageInFront, PillPlace, Notes, NotesOutcome,
                               Devices, AskAnswer, AskAdded, Words, Appearance, Meetings,
                               EndingNotice, StartManually, EndMeeting, Shutdown, Pause, Resume>;

    Value value;

    template <typename T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, HelperCommand> &&
                 std::is_constructible_v<Value, T &&>)
    HelperCommand(T&& command) : value(std::forward<T>(command)) {}

    // One line of standard input, without its newline. Never throws.
    static std::optional<HelperCommand> parse(std::string_view line);
    // The same through the tree parser alone: what `parse` falls back on for
    // the lines its fast parser leaves, and what that one is checked against.
    static std::optional<HelperCommand> parseTree(std::string_view line);
    // A line already parsed; its strings are moved out. Never throws.
    static std::optional<HelperCommand> fromJson(Json json);

    template <typename T>
    const T* get() const {
        return std::get_if<T>(&value);
    }

    bool operator==(const HelperCommand&) const = default;
};

// Parses lines one after another as `HelperCommand::parse` does, keeping the
// fast parser's buffers from line to line; for one thread at a time.
class HelperCommandParser {
public:
    // Readable bytes that may follow a line handed over as padded: the
    // parser reads them (never changes them) instead of copying the line.
    static constexpr size_t padding = 64;

    HelperCommandParser();
    ~HelperCommandParser();
    HelperCommandParser(const HelperCommandParser&) = delete;
    HelperCommandParser& operator=(const HelperCommandParser&) = delete;

    // Never throws. With `repairUtf8` (standard input), invalid UTF-8 in the
    // line becomes U+FFFD first.
    std::optional<HelperCommand> parse(std::string_view line, bool padded = false, bool repairUtf8 = false);

private:
    std::unique_ptr<FastJson> json_;
};

} // namespace zelto
