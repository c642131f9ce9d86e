// The pill beside a running meeting (recording dot, level meter, stop mark)
// and the tooltip shown while the pointer rests on it.
#pragma once

#include <optional>

#include "protocol/pill_placement.h"
#include "ui/kit/view.h"
#include "ui/model/health.h"
#include "ui/model/pill_state.h"
#include "ui/model/wave_meter.h"

namespace zelto {

// The pill's recording dot. `dim` and `blink` are the dot's own animation
// state, kept by whoever keeps the dot on screen (the pill window).
struct RecordingDot {
    static constexpr kit::Color problemColor{0.937, 0.357, 0.357, 1};
    static constexpr kit::Color recordingColor{0.898, 0.663, 0.231, 1};
    static constexpr double blinkOpacity = 0.15;
    static constexpr double dimOpacity = 0.55;
    static constexpr double blinkFor = 0.25;
    static constexpr double breathHalfCycle = 0.8;

    bool problem = false;
    bool breathes = false;
    bool finishing = false;
    bool dim = false;
    bool blink = false;

    kit::Paint color() const;
    double opacity() const;
    double glowOpacity() const { return finishing ? 0 : 0.7; }
    kit::View body(std::optional<double> animatedOpacity = std::nullopt) const;
};

struct PillView {
    using Edge = PillPlacement::Edge;
    static constexpr double thickness = 22;
    static constexpr double length = 110;
    static constexpr double bodyLength = 84;
    static constexpr double stopSize = 22;

    PillState state;
    // The meter's level and jitter for this frame (LiveLevel::frame).
    LiveLevel::Frame meter{0, {}};
    bool hovered = false;
    Edge edge = Edge::right;
    bool blur = true;
    // The dot's animation state (see RecordingDot).
    bool dotDim = false;
    bool dotBlink = false;
    // In-between values while the window animates; none: the settled value.
    std::optional<double> bodyOpacityNow;
    std::optional<double> stopProgressNow; // 0 hidden ... 1 shown
    std::optional<double> dotOpacityNow;

    // Advances `level` to env.now and builds the pill from it.
    static PillView make(const PillState& state, LiveLevel& level, bool hovered, Edge edge, bool blur,
                         const kit::Environment& env);

    RecordingDot dot(bool reduceMotion) const;
    // The body's settled opacity: faded while quiet and not hovered.
    double bodyOpacity() const;
    // Bar lengths along the pill's axis.
    std::vector<double> barLengths(bool reduceMotion) const;
    double meterOpacity() const;
    // Read from the word table at each call.
    std::string accessibilityLabel() const;

    kit::View capsule(const kit::Environment& env) const;
    kit::View stopButton() const;
    kit::View body(const kit::Environment& env) const;
};

struct PillTooltipView {
    static constexpr double maxLineWidth = 260;
    PillTooltip tooltip;
    kit::View body(const kit::Environment& env) const;
};

} // namespace zelto
