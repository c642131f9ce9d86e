/*
 * Builds a menu from plain items, shows it in a floating panel and reports the outcome once
 * through a callback posted to the main queue. A pick, a dismissal, a close by the owner and a
 * second open all end in the same finishing step. The stored callback doubles as the open flag, so
 * whatever clears it also closes the menu to further picks.
 */
#include "ui/panels/pop_up_menu.h"

#include <algorithm>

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

// Destroying an open menu takes the window away without a report: the stored callback is dropped
// uncalled.
PopUpMenu::~PopUpMenu() {
    dismissal_.stop();
    if (panel_.isVisible()) panel_.orderOut();
}

View PopUpMenu::view(const std::vector<Item>& items, std::function<void(const std::string&)> pick) {
    std::vector<View> rows;
    bool checks = false;
    for (auto& item : items) checks = checks || item.checked;
    static const Paint red = themeColor("systemRed", 0xFF3B30, 0xFF453A);
    for (auto& item : items) {
        if (item.kind == Item::Kind::separator) {
            // The placeholder keeps rows and items at the same index, which the second pass below
            // relies on.
            rows.push_back(empty()); // drawn once the menu's width is known
            continue;
        }
        if (item.kind == Item::Kind::header) {
            rows.push_back(text(item.title, Theme::inter(11, Weight::semibold), Theme::faint, 1)
                               .padding(EdgeInsets{4, 12, 2, 12}));
            continue;
        }
        std::vector<View> line;
        // Checked items carry a mark; the others keep its room.
        if (checks) line.push_back(symbol("checkmark", 12, Weight::semibold, item.checked ? Theme::ink : Theme::ink.opacity(0)));
        std::vector<View> words;
        words.push_back(text(item.title, Theme::inter(13), item.destructive ? red : Theme::ink, 1));
        if (item.subtitle) words.push_back(text(*item.subtitle, Theme::inter(11), Theme::faint, 1));
        // A menu names things in full: the title keeps its width beside the spacer.
        line.push_back(vstack(std::move(words), 1, HAlign::leading).fixedSize(true, false));
        line.push_back(spacer(8));
        if (item.badge)
            line.push_back(text(*item.badge, Theme::inter(10.5, Weight::medium), Theme::muted, 1)
                               .padding(EdgeInsets{1, 6, 1, 6})
                               .background(Shape::capsule(), Theme::chip));
        if (item.submenu) line.push_back(symbol("chevron.right", 11, Weight::semibold, Theme::muted));
        // The unlimited maximum width lets the row fill the common width set below, so the whole
        // line takes the click and not just its words.
        View row = hstack(std::move(line), 6)
                       .padding(EdgeInsets{4, 12, 4, 12})
                       .frame(std::nullopt, std::nullopt, std::nullopt, infinity, Alignment::leading());
        rows.push_back(button(row, item.name, [pick, name = item.name] { pick(name); }));
    }
    // Rules and rows span the widest row.
    double width = 0;
    // With a widest row of 180, a rule is drawn 156 wide and its 12 points of padding on each side
    // bring it back to 180. Item rows are set to 180; headers keep their own width.
    for (auto& row : rows) width = std::max(width, idealSize(row).width);
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind == Item::Kind::separator)
            rows[i] = shape(Shape::rectangle(), Theme::line).frame(std::max(0.0, width - 24), 1).padding(EdgeInsets{5, 12, 5, 12});
        else if (items[i].kind == Item::Kind::item)
            rows[i] = rows[i].frame(width, std::nullopt, Alignment::leading());
    }
    return vstack(std::move(rows), 0, HAlign::leading)
        .fixedSize()
        .padding(EdgeInsets::vertical(5))
        .background(Shape::roundedRectangle(8), Theme::elevated)
        .border(Shape::roundedRectangle(8), Theme::line, 0.5);
}

void PopUpMenu::open(std::vector<Item> items, Point at, const Rect& within, Closed closed) {
    // The earlier menu has to finish before closed_ is replaced, or its owner would never hear of
    // it.
    if (isOpen()) finish(std::nullopt);
    // Must not be empty, since isOpen() tests this very function.
    closed_ = std::move(closed);
    std::weak_ptr<int> alive = alive_;
    // Once a pick has finished the menu, isOpen() is false, so a second click on a row reports
    // nothing.
    auto pick = [this, alive](const std::string& name) {
        if (!alive.expired() && isOpen()) finish(name);
    };
    auto hosting = std::make_shared<FirstMouseHostingView>(
        [items, pick](const Environment&) { return view(items, pick); },
        [this] { return panel_.environment(); });
    // Measured before placing, because the frame hangs down from the point by this height: a point
    // at y 500 and a height of 120 give an origin at y 380.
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
    // Taken out and cleared first, so the menu already counts as closed while the rest runs. A
    // moved-from function has no guaranteed value, hence the explicit null. The posted report
    // holds its own copies and does not need the menu to exist any more.
    auto closed = std::move(closed_);
    closed_ = nullptr;
    dismissal_.stop();
    panel_.orderOut();
    // Reported later: an owner never sees its menu close inside its own call.
    if (closed) main_.post([closed, picked] { closed(picked); });
}

} // namespace zelto
