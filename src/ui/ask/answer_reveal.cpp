/*
 * Remembers when each part of a growing answer arrived and derives a character's opacity from
 * that. update measures the text and notes where new text begins, prune drops finished fades, and
 * opacity looks up a position. The caller passes the time in seconds, on one clock for all three.
 */
#include "ui/ask/answer_reveal.h"

#include <algorithm>

#include "support/text.h"

namespace zelto {

namespace {
const std::string enSpace = "\u2002";
}

std::string AnswerReveal::shownTime(const std::string& digits) { return enSpace + digits + enSpace; }

int AnswerReveal::length(const AskMarkdown::Run& run) {
    if (run.time) return static_cast<int>(graphemeCount(shownTime(run.text.plain())));
    // Per styled piece, as a line draws them: markup may split a character
    // from a mark that extends it, and each half is then drawn on its own.
    int n = 0;
    for (const auto& piece : run.text.pieces) n += static_cast<int>(graphemeCount(piece.text));
    return n;
}

int AnswerReveal::length(const std::vector<AskMarkdown::Block>& blocks) {
    int n = 0;
    for (const auto& b : blocks)
        for (const auto& r : b.runs) n += length(r);
    return n;
}

std::vector<int> AnswerReveal::starts(const std::vector<AskMarkdown::Block>& blocks) {
    std::vector<int> out;
    int at = 0;
    for (const auto& b : blocks) {
        // A block without runs shares its start with the next one.
        out.push_back(at);
        for (const auto& r : b.runs) at += length(r);
    }
    return out;
}

bool AnswerReveal::update(std::string_view text, double now) {
    int n = length(AskMarkdown::blocks(text));
    if (!started) {
        started = true;
        count = n;
        return false;
    }
    bool grew = count < n;
    // Positions count from 0, so growth from 10 to 14 begins at 10. Text that shrinks only lowers
    // the count.
    if (grew) arrivals.push_back({count, now});
    count = n;
    return grew;
}

void AnswerReveal::prune(double now) {
    std::erase_if(arrivals, [&](const Arrival& a) { return a.at < now - fade; });
}

double AnswerReveal::opacity(int position, double now) const {
    // Newest first, as later arrivals begin further on. With arrivals from 10 at 1.0 and from 14
    // at 1.1, position 15 at time 1.26 is half opaque: 0.16 / 0.32.
    for (auto it = arrivals.rbegin(); it != arrivals.rend(); ++it) {
        if (it->from <= position) return std::clamp((now - it->at) / fade, 0.0, 1.0);
    }
    return 1;
}

} // namespace zelto
