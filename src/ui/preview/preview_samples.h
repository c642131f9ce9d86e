// The fixed catalogue of named sample states of the floating interface that
// the preview renderer draws: every prompt, card, pill, tooltip, capsule,
// hint, audio check and live-panel state, built from fixed data around one
// `now`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/live_meeting.h"
#include "ui/kit/view.h"

namespace zelto {

struct PreviewSample {
    std::string name;
    // Builds the view for one appearance (its scheme, reduce motion and now).
    // Empty while the view this sample shows is not part of the build: such a
    // sample has no picture but keeps its place.
    std::function<kit::View(const kit::Environment&)> view;
};

// The catalogue in the order the pictures are written. Every value that
// depends on the present (meeting clocks, prompt deadlines, pause and end
// times, the missed span) follows `now`; transcript times do not. Every
// action of the views does nothing.
std::vector<PreviewSample> previewSamples(double now);

// A short exchange about a rollout: four final lines from 10:42:00 local
// time on, then a line still being spoken.
std::vector<LiveLine> rolloutLines();

// Samples whose names begin with this are drawn at a fixed height.
inline constexpr const char* previewPanelPrefix = "panel-";
// The fixed height of a sample, in points; none: its own height.
std::optional<double> previewFixedHeight(const std::string& name);

} // namespace zelto
