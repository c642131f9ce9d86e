// The one action target of a pop-up menu: each item carries a choice, and
// picking the item hands that choice to `onChoose`. Items are told apart by
// their names; a name the target does not know does nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/live_meeting.h"
#include "ui/model/pill_state.h"
#include "ui/panels/pop_up_menu.h"

namespace zelto {

class MenuTarget {
public:
    struct Microphone {
        // None: the automatic choice.
        std::optional<std::string> uid;
        bool operator==(const Microphone&) const = default;
    };
    struct Settings {
        bool operator==(const Settings&) const = default;
    };
    using Choice = std::variant<Microphone, MeetingAudio, PillMenuItem, Settings>;

    explicit MenuTarget(std::function<void(const Choice&)> onChoose) : onChoose_(std::move(onChoose)) {}

    // An item of the menu that reports `choice`.
    PopUpMenu::Item item(std::string name, std::string title, Choice choice) {
        choices_.emplace_back(name, std::move(choice));
        return {std::move(name), std::move(title)};
    }
    void choose(const std::string& name) const {
        for (auto& [n, choice] : choices_)
            if (n == name) {
                if (onChoose_) onChoose_(choice);
                return;
            }
    }

private:
    std::function<void(const Choice&)> onChoose_;
    std::vector<std::pair<std::string, Choice>> choices_;
};

} // namespace zelto
