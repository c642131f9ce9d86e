// The lock that lets one helper at a time use a data folder: an flock on the
// data folder itself, and one on MeetingHelper/helper.lock in it when that
// is a regular file (earlier helpers lock the file alone where it is one).
// A lock path deleted or replaced while a helper runs leaves the folder
// locked. Where the folder cannot be flocked (some network file
// systems) the file alone stands. The locks belong to the open files, so the
// kernel lets them go however the process ends.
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
        unavailable, // neither the folder nor the lock file can be locked
    };

    explicit DataFolderLock(std::filesystem::path data);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Tries once, without waiting, afresh each time; once held it stays held.
    Outcome tryLock();
    bool held() const { return held_; }
    // Why the lock is unavailable.
    const std::string& problem() const { return problem_; }
    const std::filesystem::path& data() const { return data_; }

private:
    void release();

    std::filesystem::path data_;
    int folderFd_ = -1;
    int fileFd_ = -1;
    bool held_ = false;
    std::string problem_;
};

} // namespace zelto
