/*
 * Holds the board's items, where a text may be a promise: a provider function asked for the text
 * on the first read. Writes append an item and reads settle the promises, while the section shows
 * or replaces the board. The change count rises with each clear, successful write and applied
 * section, but not when a promise is settled. readBoard() relies on this to notice a change while
 * providers run.
 */
#include "platform/sim/sim_pasteboard.h"

#include "platform/sim/sim_world.h"

namespace zelto {

SimPasteboard::SimPasteboard(std::shared_ptr<SimDesktopState> state) : state_(std::move(state)) {}

int64_t SimPasteboard::changeCount() const {
    std::lock_guard lock(state_->mu);
    return changeCount_;
}

// Counts as a change even when the board is empty, and works while writes are refused.
void SimPasteboard::clear() {
    std::lock_guard lock(state_->mu);
    board_.clear();
    ++changeCount_;
}

bool SimPasteboard::writePromisedText(std::function<std::string(PromiseAsker)> provider, bool concealed) {
    return write({{PasteboardItem::Kind::text, {}}, std::move(provider), concealed});
}

bool SimPasteboard::writeText(const std::string& text) {
    return write({{PasteboardItem::Kind::text, text}, nullptr, false});
}

bool SimPasteboard::write(Item item) {
    // Read before the item is moved into the board, since the trace below needs both.
    const bool promised = item.provider != nullptr;
    const bool concealed = item.concealed;
    {
        std::lock_guard lock(state_->mu);
        if (refuseWrites_) return false;
        // Appends without clearing, so a caller who wants to replace the content calls clear()
        // first. A clear and a write raise the count by two.
        board_.push_back(std::move(item));
        ++changeCount_;
    }
    state_->world.trace("pasteboardWrite", {{"promised", promised}, {"concealed", concealed}});
    return true;
}

std::vector<PasteboardItem> SimPasteboard::items() { return readBoard(PromiseAsker::unknown); }

std::vector<PasteboardItem> SimPasteboard::readBoard(PromiseAsker asker) {
    // A promised text is asked for outside the lock: the provider is the
    // helper's own code.
    std::vector<std::pair<size_t, std::function<std::string(PromiseAsker)>>> promised;
    int64_t count;
    {
        std::lock_guard lock(state_->mu);
        count = changeCount_;
        for (size_t i = 0; i < board_.size(); ++i)
            if (board_[i].provider) promised.emplace_back(i, board_[i].provider);
    }
    std::vector<std::pair<size_t, std::string>> delivered;
    for (auto& [i, provider] : promised) delivered.emplace_back(i, provider(asker));
    std::lock_guard lock(state_->mu);
    // The saved positions are valid only if the board has not changed. If the count was 4 and a
    // provider wrote to the board, it is now 5: the delivered texts are dropped and the new board
    // is returned.
    if (count == changeCount_)
        for (auto& [i, text] : delivered) {
            board_[i].item.text = std::move(text);
            // Without its provider the item is an ordinary text, so later readers get the stored
            // text and nobody is asked again.
            board_[i].provider = nullptr;
        }
    std::vector<PasteboardItem> out;
    for (auto& b : board_) out.push_back(b.item);
    return out;
}

Json SimPasteboard::sectionJson() const {
    std::lock_guard lock(state_->mu);
    Json items = Json::array();
    for (auto& b : board_) {
        Json item = {{"kind", rawValue(b.item.kind)}};
        if (b.item.kind == PasteboardItem::Kind::text) {
            // Shows a promise as such instead of asking for it, so looking at the section does not
            // settle it.
            if (b.provider)
                item["promised"] = true;
            else
                item["text"] = b.item.text;
        } else {
            // Items of the other kinds keep their path in the `text` member.
            item["path"] = b.item.text;
        }
        if (b.concealed) item["concealed"] = true;
        items.push_back(item);
    }
    return {{"items", items}, {"changeCount", changeCount_}, {"refuseWrites", refuseWrites_}};
}

std::optional<std::string> SimPasteboard::setSection(const Json& v) {
    if (!v.is_object()) return "must be an object";
    std::vector<Item> items;
    if (auto list = v.find("items"); list != v.end()) {
        if (!list->is_array()) return "items must be a list";
        for (auto& i : *list) {
            auto kind = jsonString(i, "kind");
            auto k = kind ? fromRaw<PasteboardItem::Kind>(*kind) : std::nullopt;
            if (!k) return "an item needs a kind: text, file, png or tiff";
            auto content = jsonString(i, *k == PasteboardItem::Kind::text ? "text" : "path");
            if (!content) return *k == PasteboardItem::Kind::text ? "a text item needs text" : "a file item needs a path";
            items.push_back({{*k, *content}, nullptr, jsonBool(i, "concealed").value_or(false)});
        }
    }
    // Reached only when every item has parsed, so an error leaves the board untouched. Without
    // `items` the board becomes empty. A given changeCount is not read; the count just goes up by
    // one.
    std::lock_guard lock(state_->mu);
    board_ = std::move(items);
    ++changeCount_;
    refuseWrites_ = jsonBool(v, "refuseWrites").value_or(false);
    return std::nullopt;
}

} // namespace zelto
