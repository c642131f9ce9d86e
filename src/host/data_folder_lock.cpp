#include "host/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/files.h"

namespace zelto {

namespace fs = std::filesystem;

namespace {

// The lock file, made when missing; -1 unless it is a regular file. Never
// through a link, and never blocking on whatever else the path may be.
int openLockFile(const fs::path& file) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | flags, 0600);
    // A read-only folder may still hold the file: reading is enough for flock.
    if (fd < 0 && (errno == EROFS || errno == EACCES)) fd = ::open(file.c_str(), O_RDONLY | flags);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// 0, EWOULDBLOCK, or why flock failed.
int lockOnce(int fd) {
    int r;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

} // namespace

DataFolderLock::DataFolderLock(fs::path data) : data_(std::move(data)) {}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

DataFolderLock::Outcome DataFolderLock::tryLock() {
    if (held_) return Outcome::held;
    if (fd_ >= 0) {
        // The object found at the first try: every helper picks the same one.
        const int error = lockOnce(fd_);
        held_ = error == 0;
        if (held_ || error == EWOULDBLOCK) return held_ ? Outcome::held : Outcome::inUse;
        problem_ = std::strerror(error);
        return Outcome::unavailable;
    }
    const fs::path folder = data_ / "MeetingHelper";
    std::error_code ec;
    createPrivateDirectories(folder, ec);
    // Kept when it is locked, by this object or another; else the next is tried.
    auto take = [this](int fd) {
        const int error = fd >= 0 ? lockOnce(fd) : errno;
        if (error == 0 || error == EWOULDBLOCK) {
            fd_ = fd;
            held_ = error == 0;
        } else if (fd >= 0) {
            ::close(fd);
        }
        return error;
    };
    take(openLockFile(folder / fileName));
    if (fd_ < 0) {
        const int error = take(::open(data_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd_ < 0) problem_ = std::strerror(error);
    }
    if (fd_ < 0) return Outcome::unavailable;
    return held_ ? Outcome::held : Outcome::inUse;
}

} // namespace zelto
