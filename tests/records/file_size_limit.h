#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <functional>

namespace zelto::test {

// Runs `body` in a child process whose files may not grow past `bytes`
// (writes beyond fail with EFBIG); returns the child's exit status, or -1
// when it did not exit normally.
inline int withFileSizeLimit(rlim_t bytes, const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace zelto::test
