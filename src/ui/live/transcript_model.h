// The live transcript's logic, apart from drawing: the rows (speaker heads,
// lines, pauses, the missed marker), the height held for the partial line,
// following the newest line while the user reads back, and which chips float
// over the bottom edge. Pure; the view feeds it scroll reports and panel
// changes and acts on what it answers.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/model/meeting_panel.h"

namespace zelto {

struct TranscriptRow {
    struct Name {
        std::string speaker;
        // The line it heads.
        std::string id;
        std::optional<double> at;
        bool operator==(const Name&) const = default;
    };
    struct Line {
        LiveLine line;
        bool operator==(const Line&) const = default;
    };
    struct Pause {
        std::string text;
        std::string id;
        bool operator==(const Pause&) const = default;
    };
    struct Missed {
        std::string text;
        bool operator==(const Missed&) const = default;
    };

    std::variant<Name, Line, Pause, Missed> value;

    // The id rows are drawn and scrolled to by.
    std::string id() const;
    bool operator==(const TranscriptRow&) const = default;
};

struct TranscriptRows {
    TranscriptRows() = delete;

    static constexpr const char* endID = "end";

    static std::vector<TranscriptRow> rows(const MeetingPanel& panel);
    // The pause rows after one line, or, with none, those before every line.
    static std::vector<TranscriptRow> pauses(const MeetingPanel& panel, const std::optional<std::string>& after);
    // The newest final line, searched from the end.
    static std::optional<std::string> lastFinalID(const std::vector<LiveLine>& lines);
};

// The height the partial line keeps, so rows above do not jump while it is
// spoken and shrinks: the tallest it reached since the last final line.
struct GreyFloor {
    std::optional<std::string> after;
    double height = 0;

    // The partial row now follows `after` and is `height` tall.
    void update(const std::optional<std::string>& after, double height);
    // The row's minimum height, never above the visible height less the
    // chip row (or less the small end spacer once the notes are ending).
    std::optional<double> heldHeight(const std::optional<std::string>& after, double visibleHeight,
                                     bool ending) const;

    bool operator==(const GreyFloor&) const = default;
};

struct ScrollPlace {
    // Within this many points of the bottom counts as at the bottom.
    static constexpr double bottomTolerance = 24;

    double offset = 0;
    bool atBottom = false;

    static ScrollPlace of(double offset, double containerHeight, double contentHeight);
    bool operator==(const ScrollPlace&) const = default;
};

// A scroll the view makes: the row id brought to the top or bottom edge.
struct TranscriptScroll {
    enum class Edge { top, bottom };
    std::string target;
    Edge edge = Edge::bottom;
    bool animated = false;
    bool operator==(const TranscriptScroll&) const = default;
};

// What the view does after a report: scroll, and whether the user just
// caught up with the newest line.
struct TranscriptReaction {
    std::optional<TranscriptScroll> scroll;
    bool caughtUp = false;
    bool operator==(const TranscriptReaction&) const = default;
};

// Following the newest line, and counting the final lines that arrive below
// while the user reads back.
class TranscriptFollow {
public:
    bool following() const { return following_; }
    // Present while reading back.
    const std::optional<UnseenBelow>& below() const { return below_; }
    // Final lines that arrived below since following stopped.
    size_t unseen() const { return below_ ? below_->count() : 0; }
    double visibleHeight() const { return visibleHeight_; }

    // A geometry report of the scroll area.
    TranscriptReaction scrolled(double offset, double containerHeight, double contentHeight,
                                const MeetingPanel& panel);
    TranscriptReaction linesChanged(const MeetingPanel& panel);
    TranscriptReaction missedFromChanged(const MeetingPanel& panel);
    TranscriptReaction appeared(const MeetingPanel& panel) const;
    // The jump control: to the newest line, animated, then caught up.
    static TranscriptReaction scrollToEnd();

private:
    void setFollowing(bool on, const MeetingPanel& panel);
    static TranscriptScroll endAtBottom(bool animated = false);

    bool following_ = true;
    std::optional<UnseenBelow> below_;
    std::optional<ScrollPlace> place_;
    double visibleHeight_ = 0;
};

// The controls floating over the transcript's bottom edge.
struct TranscriptChips {
    enum class Leading { none, whatDidIMiss, askPill };
    enum class Trailing { none, newLines, jumpButton };

    // False: no chip row at all.
    bool shown = false;
    Leading leading = Leading::none;
    // The missed minutes beside "What did I miss?", when known.
    std::optional<std::string> gap;
    Trailing trailing = Trailing::none;
    size_t newLines = 0;

    static TranscriptChips of(const MeetingPanel& panel, bool following, size_t unseen);
    bool operator==(const TranscriptChips&) const = default;
};

} // namespace zelto
