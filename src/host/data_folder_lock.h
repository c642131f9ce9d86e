// The lock that lets one helper at a time use a data folder: an flock on the
// regular file MeetingHelper/helper.lock in it, or, where that cannot be had
// (a read-only folder, a lock path that is a link, a folder or anything else
// but a regular file), on the data folder itself. Every helper on one folder
// picks the same of the two. The lock belongs to the open file, so the
// kernel lets it go however the process ends.
#pragma once

#include <filesystem>
#include <string>

namespace zelto {

class DataFolderLock {
public:
    static constexpr const char* fileName = "helper.lock";

    enum class Outcome {
        held,        // this object holds the lock
        inUse,       // another holds it
        unavailable, // neither the lock file nor the folder can be locked
    };

    explicit DataFolderLock(std::filesystem::path data);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Tries once, without waiting; once held it stays held.
    Outcome tryLock();
    bool held() const { return held_; }
    // Why the lock is unavailable.
    const std::string& problem() const { return problem_; }
    const std::filesystem::path& data() const { return data_; }

private:
    std::filesystem::path data_;
    int fd_ = -1;
    bool held_ = false;
    std::string problem_;
};

} // namespace zelto
