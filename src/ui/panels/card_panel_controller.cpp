/*
 * Shows one card at a time in a floating panel and takes it away again. Each show builds a fresh
 * hosting view, measures it and asks the layout for a frame; a hidden panel then slides and fades
 * in, while a visible one just moves. hide closes an open menu, then fades or orders out. fading_
 * and the fade_ counter tie the two together, so that a show during a fade cancels it.
 */
#include "ui/panels/card_panel_controller.h"

#include "ui/model/panel_layout.h"
#include "ui/panels/hosting_view.h"

namespace zelto {

CardPanelController::CardPanelController(Platform& platform, std::string kind, Layout layout)
    : platform_(platform),
      panel_(platform, std::move(kind)),
      layout_(layout ? std::move(layout) : Layout(&PanelLayout::cardFrame)) {}

void CardPanelController::show(Content content, const Rect& pill, PillPlacement::Edge edge,
                               const Rect& bounds) {
    if (fading_) {
        fading_ = false;
        // The abandoned fade's completion still runs; the new number makes it return without
        // hiding the card. If the fade began as 5, fade_ is now 6 and the two differ.
        ++fade_;
        panel_.setAlpha(1);
    }
    // A new view every time: nothing of the card's own state survives a call.
    auto hosting = std::make_shared<FirstMouseHostingView>(std::move(content),
                                                           [this] { return panel_.environment(); });
    hosting->onHover = onHover;
    std::weak_ptr<int> alive = alive_;
    hosting->onContextMenu = [this, alive](std::vector<kit::MenuItem> items, Point at) {
        if (!alive.expired()) openMenu(std::move(items), at);
    };
    bounds_ = bounds;
    // The frame depends on the card's size, so measuring comes before the layout call.
    Size size = hosting->fittingSize();
    hosting->setSize(size);
    panel_.setContentView(hosting);
    Rect target = layout_(size, pill, edge, bounds);

    if (panel_.isVisible()) {
        panel_.setFrame(target, true);
        return;
    }
    Point d = PanelLayout::slide(panel_.reduceMotion() ? 0 : slide, edge);
    // The panel is placed at its offset and made transparent before it is ordered front, so the
    // card never flashes at its final place.
    panel_.setFrame({target.x + d.x, target.y + d.y, target.width, target.height}, false);
    panel_.setAlpha(0);
    panel_.orderFrontRegardless();
    panel_.windows().runAnimationGroup(showDuration, AnimationTiming::easeOut, [&](PanelAnimator& a) {
        a.frame(panel_.window(), target);
        a.alpha(panel_.window(), 1);
    });
}

void CardPanelController::openMenu(std::vector<kit::MenuItem> items, Point at) {
    if (items.empty()) return;
    if (!menu_) menu_ = std::make_unique<PopUpMenu>(platform_);
    std::vector<PopUpMenu::Item> rows;
    for (const kit::MenuItem& item : items) rows.push_back({item.name, item.title});
    // The actions are the view's of the moment the menu opened.
    menu_->open(std::move(rows), at, bounds_, [items = std::move(items)](std::optional<std::string> picked) {
        if (!picked) return;
        // Rows carry only name and title, so the pick comes back as a name; with duplicate names
        // the first item that has an action wins.
        for (const kit::MenuItem& item : items)
            if (item.name == *picked && item.action) return item.action();
    });
}

void CardPanelController::hide(double seconds) {
    // A menu outliving its card would act on a card no longer shown.
    if (menu_) menu_->close();
    if (!panel_.isVisible() || fading_) return;
    if (seconds > 0 && !panel_.reduceMotion()) {
        fading_ = true;
        int64_t generation = ++fade_;
        // The animation can finish after this controller is destroyed, so the completion tests
        // this before reading fade_.
        std::weak_ptr<int> alive = alive_;
        panel_.windows().runAnimationGroup(
            seconds, AnimationTiming::standard, [&](PanelAnimator& a) { a.alpha(panel_.window(), 0); },
            [this, alive, generation] {
                if (alive.expired() || fade_ != generation) return;
                fading_ = false;
                panel_.orderOut();
                // Alpha is restored once the panel is off screen, ready for later use.
                panel_.setAlpha(1);
            });
        return;
    }
    panel_.orderOut();
}

} // namespace zelto
