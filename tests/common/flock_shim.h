// flock(2) as this test program sees it, with what the C library may do on
// its own put in on demand: a call interrupted by a signal (EINTR), or errno
// left set by a call that succeeded (errno is only meaningful after a
// failure). Link flock_shim.cpp into the test program; off by default.
#pragma once

namespace zelto::test {

struct FlockShim {
    // The next `calls` calls fail with EINTR without trying.
    static void interrupt(int calls);
    // Each call that succeeds leaves errno at `error` (0: as it was).
    static void leaveErrno(int error);
    // Calls since the last reset.
    static int calls();
    // Off, and the count back to 0.
    static void reset();
    // The same call made this many times in a row is taken for a loop that
    // never ends: from then on it fails with ENOLCK, so that the loop does.
    static constexpr int spinning = 1000;
};

} // namespace zelto::test
