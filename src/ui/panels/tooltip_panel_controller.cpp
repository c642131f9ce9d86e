/*
 * Shows a tooltip beside the pill in a panel that ignores the mouse, moves it while it is open and
 * fades it out. Showing and hiding share a counter that each new fade raises, so the end of an old
 * fade-out can tell that it has been overtaken.
 */
#include "ui/panels/tooltip_panel_controller.h"

#include "ui/model/panel_layout.h"
#include "ui/panels/hosting_view.h"
#include "ui/views/pill_view.h"

namespace zelto {

TooltipPanelController::TooltipPanelController(Platform& platform, View view)
    : view_(view ? std::move(view)
                 : View([](const PillTooltip& t, const kit::Environment& env) { return PillTooltipView{t}.body(env); })),
      panel_(platform, "tooltip") {
    panel_.setIgnoresMouseEvents(true);
    panel_.setHasShadow(false);
}

void TooltipPanelController::show(const PillTooltip& tooltip, const Rect& pill,
                                  PillPlacement::Edge edge, const Rect& visible) {
    // Rebuilt on each call, since both the text and the fitting size may differ. The view and
    // tooltip are copied into the body, which can be drawn after this call returns.
    auto hosting = std::make_shared<FirstMouseHostingView>(
        [view = view_, tooltip](const kit::Environment& env) { return view(tooltip, env); },
        [this] { return panel_.environment(); });
    Size size = hosting->fittingSize();
    hosting->setSize(size);
    panel_.setContentView(hosting);
    Rect target = PanelLayout::tooltipFrame(size, pill, edge, visible);

    // Already open: it only follows the pill, without starting the entrance again.
    if (shown_ && panel_.isVisible()) {
        panel_.setFrame(target, true);
        return;
    }
    shown_ = true;
    ++fade_;
    bool reduceMotion = panel_.reduceMotion();
    if (!panel_.isVisible()) {
        // The window starts up to 6 points off its target and transparent. With reduced motion it
        // starts in place and opaque.
        Point d = PanelLayout::slide(reduceMotion ? 0 : slide, edge);
        panel_.setFrame({target.x + d.x, target.y + d.y, target.width, target.height}, false);
        panel_.setAlpha(reduceMotion ? 1 : 0);
        panel_.orderFrontRegardless();
    }
    // A tooltip still fading out turns back from where it is.
    panel_.windows().runAnimationGroup(reduceMotion ? 0 : showDuration, AnimationTiming::easeOut,
                                       [&](PanelAnimator& a) {
                                           a.frame(panel_.window(), target);
                                           a.alpha(panel_.window(), 1);
                                       });
}

void TooltipPanelController::hide() {
    if (!shown_) return;
    shown_ = false;
    // If this fade gets number 2 and a new show() raises the counter to 3 before it ends, the
    // completion sees 3 and leaves the window on screen.
    int64_t generation = ++fade_;
    if (panel_.reduceMotion()) {
        panel_.orderOut();
        return;
    }
    std::weak_ptr<int> alive = alive_;
    panel_.windows().runAnimationGroup(
        hideDuration, AnimationTiming::standard,
        [&](PanelAnimator& a) { a.alpha(panel_.window(), 0); },
        [this, alive, generation] {
            if (alive.expired() || fade_ != generation) return;
            panel_.orderOut();
        });
}

} // namespace zelto
