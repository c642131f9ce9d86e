/*
 * Gives each queued operation its target: the place read by the newest remembered query with its
 * id, or the present focus when it names no query. Operations that cannot be resolved yet sit in
 * one queue, which is drained from the front whenever a query is asked or answered.
 */
#include "dictation/paste_order.h"

#include <algorithm>

namespace zelto {

uint64_t PasteOrder::asked(std::string requestID) {
    if (queries_.size() >= kRemembered) queries_.pop_front();
    queries_.push_back({++next_, std::move(requestID), false, std::nullopt});
    // A query forgotten unanswered no longer holds what named it.
    release();
    return next_;
}

void PasteOrder::answered(uint64_t query, std::optional<FocusTarget> target) {
    auto it = std::find_if(queries_.begin(), queries_.end(), [query](const Query& q) { return q.number == query; });
    if (it != queries_.end()) {
        it->answered = true;
        it->target = std::move(target);
    }
    release();
}

void PasteOrder::run(std::optional<std::string> name, Operation operation) {
    if (held_.empty())
        if (auto target = resolve(name)) return operation(std::move(*target));
    held_.push_back({std::move(name), std::move(operation)});
}

std::optional<DictationPaster::Target> PasteOrder::resolve(const std::optional<std::string>& name) const {
    if (!name) return DictationPaster::Target::current();
    for (auto it = queries_.rbegin(); it != queries_.rend(); ++it)
        if (it->requestID == *name) {
            if (!it->answered) return std::nullopt;
            return DictationPaster::Target::sameAs(it->target);
        }
    // An id no longer remembered still demands an earlier place, but an unknown one, so the paster
    // refuses the operation instead of using the present focus.
    return DictationPaster::Target::sameAs(std::nullopt);
}

void PasteOrder::release() {
    while (!held_.empty()) {
        auto target = resolve(held_.front().name);
        if (!target) return;
        // Taken off the queue before it runs, so an operation that calls back in here does not
        // meet itself.
        Held next = std::move(held_.front());
        held_.pop_front();
        next.operation(std::move(*target));
    }
}

} // namespace zelto
