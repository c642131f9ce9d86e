// The live transcript of the live panel and its rows: speaker heads, lines
// with their add-to-notes button, pause dividers and the missed marker, the
// scroll area that follows the newest line, and the chips over its bottom
// edge. Views are built from the panel model; what must outlive a rebuild
// (following, the lines counted below, the hovered line, the partial line's
// held height, the scroll position) lives in a TranscriptState.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.h"
#include "ui/kit/text_field.h"
#include "ui/kit/view.h"
#include "ui/live/transcript_model.h"
#include "ui/model/meeting_panel.h"

namespace zelto {

// The round symbol button of the live panel's title row.
struct IconButton {
    std::string symbol;
    std::string label;
    std::function<void()> action;
    // The control name the simulator presses it by.
    std::string name;
    bool enabled = true;
    kit::View body() const;
};

struct SpeakerHead {
    std::string name;
    int shade = 1;
    std::optional<double> at;
    kit::View body() const;
};

struct TranscriptLine {
    LiveLine line;
    bool hovered = false;
    bool added = false;
    std::function<void(const std::string&)> onAddToNotes;
    // The pointer entered (true) or left (false) the row.
    std::function<void(bool)> onHover;
    kit::View body() const;
};

kit::View pauseDivider(const std::string& text);
kit::View missedMarker(const std::string& text);

// The transcript's state between rebuilds. Reactions to scrolling run on the
// main queue after the layout that reported them.
class TranscriptState : public std::enable_shared_from_this<TranscriptState> {
public:
    // `main` runs reactions later; null for stills (no reactions).
    explicit TranscriptState(Executor* main = nullptr);

    const std::shared_ptr<kit::ScrollArea>& scroll() const { return scroll_; }
    const TranscriptFollow& follow() const { return follow_; }
    const std::optional<std::string>& hoveredLine() const { return hoveredLine_; }
    const GreyFloor& greyFloor() const { return greyFloor_; }

    // The window redraws the panel (the hover and scroll reactions ask for it).
    std::function<void()> redraw;
    // Called (later) when the user arrives at the newest line.
    std::function<void()> onCaughtUp;

    // A new panel model: reacts to changed lines and missed start, once each.
    void update(const MeetingPanel& panel);
    void hover(const std::string& lineID, bool inside);
    // The partial row follows `after` and is `height` tall.
    void partialRow(const std::optional<std::string>& after, double height);
    // The chips' jump to the newest line.
    void scrollToEnd();

private:
    void apply(const TranscriptReaction& reaction);
    void geometryChanged();
    // Feeds the partial row's height at the last layout to the held height;
    // without a partial row the held height is forgotten.
    void notePartialRow();
    void later(std::function<void(TranscriptState&)> task);

    Executor* main_;
    std::shared_ptr<kit::ScrollArea> scroll_;
    TranscriptFollow follow_;
    std::optional<std::string> hoveredLine_;
    GreyFloor greyFloor_;
    std::optional<MeetingPanel> panel_;
    bool appeared_ = false;
};

struct LiveTranscriptView {
    MeetingPanel panel;
    bool still = false;
    std::function<void(const std::string&)> onAddToNotes;
    std::function<void()> onMissed;
    std::function<void()> onCaughtUp;
    std::function<void(PanelAction)> onFollowUp;
    // The Ask pill of the chip row (filled by the Ask views); none draws none.
    std::function<kit::View()> askPill;
    // Shared with the panel's window; a fresh one when absent.
    std::shared_ptr<TranscriptState> state;

    kit::View body(const kit::Environment& env) const;

    // The rows' contents: empty state, rows, status line, follow-up links.
    kit::View content(const TranscriptState& state) const;
    kit::View chips(const TranscriptState& state, const TranscriptChips& chips) const;
};

// A horizontal (or vertical) fade of `paint` from clear at the start to full
// at the end: the kit draws it as thin slices.
kit::View fade(kit::Axis axis, double length, double breadth, const kit::Paint& paint, double from = 0,
               double solidFrom = 1);

} // namespace zelto
