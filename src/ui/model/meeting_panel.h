// The view model of the live panel, derived from the pill state and
// completed with the controller's per-meeting bookkeeping. Its equality over
// every field decides each redraw.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/model/ask_state.h"
#include "ui/model/panel_action.h"
#include "protocol/pill_placement.h"
#include "ui/model/pill_state.h"

namespace zelto {

// The notes of an ended meeting: being written, or ready.
enum class NotesEnding { writing, ready };

// The span of the lines missed while the panel was hidden.
struct MissedSpan {
    double first = 0;
    double last = 0;

    // From `start` to the end of the newest final line; none without a start
    // or without such a line with an end time.
    static std::optional<MissedSpan> from(std::optional<double> start,
                                          const std::vector<LiveLine>& lines);
    // Never fewer than 2.
    long long minutes() const;
    // `first` as a short time of day in the word table's locale.
    std::string clockText() const;

    bool operator==(const MissedSpan&) const = default;
};

// Counts final lines that arrive below the visible part of the transcript.
class UnseenBelow {
public:
    explicit UnseenBelow(const std::vector<LiveLine>& seen);
    void update(const std::vector<LiveLine>& lines);
    size_t count() const { return arrived_.size(); }
    const std::set<std::string>& seen() const { return seen_; }

private:
    std::set<std::string> seen_;
    std::set<std::string> arrived_;
};

struct MeetingPanel {
    // The row id of the missed-lines divider in the transcript.
    static constexpr const char* missedDividerID = "missed";

    struct FollowUp {
        std::string text;
        std::string link;
        PanelAction action;
        bool operator==(const FollowUp&) const = default;
    };

    std::string meetingID;
    std::string appName;
    MeetingClock clock;
    PillState::Phase phase = PillState::Phase::active;
    // Set only while the panel shows a meeting that has ended.
    std::optional<NotesEnding> ending;
    std::optional<PanelNote> note;
    std::vector<LiveLine> lines;
    LiveTextStatus liveText = LiveTextStatus::off();
    std::vector<PauseMark> pauses;
    std::vector<PillMenuItem> more;
    bool confirmingDiscard = false;
    PanelTab tab = PanelTab::transcript;
    int unseenWhileNotes = 0;
    std::set<std::string> added;
    std::optional<std::string> missedFrom;
    std::optional<MissedSpan> missedSpan;
    bool hint = false;
    PanelAsk ask;
    // Speaker name to shade 1...3.
    std::map<std::string, int> shades;

    MeetingPanel confirming(bool on) const;
    std::string title(double at) const;

    std::optional<std::string> missedDivider() const;
    std::optional<std::string> missedAnchor() const;
    std::optional<std::string> missedGap() const;
    std::optional<std::string> missedScrollTarget() const;
    std::optional<std::string> liveTextLine() const;
    std::vector<FollowUp> liveTextFollowUps() const;
    bool showsWhatDidIMiss() const;
    bool showsAskPill() const;
    bool showsJumpToLatest(bool following) const;
    bool followsNewLines(bool following) const;

    static std::optional<std::string> speakerMark(const std::string& name);
    // Gives new speakers shades 1, 2, 3, 1... in order of their first final line.
    static std::map<std::string, int> shadesAdding(std::map<std::string, int> current,
                                                   const std::vector<LiveLine>& lines);

    bool operator==(const MeetingPanel&) const = default;
};

} // namespace zelto
