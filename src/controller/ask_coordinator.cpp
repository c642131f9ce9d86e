/*
 * Holds the state of Ask for each meeting in asks_ and moves it between idle, an open field and a
 * card with a question. Actions from the panel apply to the meeting shown at that moment, while
 * replies carry their own meeting identifier and may reach one that is not shown. An entry owns
 * its pasted files until they are sent with a question; on the other ways out their copies are
 * discarded. State is changed first and onChange called after, so the screen reads the new state.
 */
#include "controller/ask_coordinator.h"

#include <algorithm>

#include "controller/weakly.h"
#include "support/text.h"
#include "ui/ask/ask_input.h"
#include "ui/ask/pasted_files.h"

namespace zelto {

namespace {
// The panel keeps its wide Ask layout this long after Ask closes.
constexpr double kNarrowAfter = 0.3;

void clearInput(AskInput* input) {
    if (input) input->clear();
}
} // namespace

AskCoordinator::AskCoordinator(std::shared_ptr<AskFace> screen, Runtime& runtime,
                               std::filesystem::path pasteFolder, std::function<std::string()> makeRequestID)
    : screen_(std::move(screen)), runtime_(runtime), pasteFolder_(std::move(pasteFolder)),
      makeRequestID_(std::move(makeRequestID)) {}

template <class F>
auto AskCoordinator::guarded(F fn) {
    return weakly(alive_, std::move(fn));
}

void AskCoordinator::installActions(AskActions& a) {
    a.askAction = guarded([this](const AskAction& action) {
        if (auto id = shownMeeting()) askAction(action, *id);
    });
    a.askSubmit = guarded([this](const std::string& text) {
        if (auto id = shownMeeting()) ask(text, *id);
    });
    // Not wrapped in guarded, because it has work to do even when the coordinator is gone: the
    // pasted copies still have to be discarded. That is why it carries its own copy of the folder
    // and touches this only after the lock succeeds.
    a.askPaste = [this, alive = std::weak_ptr<bool>(alive_), folder = pasteFolder_](
                     const std::vector<AskFile>& files) {
        auto id = alive.lock() ? shownMeeting() : std::nullopt;
        // Nobody to attach them to: the copies go at once.
        if (!id) return PastedFiles::discard(files, folder);
        pasteFiles(files, *id);
    };
    a.askEscape = guarded([this](AskInput* input) { escape(input); });
    a.panelResignedKey = guarded([this] { resigned(); });
}

const PanelAsk* AskCoordinator::find(const std::string& meetingID) const {
    auto it = asks_.find(meetingID);
    return it == asks_.end() ? nullptr : &it->second;
}

void AskCoordinator::discardPasted(const std::vector<AskFile>& files) const {
    PastedFiles::discard(files, pasteFolder_);
}

void AskCoordinator::clear() {
    // The files go first, since the entries hold the only list of them here.
    for (auto& [id, entry] : asks_) discardPasted(entry.files);
    asks_.clear();
}

void AskCoordinator::ask(const std::string& question, const std::string& meetingID) {
    std::string text = trimWhitespace(question);
    auto it = asks_.find(meetingID);
    // Blank text is enough when files are attached; with neither, nothing happens and no request
    // identifier is used up.
    if (text.empty() && (it == asks_.end() || it->second.files.empty())) return;
    std::string requestID = makeRequestID_();
    std::vector<AskFile> files;
    if (it != asks_.end()) {
        // Taken out of the entry, so closing Ask later does not discard copies that the request
        // still refers to.
        files = std::exchange(it->second.files, {});
        it->second.filesFull = false;
    }
    std::string shown = text;
    // A question made of files alone shows their names, such as "a.pdf, b.png". onAsk below still
    // gets the empty text.
    if (shown.empty()) {
        for (size_t i = 0; i < files.size(); ++i) shown += (i ? ", " : "") + files[i].name;
    }
    // Creates the entry when the meeting has none. The card is in place before onAsk runs, so a
    // reply that comes during that call finds it.
    PanelAsk& entry = asks_[meetingID];
    entry.stage = AskCard(requestID, shown);
    entry.wide = true;
    // Code changes no field's flags, so they are set with the text.
    clearInput(screen_->askField());
    clearInput(screen_->followUp());
    screen_->giveBackKeys();
    std::vector<std::string> paths;
    for (const AskFile& f : files) paths.push_back(f.path);
    if (onAsk) onAsk(meetingID, requestID, text, paths);
    onChange();
}

void AskCoordinator::pasteFiles(const std::vector<AskFile>& files, const std::string& meetingID) {
    auto it = asks_.find(meetingID);
    // Only an Ask that is open can take files; otherwise their copies would be left with no owner.
    if (it == asks_.end() || it->second.isIdle()) {
        discardPasted(files);
        return;
    }
    // attach hands back the files it did not take, and those copies are discarded at once.
    discardPasted(it->second.attach(files));
    onChange();
}

void AskCoordinator::askAction(const AskAction& action, const std::string& meetingID) {
    // May be the end iterator: the cases that need an existing entry check for it, while open
    // creates one.
    auto it = asks_.find(meetingID);
    switch (action.kind) {
    case AskAction::Kind::send: ask(action.value, meetingID); break;
    case AskAction::Kind::removeFile:
        if (it != asks_.end()) {
            if (auto removed = it->second.removeFile(action.value)) discardPasted({*removed});
        }
        onChange();
        break;
    case AskAction::Kind::open: {
        PanelAsk& entry = asks_[meetingID];
        // Only an idle entry turns into a field, so opening does not throw away a card that is
        // already there.
        if (entry.isIdle()) entry.stage = PanelAsk::Field{};
        entry.wide = true;
        onChange();
        // Looked up after onChange, when the screen has been told of the new stage, and it may
        // still be null.
        if (AskInput* field = screen_->askField()) field->takeKeyboard();
        break;
    }
    case AskAction::Kind::close: close(meetingID); break;
    case AskAction::Kind::openTopic:
        if (onOpen) onOpen(meetingID);
        break;
    case AskAction::Kind::addToNotes:
        // When markAdding refuses, nothing is sent to the notes and the screen is not told of a
        // change.
        if (it == asks_.end() || !it->second.markAdding()) break;
        if (auto card = it->second.card(); card && onAddToNotes) onAddToNotes(meetingID, card->requestID);
        onChange();
        break;
    case AskAction::Kind::retry: {
        if (it == asks_.end()) break;
        auto card = it->second.retry();
        if (!card) break;
        if (onAsk) onAsk(meetingID, card->requestID, card->question, {});
        onChange();
        break;
    }
    }
}

void AskCoordinator::escape(AskInput* input) {
    auto id = shownMeeting();
    // Escape closes Ask only from the ask field itself while the entry is in its field stage. From
    // another input, such as the follow-up, it just gives the keys back and the card stays.
    if (id && input && input == screen_->askField()) {
        auto it = asks_.find(*id);
        if (it != asks_.end() && it->second.isField()) return close(*id);
    }
    screen_->giveBackKeys();
}

void AskCoordinator::resigned() {
    auto id = shownMeeting();
    if (!id) return;
    auto it = asks_.find(*id);
    // Losing the keyboard closes only an untouched field. An attached file here, or typed text
    // below, keeps it open so the user's work is not lost.
    if (it == asks_.end() || !it->second.isField() || !it->second.files.empty()) return;
    AskInput* field = screen_->askField();
    if (field && !field->text().empty()) return;
    close(*id);
}

void AskCoordinator::close(const std::string& meetingID) {
    auto it = asks_.find(meetingID);
    if (it == asks_.end() || it->second.isIdle()) return;
    discardPasted(it->second.files);
    // wide is left set, so the layout outlasts the close until narrow runs.
    it->second.stage = PanelAsk::Idle{};
    it->second.files.clear();
    it->second.filesFull = false;
    clearInput(screen_->askField());
    screen_->giveBackKeys();
    onChange();
    runtime_.main().postAfter(kNarrowAfter, guarded([this, meetingID] { narrow(meetingID); }));
}

void AskCoordinator::narrow(const std::string& meetingID) {
    auto it = asks_.find(meetingID);
    if (it == asks_.end() || !it->second.wide) return;
    // Ask may have been opened again during the delay: closed at 0 and reopened at 0.1, it is no
    // longer idle at 0.3 and keeps its wide layout.
    if (it->second.isIdle()) it->second.wide = false;
    onChange();
}

void AskCoordinator::dropField(const std::string& meetingID) {
    auto it = asks_.find(meetingID);
    // Only a field is dropped; a card with its question survives. Unlike close, this narrows at
    // once and does not call onChange, so the caller has to refresh the screen.
    if (it != asks_.end() && it->second.isField()) {
        discardPasted(it->second.files);
        it->second.stage = PanelAsk::Idle{};
        it->second.files.clear();
        it->second.filesFull = false;
        it->second.wide = false;
    }
    clearInput(screen_->askField());
    screen_->giveBackKeys();
}

void AskCoordinator::setAnswer(const AskReply& reply) {
    auto it = asks_.find(reply.meetingID);
    // A reply for an unknown meeting, or one the entry does not accept, is ignored without a
    // refresh.
    if (it != asks_.end() && it->second.receive(reply)) onChange();
}

void AskCoordinator::setAdded(const std::string& meetingID, const std::string& requestID, bool ok) {
    auto it = asks_.find(meetingID);
    // The request identifier goes along so that the entry can tell which card the confirmation is
    // for.
    if (it != asks_.end() && it->second.confirmAdded(requestID, ok)) onChange();
}

} // namespace zelto
