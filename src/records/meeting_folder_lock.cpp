/*
 * Takes a non-blocking exclusive flock on a folder and keeps the descriptor open as long as the
 * object lives, since closing it releases the lock.
 */
#include "records/meeting_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "support/files.h"

namespace zelto {

MeetingFolderLock::MeetingFolderLock(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    int r;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0) {
        fd_ = fd;
        return;
    }
    // Busy means held elsewhere; a folder that fails to open is neither held nor busy.
    busy_ = errno == EWOULDBLOCK;
    ::close(fd);
}

std::optional<std::filesystem::path> MeetingFolderLock::location() const {
    if (fd_ < 0) return std::nullopt;
    return currentPath(fd_);
}

MeetingFolderLock::~MeetingFolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

} // namespace zelto
