/*
 * Moves a meeting's Ask card from waiting to answered or failed, and keeps the files held for the
 * next question. The card lives inside the stage variant, so each method that changes it first
 * checks that the stage holds a card in a fitting state, and otherwise leaves it alone. Adding an
 * answer to the notes takes two steps: markAdding, then confirmAdded with the same request id.
 */
#include "ui/model/ask_state.h"

#include <cctype>
#include <filesystem>

#include <algorithm>

namespace zelto {

bool AskFile::isImage() const {
    std::filesystem::path p(path);
    std::string ext = p.extension().string();
    // A path without an extension gives an empty string and a trailing dot gives just ".", so
    // neither can name a type.
    if (ext.size() < 2) return false;
    ext.erase(0, 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const images[] = {"png", "jpg", "jpeg", "gif", "webp", "tif", "tiff", "heic"};
    for (const char* e : images)
        if (ext == e) return true;
    return false;
}

std::optional<AskCard> PanelAsk::card() const {
    if (auto* c = std::get_if<AskCard>(&stage)) return *c;
    return std::nullopt;
}

bool PanelAsk::receive(const AskReply& reply) {
    auto* c = std::get_if<AskCard>(&stage);
    // A failed card still takes replies; only a done one is closed to them.
    if (!c || c->requestID != reply.requestID || c->status == AskReply::Status::done) return false;
    c->text = reply.text;
    c->status = reply.status;
    c->error = reply.status == AskReply::Status::failed ? reply.error : std::nullopt;
    return true;
}

bool PanelAsk::confirmAdded(const std::string& requestID, bool ok) {
    auto* c = std::get_if<AskCard>(&stage);
    if (!c || c->requestID != requestID || c->notes != AskCard::Notes::adding) return false;
    // A failed add goes back to not_, which lets markAdding run again.
    c->notes = ok ? AskCard::Notes::added : AskCard::Notes::not_;
    return true;
}

bool PanelAsk::markAdding() {
    auto* c = std::get_if<AskCard>(&stage);
    if (!c || c->status != AskReply::Status::done || c->notes != AskCard::Notes::not_) return false;
    c->notes = AskCard::Notes::adding;
    return true;
}

std::optional<AskCard> PanelAsk::retry() {
    auto* c = std::get_if<AskCard>(&stage);
    if (!c || c->status != AskReply::Status::failed) return std::nullopt;
    // The new card starts at thinking with no text or error; only the notes state is carried over.
    AskCard fresh(c->requestID, c->question);
    fresh.notes = c->notes;
    stage = fresh;
    return fresh;
}

std::vector<AskFile> PanelAsk::attach(const std::vector<AskFile>& more) {
    // With 8 files held and 5 more offered, room is 2: two go in, three come back and filesFull is
    // set.
    size_t room = size_t(std::max(0, maxFiles - int(files.size())));
    size_t taken = std::min(room, more.size());
    files.insert(files.end(), more.begin(), more.begin() + long(taken));
    filesFull = room < more.size();
    return {more.begin() + long(taken), more.end()};
}

std::optional<AskFile> PanelAsk::removeFile(const std::string& id) {
    // Cleared even when no file has this id.
    filesFull = false;
    auto it = std::find_if(files.begin(), files.end(), [&](const AskFile& f) { return f.id == id; });
    if (it == files.end()) return std::nullopt;
    AskFile removed = *it;
    files.erase(it);
    return removed;
}

} // namespace zelto
