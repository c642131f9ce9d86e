// The simulated pasteboard: items, promised text asked for when read, a
// change count, and writes the world can refuse. Section `pasteboard`.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/pasteboard.h"
#include "platform/sim/sim_desktop.h"

namespace zelto {

class SimPasteboard final : public Pasteboard {
public:
    explicit SimPasteboard(std::shared_ptr<SimDesktopState> state);

    int64_t changeCount() const override;
    void clear() override;
    bool writePromisedText(std::function<std::string(PromiseAsker)> provider, bool concealed) override;
    bool writeText(const std::string& text) override;
    std::vector<PasteboardItem> items() override;
    // The board as `asker` reads it (the front application pasting reads it too).
    std::vector<PasteboardItem> readBoard(PromiseAsker asker);

    Json sectionJson() const;
    std::optional<std::string> setSection(const Json& v);

private:
    struct Item {
        PasteboardItem item;
        std::function<std::string(PromiseAsker)> provider; // set while the text is only promised
        bool concealed = false;
    };
    bool write(Item item);

    std::shared_ptr<SimDesktopState> state_;
    // Under the state's lock.
    std::vector<Item> board_;
    int64_t changeCount_ = 0;
    bool refuseWrites_ = false;
};

} // namespace zelto
