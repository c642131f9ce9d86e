// The pill's hover tooltip: slides in beside the pill, follows it while
// shown, and fades out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/geometry.h"
#include "protocol/pill_placement.h"
#include "ui/kit/view.h"
#include "ui/model/health.h"
#include "ui/panels/floating_panel.h"

namespace zelto {

class TooltipPanelController {
public:
    using View = std::function<kit::View(const PillTooltip&, const kit::Environment&)>;

    static constexpr double slide = 6;
    static constexpr double showDuration = 0.14;
    static constexpr double hideDuration = 0.1;

    // The view defaults to the pill's tooltip view.
    explicit TooltipPanelController(Platform& platform, View view = {});

    // Shows the tooltip beside the pill's capsule frame, or moves an open one.
    void show(const PillTooltip& tooltip, const Rect& besidePill, PillPlacement::Edge edge,
              const Rect& in);
    void hide();

    FloatingPanel& panel() { return panel_; }
    bool shown() const { return shown_; }

private:
    View view_;
    FloatingPanel panel_;
    bool shown_ = false;
    int64_t fade_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace zelto
