// A pop-up menu of plain items: a floating panel of kind "menu" opened at a
// point, whose items are named controls. Opening never waits for the choice
// (there is no nested event loop): the menu reports once, later on the main
// queue, the item picked, or none when it was dismissed by a click elsewhere
// or closed by its owner.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "runtime/runtime.h"
#include "ui/kit/view.h"
#include "ui/panels/floating_panel.h"
#include "ui/panels/panel_dismissal.h"

namespace zelto {

class PopUpMenu {
public:
    struct Item {
        enum class Kind { item, header, separator };
        std::string name;  // the control name and what is reported
        std::string title;
        Kind kind = Kind::item;
        bool checked = false;
        // A short warning beside the title.
        std::optional<std::string> badge;
        // A second line under the title.
        std::optional<std::string> subtitle;
        // Drawn in red (an item that throws something away).
        bool destructive = false;
        // Opens a submenu.
        bool submenu = false;
        bool operator==(const Item&) const = default;

        static Item header(std::string title) { return {{}, std::move(title), Kind::header}; }
        static Item separator() { return {{}, {}, Kind::separator}; }
    };
    using Closed = std::function<void(std::optional<std::string>)>;

    explicit PopUpMenu(Platform& platform);
    ~PopUpMenu();
    PopUpMenu(const PopUpMenu&) = delete;
    PopUpMenu& operator=(const PopUpMenu&) = delete;

    // Opens with its top left corner at `at` (screen coordinates), moved into
    // `within`. A menu still open is closed first (reporting none).
    void open(std::vector<Item> items, Point at, const Rect& within, Closed closed);
    // Closes without a choice.
    void close();
    bool isOpen() const { return closed_ != nullptr; }

    static kit::View view(const std::vector<Item>& items, std::function<void(const std::string&)> pick);

    FloatingPanel& panel() { return panel_; }

private:
    void finish(std::optional<std::string> picked);

    Executor& main_;
    FloatingPanel panel_;
    PanelDismissal dismissal_;
    Closed closed_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace zelto
