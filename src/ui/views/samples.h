// Named sample states of the pill, tooltip and card views, built from fixed
// data around one `now`, for looking at them as pictures.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/kit/render.h"
#include "ui/kit/view.h"

namespace zelto {

struct ViewSample {
    std::string name;
    // Builds the view for an environment (scheme, reduce motion, now).
    std::function<kit::View(const kit::Environment&)> view;
};

// `icon` gives the application icon for a bundle identifier.
std::vector<ViewSample> viewSamples(double now, std::function<kit::Image(const std::string&)> icon);

// How a sample is drawn for looking at: 24 pt around it on a backdrop, at scale 2.
kit::RenderOptions sampleRenderOptions(kit::ColorScheme scheme);

} // namespace zelto
