// One meeting's Ask state: the question field or the answer card, and the
// files waiting to go with the next question. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/model/ask_file.h"
#include "protocol/ask_reply.h"

namespace zelto {

struct AskCard {
    enum class Notes { not_, adding, added };

    std::string requestID;
    std::string question;
    std::string text;
    AskReply::Status status = AskReply::Status::thinking;
    std::optional<std::string> error;
    Notes notes = Notes::not_;

    AskCard() = default;
    AskCard(std::string requestID, std::string question)
        : requestID(std::move(requestID)), question(std::move(question)) {}

    bool operator==(const AskCard&) const = default;
};

struct PanelAsk {
    static constexpr int maxFiles = 10;

    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Field {
        bool operator==(const Field&) const = default;
    };
    // What the Ask area shows: an answer card, nothing, or the question field.
    using Stage = std::variant<AskCard, Idle, Field>;

    Stage stage = Idle{};
    bool wide = false;
    std::vector<AskFile> files;
    // The last attach could not take every file.
    bool filesFull = false;

    bool isIdle() const { return std::holds_alternative<Idle>(stage); }
    bool isField() const { return std::holds_alternative<Field>(stage); }
    std::optional<AskCard> card() const;

    // Each gives whether anything changed.
    bool receive(const AskReply& reply);
    bool confirmAdded(const std::string& requestID, bool ok);
    bool markAdding();
    // A failed card starts again with the same request id.
    std::optional<AskCard> retry();
    // Keeps what fits under maxFiles; gives back the rest in order.
    std::vector<AskFile> attach(const std::vector<AskFile>& more);
    std::optional<AskFile> removeFile(const std::string& id);

    bool operator==(const PanelAsk&) const = default;
};

// What the user did in an Ask view.
struct AskAction {
    enum class Kind { send, removeFile, open, close, openTopic, addToNotes, retry };
    Kind kind = Kind::open;
    // The typed text for `send`, the file id for `removeFile`.
    std::string value;

    static AskAction send(std::string text) { return {Kind::send, std::move(text)}; }
    static AskAction removeFile(std::string fileID) { return {Kind::removeFile, std::move(fileID)}; }
    static AskAction of(Kind kind) { return {kind, {}}; }

    bool operator==(const AskAction&) const = default;
};

} // namespace zelto
