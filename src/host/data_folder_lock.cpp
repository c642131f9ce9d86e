#include "host/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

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

// 0, EWOULDBLOCK, or why flock failed (or `fd` could not be opened).
int lockOnce(int fd) {
    if (fd < 0) return errno;
    int r;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

} // namespace

DataFolderLock::DataFolderLock(fs::path data) : data_(std::move(data)) {}

DataFolderLock::~DataFolderLock() { release(); }

void DataFolderLock::release() {
    for (int* fd : {&folderFd_, &fileFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

DataFolderLock::Outcome DataFolderLock::tryLock() {
    if (held_) return Outcome::held;
    std::error_code ec;
    createPrivateDirectories(data_ / "MeetingHelper", ec);
    folderFd_ = ::open(data_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int folder = lockOnce(folderFd_);
    fileFd_ = openLockFile(data_ / "MeetingHelper" / fileName);
    const int file = fileFd_ >= 0 ? lockOnce(fileFd_) : -1;
    held_ = folder != EWOULDBLOCK && file != EWOULDBLOCK && (folder == 0 || file == 0);
    if (held_) {
        // Whichever of the two could not be locked stays unlocked.
        if (file != 0 && fileFd_ >= 0) ::close(std::exchange(fileFd_, -1));
        if (folder != 0 && folderFd_ >= 0) ::close(std::exchange(folderFd_, -1));
        return Outcome::held;
    }
    release();
    if (folder == EWOULDBLOCK || file == EWOULDBLOCK) return Outcome::inUse;
    problem_ = std::strerror(folder);
    return Outcome::unavailable;
}

} // namespace zelto
