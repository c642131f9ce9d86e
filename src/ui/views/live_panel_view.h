// The content of the live panel: the title row with the meeting's clock and
// buttons, the switch between transcript and notes, the note line, the
// language hint, the transcript or the notes with the Ask layer over their
// bottom, the bottom row (discard question or the notes' state after the
// meeting) and the resize strip. Rebuilt from a MeetingPanel on every
// refresh; every user action leaves through a callback.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocol/pill_placement.h"
#include "runtime/runtime.h"
#include "ui/kit/view.h"
#include "ui/live/notes_editor.h"
#include "ui/model/meeting_panel.h"
#include "ui/views/transcript_view.h"

namespace zelto {

class AskInput;
struct LivePanelView;

// When the Ask layer's moving parts last changed, so that each redraw finds
// them where their animation is (times in the environment's seconds).
struct AskMotionState {
    // When the field layer appeared; absent while it is not shown.
    std::optional<double> fieldShownAt;
    // When the Ask pill appeared; absent while it is not shown.
    std::optional<double> pillShownAt;
    // The pill and the field capsule are one view at two places: each comes
    // in from where the other was last drawn.
    std::shared_ptr<kit::MatchedGeometry> space = std::make_shared<kit::MatchedGeometry>();
    std::optional<Rect> fieldFrom, pillFrom;
    // The send disc: shown or not, since when.
    bool sendShown = false;
    double sendChangedAt = -1e9;
    // The field's ring: focused or not, since when.
    bool ringFocused = false;
    double ringChangedAt = -1e9;
    // The answer card's content height: springing from `from` to `to` since `at`.
    struct Height {
        double from = 0, to = 0, at = 0;
    };
    std::optional<Height> cardHeight;
    // The attachments over the field while it stays, and over the card's
    // footer while it stays: their height springing with each change of the
    // files or of the limit notice, their opacity (0 to 1) as they come and
    // go, and the strip as last drawn with its height, kept while it fades out.
    struct Strip {
        Height height;
        Height opacity;
        std::optional<kit::View> drawn;
        double drawnHeight = 0;
    };
    std::optional<Strip> fieldStrip, cardStrip;
    // A redraw for the next display frame is on its way.
    bool frameDue = false;
    // The layer over the content as last drawn, since when, and the view
    // drawn for it.
    enum class Layer { none, field, card };
    Layer layer = Layer::none;
    double layerShownAt = -1e9;
    std::optional<kit::View> layerView;
    // A layer that went: drawn going out, and no longer taking the pointer,
    // until its exit is over.
    struct Leaving {
        kit::View view;
        Layer layer = Layer::none;
        double at = 0;
    };
    std::optional<Leaving> leaving;
};

// What lives on between rebuilds of the view while the window shows it: the
// hover flag, the measured height, the transcript's state and the Ask
// layer's motion.
struct LivePanelViewState {
    explicit LivePanelViewState(Executor* main = nullptr);

    bool hovered = false;
    double height = 0;
    // Made anew whenever the notes tab replaces the transcript.
    std::shared_ptr<TranscriptState> transcript;
    Executor* main = nullptr;
    // The window redraws (hover, scrolling, the transcript's reactions).
    std::function<void()> redraw;
    AskMotionState ask;
    // Display refreshes while something moves.
    static constexpr double frameInterval = 1.0 / 60;

    TranscriptState& transcriptFor(bool shown);
    // Draws the panel again at the next display frame, however often this
    // frame is built.
    static void nextFrame(const std::shared_ptr<LivePanelViewState>& state);
};

// The Ask area's views over the content and in the transcript's chip row,
// filled in by the Ask views; each may be empty (nothing drawn).
struct AskViews {
    // The pill in the transcript's chip row; `open` asks to open the field.
    std::function<kit::View(const LivePanelView&, const kit::Environment&)> pill;
    // Over the content's bottom while the stage is the field (no ending).
    std::function<kit::View(const LivePanelView&, const kit::Environment&)> field;
    // Over the content's bottom while the stage is a card, at most `maxHeight` tall.
    std::function<kit::View(const LivePanelView&, const kit::Environment&, double maxHeight)> card;

    // The process-wide Ask views (a plain pill until the Ask views set them).
    static AskViews& shared();
};

struct LivePanelView {
    // Widths of a still picture.
    static constexpr double stillWidthBottom = 560;
    static constexpr double stillWidthWide = 400;
    static constexpr double stillWidth = 300;
    // Opacity while faded and the pointer is away.
    static constexpr double fadedOpacity = 0.55;

    MeetingPanel panel;
    PillPlacement::Edge edge = PillPlacement::Edge::right;
    std::shared_ptr<NotesEditor> editor;
    bool faded = false;
    std::function<void(PanelAction)> onAction;
    std::function<void(PillMenuItem)> onFix;
    std::function<void(PanelTab)> onTab;
    std::function<void(const std::string&)> onAddToNotes;
    std::function<void()> onMissed;
    std::function<void()> onCaughtUp;
    std::function<void(bool)> onDiscardAnswer;
    std::function<void(bool)> onDrag;
    std::function<void(bool)> onResize;
    // Present only for still pictures: the notes text to draw.
    std::optional<std::string> still;
    bool stillFocused = false;
    std::shared_ptr<AskInput> askField;
    std::shared_ptr<AskInput> followUp;
    std::function<void(const AskAction&)> onAsk = [](const AskAction&) {};
    // The window's view state; a fresh one when absent (stills).
    std::shared_ptr<LivePanelViewState> state;

    kit::View body(const kit::Environment& env) const;

    // The parts, top to bottom.
    kit::View titleRow(const kit::Environment& env) const;
    kit::View tabSwitch() const;
    kit::View noteLine() const;
    kit::View languageHint() const;
    kit::View notesArea(const kit::Environment& env) const;
    kit::View content(const kit::Environment& env, LivePanelViewState& state) const;
    std::optional<kit::View> bottomRow() const;
    kit::View resizeStrip() const;

    // The Ask card's height limit: two thirds of the measured height, or of
    // 290 (bottom edge) or 380 (side) before the first measurement.
    double askCardMaxHeight(double measured) const;
};

// The placeholder's caret: on for 0.53 s, off for 0.53 s, in step with the
// clock (seconds since 1970), or steady.
kit::View insertionPoint(bool blinks, double now);

} // namespace zelto
