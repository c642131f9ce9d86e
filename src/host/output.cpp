#include "host/output.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "protocol/helper_event.h"

namespace zelto {

namespace {
std::mutex& emitLock() {
    static std::mutex lock;
    return lock;
}
} // namespace

void emitLine(const std::string& line) {
    std::string data = line;
    data += '\n';
    std::lock_guard lock(emitLock());
    std::fwrite(data.data(), 1, data.size(), stdout);
    std::fflush(stdout);
}

void emit(const HelperEvent& event) { emitLine(event.line()); }

void flushOutput() {
    std::lock_guard lock(emitLock());
    std::fflush(stdout);
}

void exitProcess(int status) {
    // Keep the lock for good: a thread that emits now waits until the process is gone.
    emitLock().lock();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

} // namespace zelto
