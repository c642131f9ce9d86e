/*
 * Flattens a meeting panel into transcript rows and decides, from scroll reports and panel
 * changes, where the view should scroll and which chips it shows. Rows and chips are computed
 * afresh from the panel on each call, while the follower carries state between calls: whether it
 * follows, the last scroll place and the lines unseen since following stopped. Reaching the bottom
 * turns following on and moving up turns it off. That flag and the unseen count are what the chips
 * take as input.
 */
#include "ui/live/transcript_model.h"

#include <algorithm>

#include "ui/model/copy.h"

namespace zelto {

std::string TranscriptRow::id() const {
    // std::visit needs an overload for each alternative, so a new row type won't compile until it
    // has an id here. A head carries the id of the line below it, and the "name:" prefix keeps the
    // two rows apart.
    struct {
        std::string operator()(const Name& n) const { return "name:" + n.id; }
        std::string operator()(const Line& l) const { return l.line.id; }
        std::string operator()(const Pause& p) const { return p.id; }
        std::string operator()(const Missed&) const { return MeetingPanel::missedDividerID; }
    } visit;
    return std::visit(visit, value);
}

std::vector<TranscriptRow> TranscriptRows::pauses(const MeetingPanel& panel,
                                                  const std::optional<std::string>& after) {
    std::vector<TranscriptRow> out;
    for (size_t i = 0; i < panel.pauses.size(); ++i) {
        const auto& mark = panel.pauses[i];
        // Both sides are optional, so an empty `after` matches just the marks that have no line
        // before them.
        if (mark.afterLineID != after) continue;
        // Numbered by position so the ids stay put while lines arrive.
        out.push_back({TranscriptRow::Pause{Copy::pausedAt(PillState::elapsedText(mark.elapsed)),
                                            "pause:" + std::to_string(i)}});
    }
    return out;
}

std::vector<TranscriptRow> TranscriptRows::rows(const MeetingPanel& panel) {
    std::vector<TranscriptRow> out;
    std::optional<std::string> speaker;
    auto addPauses = [&](const std::optional<std::string>& after) {
        auto rows = pauses(panel, after);
        // A pause breaks the run, so the same speaker gets a new head after it.
        if (!rows.empty()) speaker.reset();
        out.insert(out.end(), rows.begin(), rows.end());
    };
    addPauses(std::nullopt);
    const auto anchor = panel.missedAnchor();
    const auto divider = panel.missedDivider();
    for (const auto& line : panel.lines) {
        if (divider && anchor && line.id == *anchor) {
            out.push_back({TranscriptRow::Missed{*divider}});
            speaker.reset();
        }
        // A partial line gets no head and leaves `speaker` alone, so the head appears once the
        // line is final. A final line without a speaker doesn't end the run either: A, unnamed, A
        // gives one head.
        if (!line.partial && !line.speaker.empty() && speaker != line.speaker) {
            out.push_back({TranscriptRow::Name{line.speaker, line.id, line.startAt}});
            speaker = line.speaker;
        }
        out.push_back({TranscriptRow::Line{line}});
        if (!line.partial) addPauses(line.id);
    }
    return out;
}

std::optional<std::string> TranscriptRows::lastFinalID(const std::vector<LiveLine>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->partial) return it->id;
    return std::nullopt;
}

void GreyFloor::update(const std::optional<std::string>& newAfter, double newHeight) {
    // Heights 40, 60, 20 after the same line hold 60; a new final line starts again from the
    // height given.
    if (after == newAfter) {
        height = std::max(height, newHeight);
    } else {
        after = newAfter;
        height = newHeight;
    }
}

std::optional<double> GreyFloor::heldHeight(const std::optional<std::string>& rowAfter, double visibleHeight,
                                            bool ending) const {
    // Room left by the chip row (44) or the end spacer (10), and the spacing.
    const double limit = visibleHeight - (ending ? 10 : 44) - 6;
    // With 300 visible the cap is 250, or 284 when ending. A floor measured after another line is
    // stale and holds nothing.
    if (after != rowAfter || limit <= 0) return std::nullopt;
    return std::min(limit, height);
}

ScrollPlace ScrollPlace::of(double offset, double containerHeight, double contentHeight) {
    // With content 1000 and container 400, offset 576 is the first that counts as the bottom.
    return {offset, offset + containerHeight >= contentHeight - bottomTolerance};
}

TranscriptScroll TranscriptFollow::endAtBottom(bool animated) {
    return {TranscriptRows::endID, TranscriptScroll::Edge::bottom, animated};
}

void TranscriptFollow::setFollowing(bool on, const MeetingPanel& panel) {
    // Repeated reports of upward movement must not rebuild `below_`, or the unseen count would
    // start over.
    if (on == following_) return;
    following_ = on;
    if (on)
        below_.reset();
    else
        below_.emplace(panel.lines);
}

TranscriptReaction TranscriptFollow::scrolled(double offset, double containerHeight, double contentHeight,
                                              const MeetingPanel& panel) {
    visibleHeight_ = containerHeight;
    const ScrollPlace now = ScrollPlace::of(offset, containerHeight, contentHeight);
    // Stored before the early return, so the next report has something to compare with.
    const auto before = std::exchange(place_, now);
    // The first report only sets where the area starts.
    if (!before || *before == now) return {};
    TranscriptReaction reaction;
    if (now.atBottom) {
        // Small moves within the tolerance change nothing; only arriving from above it counts as
        // catching up.
        if (!before->atBottom) {
            setFollowing(true, panel);
            reaction.caughtUp = true;
        }
    } else if (before->offset > now.offset) {
        setFollowing(false, panel);
    } else if (following_ && !panel.missedFrom) {
        // Off the bottom without moving up means the content grew or the area shrank, so following
        // stays on and the view is brought back down. While a missed stretch is pending, it stays
        // where it is.
        reaction.scroll = endAtBottom();
    }
    return reaction;
}

TranscriptReaction TranscriptFollow::linesChanged(const MeetingPanel& panel) {
    if (below_) below_->update(panel.lines);
    if (following_ && !panel.missedFrom) return {endAtBottom(), false};
    return {};
}

TranscriptReaction TranscriptFollow::missedFromChanged(const MeetingPanel& panel) {
    if (auto target = panel.missedScrollTarget())
        return {TranscriptScroll{*target, TranscriptScroll::Edge::top, false}, false};
    // With no missed target left, following resumes and the unseen count is dropped.
    setFollowing(true, panel);
    return {endAtBottom(), false};
}

TranscriptReaction TranscriptFollow::appeared(const MeetingPanel& panel) const {
    if (auto target = panel.missedScrollTarget())
        return {TranscriptScroll{*target, TranscriptScroll::Edge::top, false}, false};
    return {endAtBottom(), false};
}

// Leaves `following_` as it is; following resumes when a later report finds the area at the
// bottom.
TranscriptReaction TranscriptFollow::scrollToEnd() { return {endAtBottom(true), true}; }

TranscriptChips TranscriptChips::of(const MeetingPanel& panel, bool following, size_t unseen) {
    TranscriptChips chips;
    // The open Ask area covers the bottom edge.
    if (!panel.ask.isIdle()) return chips;
    if (!panel.missedFrom && panel.ending && following) return chips;
    chips.shown = true;
    if (panel.missedFrom) {
        chips.leading = Leading::whatDidIMiss;
        chips.gap = panel.missedGap();
    } else if (!panel.ending) {
        chips.leading = Leading::askPill;
    }
    // A pending missed stretch shows the trailing chip even while following, where `unseen` is
    // normally 0 and gives the jump button.
    if (panel.missedFrom || !following) {
        chips.trailing = unseen > 0 ? Trailing::newLines : Trailing::jumpButton;
        if (unseen > 0) chips.newLines = unseen;
    }
    return chips;
}

} // namespace zelto
