/*
 * Turns a PillState and one frame of the level meter into the views of the pill: a capsule with a
 * dot and level bars, a stop mark beside it, and a separate tooltip. make() moves the caller's
 * LiveLevel on and gathers the inputs; body() then lines up capsule and stop mark, downwards on a
 * side edge and rightwards on the bottom one. An in-between value set on the view after make(),
 * such as bodyOpacityNow, replaces the settled value worked out from the state.
 */
#include "ui/views/pill_view.h"

#include "ui/model/copy.h"
#include "ui/theme.h"
#include "ui/views/styles.h"

namespace zelto {

using namespace kit;

// A problem is tested first and so wins over finishing.
Paint RecordingDot::color() const {
    if (problem) return Paint::fixed(problemColor, "problemDot");
    if (finishing) return Theme::faint;
    return Paint::fixed(recordingColor, "recordingDot");
}

// `blink` counts only with a problem and `dim` only while the dot breathes without one, so a flag
// left set by one animation does not show in the other.
double RecordingDot::opacity() const {
    if (problem) return blink ? blinkOpacity : 1;
    return breathes && dim ? dimOpacity : 1;
}

View RecordingDot::body(std::optional<double> animatedOpacity) const {
    Paint c = color();
    return shape(Shape::circle(), c)
        .frame(6, 6)
        .shadow(c.opacity(glowOpacity()), 3)
        .opacity(animatedOpacity.value_or(opacity()));
}

PillView PillView::make(const PillState& state, LiveLevel& level, bool hovered, Edge edge, bool blur,
                        const Environment& env) {
    PillView v;
    v.state = state;
    // `level` is changed here, so the caller has to keep the same object from frame to frame for
    // the meter to move on from where it was.
    v.meter = level.frame(env.now, env.reduceMotion);
    v.hovered = hovered;
    v.edge = edge;
    v.blur = blur;
    return v;
}

RecordingDot PillView::dot(bool reduceMotion) const {
    bool active = state.phase == PillState::Phase::active;
    RecordingDot d;
    d.problem = active && state.problem().has_value();
    d.breathes = active && !reduceMotion;
    // A paused pill counts as finishing too: its dot is faint, has no glow and does not breathe.
    d.finishing = !active;
    d.dim = dotDim;
    d.blink = dotBlink;
    return d;
}

double PillView::bodyOpacity() const { return state.fadesToQuiet() && !hovered ? PillState::fadedOpacity : 1; }

std::vector<double> PillView::barLengths(bool reduceMotion) const {
    return WaveMeter::lengths(WaveMeter::pillBars, WaveMeter::pillWidths, meter.level, meter.jitter, reduceMotion);
}

double PillView::meterOpacity() const {
    return state.phase == PillState::Phase::active && !state.problem() ? 1 : 0.5;
}

std::string PillView::accessibilityLabel() const {
    switch (state.phase) {
    case PillState::Phase::paused: return Copy::paused();
    case PillState::Phase::finishing: return Copy::finishing(state.app);
    case PillState::Phase::active: break;
    }
    return Copy::takingNotes(state.app);
}

View PillView::capsule(const Environment& env) const {
    const bool side = edge != Edge::bottom;
    std::vector<View> bars;
    for (double len : barLengths(env.reduceMotion)) {
        View bar = shape(Shape::capsule(), Theme::hudInk.opacity(0.92));
        bars.push_back(side ? bar.frame(len, 2) : bar.frame(2, len));
    }
    View meterView = (side ? vstack(std::move(bars), 2.5) : hstack(std::move(bars), 2.5)).opacity(meterOpacity());
    // The meter takes all the length the dot leaves.
    meterView = side ? meterView.frame(std::nullopt, std::nullopt, std::nullopt, infinity, {})
                     : meterView.frame(std::nullopt, infinity, std::nullopt, std::nullopt, {});
    View dotView = dot(env.reduceMotion).body(dotOpacityNow);
    View content = side ? vstack({dotView, meterView}, 7) : hstack({dotView, meterView}, 7);
    // With 9 pt at both ends of the 84 pt body, 66 pt remain; the 6 pt dot and the 7 pt gap leave
    // 53 pt for the meter.
    content = content.padding(side ? EdgeInsets::vertical(9) : EdgeInsets::horizontal(9));
    Size frame = side ? Size{thickness, bodyLength} : Size{bodyLength, thickness};
    return content.frame(frame)
        .background(HUDMaterial{blur}.body())
        .clipShape(Shape::capsule())
        .border(Shape::capsule(), Theme::hudEdge, 0.5)
        .opacity(bodyOpacityNow.value_or(bodyOpacity()))
        .label(accessibilityLabel());
}

View PillView::stopButton() const {
    const bool side = edge != Edge::bottom;
    // At progress 0.5 the mark is drawn at scale 0.6 + 0.4 * 0.5 = 0.8 and half opaque. It grows
    // from the side facing the capsule, while its accessibility follows `hovered` and not the
    // progress.
    double shown = stopProgressNow.value_or(hovered ? 1 : 0);
    View mark = shape(Shape::roundedRectangle(2), Theme::hudInk.opacity(0.95)).frame(8, 8);
    return mark.frame(stopSize, stopSize)
        .background(HUDMaterial{blur}.body())
        .clipShape(Shape::circle())
        .border(Shape::circle(), Theme::hudEdge, 0.5)
        .named("stop")
        .label(Copy::endMeeting())
        .scaleEffect(0.6 + 0.4 * shown, side ? UnitPoint{0.5, 0} : UnitPoint{0, 0.5})
        .opacity(shown)
        .accessibilityHidden(!hovered);
}

// The stop mark is laid out even at opacity 0, so hovering does not change the size: 84 + 4 + 22 =
// 110, the full length.
View PillView::body(const Environment& env) const {
    const bool side = edge != Edge::bottom;
    View stack = side ? vstack({capsule(env), stopButton()}, 4) : hstack({capsule(env), stopButton()}, 4);
    return side ? stack.frame(thickness, length, Alignment::top())
                : stack.frame(length, thickness, Alignment::leading());
}

View PillTooltipView::body(const Environment& env) const {
    std::vector<View> rows;
    rows.push_back(text(tooltip.title(env.now), Theme::inter(12.5).monospacedDigit(), std::nullopt, 1).fixedSize());
    // A reason suppresses the transcript line, and the reconnecting mark goes with it because it
    // sits in the same row.
    if (tooltip.newestLine && !tooltip.reason) {
        std::vector<View> row;
        if (tooltip.reconnecting) row.push_back(symbol("progress", 11, Weight::regular, Theme::hudInk.opacity(0.7)));
        row.push_back(text(*tooltip.newestLine, Theme::inter(12.5),
                           tooltip.inProgress ? Theme::faint : Theme::hudInk.opacity(0.7), 1));
        rows.push_back(hstack(std::move(row), 5)
                           .frame(std::nullopt, maxLineWidth, std::nullopt, std::nullopt, Alignment::leading()));
    }
    Shape corners = Shape::roundedRectangle(14);
    return vstack(std::move(rows), 2, HAlign::leading)
        .font(Theme::inter(12.5))
        .foreground(Theme::hudInk.opacity(0.9))
        .padding(EdgeInsets{6, 10, 6, 10})
        .frame(std::nullopt, std::nullopt, 28, std::nullopt, Alignment::leading())
        .background(corners, Theme::hudTip)
        .border(corners, Theme::hudEdge, 0.5);
}

} // namespace zelto
