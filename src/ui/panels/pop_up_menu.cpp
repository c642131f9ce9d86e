#include "ui/panels/pop_up_menu.h"

#include "platform/platform.h"
#include "runtime/runtime.h"
#include "ui/model/panel_layout.h"
#include "ui/panels/hosting_view.h"
#include "ui/theme.h"
#include "ui/views/styles.h"

namespace zelto {

using namespace kit;

PopUpMenu::PopUpMenu(Platform& platform)
    : main_(platform.runtime->main()), panel_(platform, "menu"), dismissal_(*platform.windows) {}

PopUpMenu::~PopUpMenu() {
    dismissal_.stop();
    if (panel_.isVisible()) panel_.orderOut();
}

View PopUpMenu::view(const std::vector<Item>& items, std::function<void(const std::string&)> pick) {
    std::vector<View> rows;
    for (auto& item : items) {
        View row = text(item.title, Theme::inter(13), Theme::ink, 1)
                       .padding(EdgeInsets{4, 12, 4, 12})
                       .frame(std::nullopt, std::nullopt, std::nullopt, infinity, Alignment::leading());
        rows.push_back(button(row, item.name, [pick, name = item.name] { pick(name); }));
    }
    return vstack(std::move(rows), 0, HAlign::leading)
        .fixedSize()
        .padding(EdgeInsets::vertical(5))
        .background(Shape::roundedRectangle(8), Theme::elevated)
        .border(Shape::roundedRectangle(8), Theme::line, 0.5);
}

void PopUpMenu::open(std::vector<Item> items, Point at, const Rect& within, Closed closed) {
    if (isOpen()) finish(std::nullopt);
    closed_ = std::move(closed);
    std::weak_ptr<int> alive = alive_;
    auto pick = [this, alive](const std::string& name) {
        if (!alive.expired() && isOpen()) finish(name);
    };
    auto hosting = std::make_shared<FirstMouseHostingView>(
        [items, pick](const Environment&) { return view(items, pick); },
        [this] { return panel_.environment(); });
    Size size = hosting->fittingSize();
    hosting->setSize(size);
    panel_.setContentView(hosting);
    // The top left corner at the point, the menu below it.
    Rect frame = PanelLayout::clamp({at.x, at.y - size.height, size.width, size.height}, within);
    panel_.setFrame(frame, true);
    panel_.setAlpha(1);
    panel_.orderFrontRegardless();
    dismissal_.start([this, alive] {
        if (!alive.expired() && isOpen()) finish(std::nullopt);
    });
}

void PopUpMenu::close() {
    if (isOpen()) finish(std::nullopt);
}

void PopUpMenu::finish(std::optional<std::string> picked) {
    auto closed = std::move(closed_);
    closed_ = nullptr;
    dismissal_.stop();
    panel_.orderOut();
    // Reported later: an owner never sees its menu close inside its own call.
    if (closed) main_.post([closed, picked] { closed(picked); });
}

} // namespace zelto
