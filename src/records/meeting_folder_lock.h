// An flock on a meeting's folder, held while a capture writes into it. Any
// other that finds it held (the start-up recovery and scan, a removal, a
// helper on another path to the same meetings) leaves that meeting alone.
// The lock belongs to the open folder: a process that ends lets it go.
#pragma once

#include <filesystem>
#include <optional>

namespace zelto {

class MeetingFolderLock {
public:
    // Tries once, without waiting; never through a link.
    explicit MeetingFolderLock(const std::filesystem::path& directory);
    ~MeetingFolderLock();
    MeetingFolderLock(const MeetingFolderLock&) = delete;
    MeetingFolderLock& operator=(const MeetingFolderLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Where the folder is now, while held (also after it was moved).
    std::optional<std::filesystem::path> location() const;
    // Another holds it: the meeting is being written.
    bool busy() const { return busy_; }

private:
    int fd_ = -1;
    bool busy_ = false;
};

} // namespace zelto
