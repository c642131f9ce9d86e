// The paste queue's work in the order the commands came, while focus
// queries are read on a queue of their own (a read may wait seconds for an
// application that has only just shown up). An operation naming a query
// that has not been answered waits for its answer, and whatever came after
// it waits behind it; everything else goes ahead at once. Touched on one
// queue only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "dictation/paster.h"
#include "protocol/dictation_wire.h"

namespace zelto {

class PasteOrder {
public:
    using Operation = std::function<void(DictationPaster::Target)>;
    // How many queries are remembered (the newest).
    static constexpr size_t kRemembered = 8;

    // A focus query was made; its number for `answered`.
    uint64_t asked(std::string requestID);
    // Its answer; runs the operations waiting for it.
    void answered(uint64_t query, std::optional<FocusTarget> target);
    // Runs `operation` with the target `name` resolves to (the newest query
    // with that id; `current` without a name), now or once what it waits for
    // is answered.
    void run(std::optional<std::string> name, Operation operation);
    // Operations waiting.
    size_t waiting() const { return held_.size(); }

private:
    struct Query {
        uint64_t number = 0;
        std::string requestID;
        bool answered = false;
        std::optional<FocusTarget> target;
    };
    struct Held {
        std::optional<std::string> name;
        Operation operation;
    };
    // The target, or nothing while the query it names is unanswered.
    std::optional<DictationPaster::Target> resolve(const std::optional<std::string>& name) const;
    void release();

    std::deque<Query> queries_;
    std::deque<Held> held_;
    uint64_t next_ = 0;
};

} // namespace zelto
