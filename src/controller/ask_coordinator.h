// Ask beside the live panel: each meeting's question, attachments, answer
// card and width, the Ask views' actions and the parent's answers. Lives on
// the main thread; it learns which meeting's panel shows, and reports a
// change and what goes to the parent, through the callbacks.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/ask_face.h"
#include "protocol/ask_reply.h"
#include "runtime/runtime.h"
#include "ui/model/ask_state.h"

namespace zelto {

class AskCoordinator {
public:
    // Pasted copies live in `pasteFolder`; `makeRequestID` names each question.
    AskCoordinator(std::shared_ptr<AskFace> screen, Runtime& runtime, std::filesystem::path pasteFolder,
                   std::function<std::string()> makeRequestID);
    AskCoordinator(const AskCoordinator&) = delete;
    AskCoordinator& operator=(const AskCoordinator&) = delete;

    // The meeting whose panel is shown, if any; what shows is drawn again.
    std::function<std::optional<std::string>()> shownMeeting;
    std::function<void()> onChange;
    // To the parent: a question (meeting, request, text, attached paths);
    // an answer to add to the notes; the topic to open.
    std::function<void(const std::string&, const std::string&, const std::string&,
                       const std::vector<std::string>&)>
        onAsk;
    std::function<void(const std::string&, const std::string&)> onAddToNotes;
    std::function<void(const std::string&)> onOpen;

    // The Ask views' and inputs' actions.
    void installActions(AskActions& actions);

    // A question, pasted files and the views' actions for a meeting; Escape
    // in an Ask input; the panel losing the keyboard.
    void ask(const std::string& question, const std::string& meetingID);
    void pasteFiles(const std::vector<AskFile>& files, const std::string& meetingID);
    void askAction(const AskAction& action, const std::string& meetingID);
    void escape(AskInput* input);
    void resigned();
    // Closes the Ask area (the panel narrows 0.3 s later), narrows it, or
    // drops an open question field at once.
    void close(const std::string& meetingID);
    void narrow(const std::string& meetingID);
    void dropField(const std::string& meetingID);
    // The parent's answer, and whether an answer went into the notes.
    void setAnswer(const AskReply& reply);
    void setAdded(const std::string& meetingID, const std::string& requestID, bool ok);
    // A new meeting: every Ask and its pasted copies go.
    void clear();

    const std::map<std::string, PanelAsk>& asks() const { return asks_; }
    // A meeting's Ask, when it has one.
    const PanelAsk* find(const std::string& meetingID) const;

private:
    template <class F>
    auto guarded(F fn);
    // Deletes the pasted copies among `files`.
    void discardPasted(const std::vector<AskFile>& files) const;

    std::shared_ptr<AskFace> screen_;
    Runtime& runtime_;
    std::filesystem::path pasteFolder_;
    std::function<std::string()> makeRequestID_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::map<std::string, PanelAsk> asks_;
};

} // namespace zelto
