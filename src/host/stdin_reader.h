// Reads standard input on its own thread: one line, one command.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace zelto {

struct HelperCommand;

class StdinReader {
public:
    using OnCommand = std::function<void(HelperCommand)>;
    using OnEnd = std::function<void()>;

    // Reads from `fd` until the end of input; each parsed line goes to
    // `onCommand` (lines that do not parse are dropped), then `onEnd` runs.
    StdinReader(int fd, OnCommand onCommand, OnEnd onEnd);
    void run();
    // True when the reader waits for input and none is pending.
    bool quiet() const;

private:
    int fd_;
    OnCommand onCommand_;
    OnEnd onEnd_;
    std::atomic<bool> busy_{true};
};

} // namespace zelto
