// Reads standard input on its own thread: one line, one command.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/helper_command.h"

namespace zelto {

class StdinReader {
public:
    using OnCommand = std::function<void(HelperCommand)>;
    using OnEnd = std::function<void()>;

    // Longer lines are skipped as they arrive, and logged.
    static constexpr size_t kMaxLine = 64 << 20;

    // Reads from `fd` until the end of input; each parsed line goes to
    // `onCommand` (lines that do not parse are dropped), then `onEnd` runs.
    StdinReader(int fd, OnCommand onCommand, OnEnd onEnd, size_t maxLine = kMaxLine);
    void run();
    // True when the reader waits for input and none is pending.
    bool quiet() const;

private:
    void take(std::string_view bytes);
    void keep(std::string_view bytes);
    // The bytes of a line up to its line feed (or the end of input).
    void lineEnds(std::string_view tail);
    // `padded`: the parser may read past the line (HelperCommandParser::padding).
    void handle(std::string_view line, bool padded);
    // A line of several pending pieces, each freed once parsed.
    void handlePieces();
    void dropPending();

    int fd_;
    OnCommand onCommand_;
    OnEnd onEnd_;
    size_t maxLine_;
    // The start of an unfinished line in pieces, so that a long line never
    // sits in a buffer that doubles as it grows.
    std::vector<std::string> pending_;
    size_t pendingSize_ = 0;
    bool skipping_ = false; // inside a line over the limit
    std::atomic<bool> busy_{true};
    HelperCommandParser parser_;
};

} // namespace zelto
