// The window of one card kind (a prompt, a question, a hint...): placed
// beside or over the pill, slid and faded in on its first appearance,
// re-laid out in place on later calls, faded out on request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/geometry.h"
#include "protocol/pill_placement.h"
#include "ui/kit/view.h"
#include "ui/panels/floating_panel.h"
#include "ui/panels/pop_up_menu.h"

namespace zelto {

class CardPanelController {
public:
    // (card size, pill frame, pill edge, frame to stay inside) -> window frame.
    using Layout = std::function<Rect(Size, const Rect&, PillPlacement::Edge, const Rect&)>;
    using Content = std::function<kit::View(const kit::Environment&)>;

    static constexpr double slide = 16;
    static constexpr double showDuration = 0.22;

    // `kind` names the panel for the simulator; the layout defaults to
    // beside the pill.
    CardPanelController(Platform& platform, std::string kind, Layout layout = {});

    // The pointer entered or left the card; taken by the next show.
    std::function<void(bool)> onHover;

    void show(Content content, const Rect& besidePill, PillPlacement::Edge edge, const Rect& in);
    // Fades out over `seconds` when positive (and motion is not reduced),
    // else hides at once.
    void hide(double fadingFor = 0);

    FloatingPanel& panel() { return panel_; }
    bool fading() const { return fading_; }

    // The card's context menu, once a secondary click opened one.
    PopUpMenu* menu() { return menu_.get(); }

private:
    void openMenu(std::vector<kit::MenuItem> items, Point at);

    Platform& platform_;
    FloatingPanel panel_;
    std::unique_ptr<PopUpMenu> menu_;
    Rect bounds_;
    Layout layout_;
    int64_t fade_ = 0;
    bool fading_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace zelto
