/*
 * Answers flock calls in place of the C library: each one is counted, then checked for an endless
 * repeat, then for a requested interrupt, and passed to the real flock, found with dlsym, when
 * neither applies. The settings are atomics shared by all threads; the repeat counter has its own
 * lock.
 */
#include "common/flock_shim.h"

#include <dlfcn.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

std::atomic<int> interrupts{0};
std::atomic<int> leftErrno{0};
std::atomic<int> count{0};

// The same call made over and over.
std::mutex runLock;
int runFd = -1, runOperation = 0, run = 0;

bool spins(int fd, int operation) {
    std::lock_guard<std::mutex> hold(runLock);
    if (fd != runFd || operation != runOperation) {
        runFd = fd;
        runOperation = operation;
        run = 0;
    }
    // Calls 1 to 1000 in a row pass and the 1001st is refused; another fd or operation counts from
    // 1 again.
    return ++run > zelto::test::FlockShim::spinning;
}

} // namespace

namespace zelto::test {

void FlockShim::interrupt(int calls) { interrupts = calls; }
void FlockShim::leaveErrno(int error) { leftErrno = error; }
int FlockShim::calls() { return count; }
void FlockShim::reset() {
    interrupts = 0;
    leftErrno = 0;
    count = 0;
}

} // namespace zelto::test

// Stands in for the C library's flock in this program.
extern "C" int flock(int fd, int operation) {
    using Real = int (*)(int, int);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "flock"));
    ++count;
    if (spins(fd, operation)) {
        errno = ENOLCK;
        return -1;
    }
    if (interrupts > 0) {
        --interrupts;
        errno = EINTR;
        return -1;
    }
    const int r = real(fd, operation);
    if (r == 0 && leftErrno != 0) errno = leftErrno;
    return r;
}
