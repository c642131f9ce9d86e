#pragma once

#include <filesystem>
#include <string>

#include "support/text.h"

namespace zelto::test {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() : path_(std::filesystem::temp_directory_path() / ("zelto-" + makeUuid())) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace zelto::test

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
