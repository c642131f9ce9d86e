// One answer update from the parent for an Ask question.
#pragma once

#include <optional>
#include <string>

#include "support/raw_enum.h"

namespace zelto {

struct AskReply {
    enum class Status { thinking, streaming, done, failed };
    std::string meetingID;
    std::string requestID;
    std::string question;
    std::string text;
    Status status = Status::thinking;
    std::optional<std::string> error;
    bool operator==(const AskReply&) const = default;
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::AskReply::Status, "thinking", "streaming", "done", "failed");
