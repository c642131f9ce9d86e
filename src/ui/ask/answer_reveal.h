// How much of a streamed answer is still fading in. Text that arrives while
// an answer is shown fades in over `fade` seconds from its arrival, chunk by
// chunk; text present when the answer is first shown is opaque at once.
// Positions count user-perceived characters of the shown text, where each
// timestamp is its digits with one EN SPACE on either side.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/ask/ask_markdown.h"

namespace zelto {

struct AnswerReveal {
    static constexpr double fade = 0.32;
    // A prune runs this long after each growth.
    static constexpr double pruneAfter = fade + 0.05;

    struct Arrival {
        int from = 0;
        double at = 0;
        bool operator==(const Arrival&) const = default;
    };

    int count = 0;
    std::vector<Arrival> arrivals;
    bool started = false;

    // The shown text of a timestamp run.
    static std::string shownTime(const std::string& digits);
    // Characters a run shows, counted per styled piece as a line draws them.
    static int length(const AskMarkdown::Run& run);
    static int length(const std::vector<AskMarkdown::Block>& blocks);
    // Each block's first position.
    static std::vector<int> starts(const std::vector<AskMarkdown::Block>& blocks);

    // The answer's text as it is now: the first call takes it as already
    // shown; later ones note a growth at `now`. True when a growth was noted
    // (the caller prunes `pruneAfter` later and redraws every frame meanwhile).
    bool update(std::string_view text, double now);
    void prune(double now);
    bool animating() const { return !arrivals.empty(); }
    double opacity(int position, double now) const;

    bool operator==(const AnswerReveal&) const = default;
};

} // namespace zelto
