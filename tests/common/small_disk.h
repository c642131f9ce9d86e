// A small file system of the test's own (a tmpfs mounted in its folder), that
// the test can fill up and make read-only while a helper records on it.
// Mounting needs root (as the tests run in CI); where it is not permitted
// the test says so and skips.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace zelto::test {

class SmallDisk {
public:
    // Mounted at `at` when given (made if missing), else in a folder of its own.
    explicit SmallDisk(const std::string& size = "4m", const std::filesystem::path& at = {})
        : root_(at.empty() ? folder_ / "disk" : at) {
        std::filesystem::create_directories(root_);
        const std::string options = "size=" + size + ",mode=0700";
        if (::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        for (auto it = binds_.rbegin(); it != binds_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Why there is no disk: empty when it is mounted.
    const std::string& unavailable() const { return why_; }
    const std::filesystem::path& root() const { return root_; }

    // Takes every byte left (as `dd` would), in a file of its own.
    void fill() {
        const int fd = ::open((root_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const std::vector<char> block(64 * 1024, 'x');
        for (size_t size = block.size(); size > 0;) {
            if (::write(fd, block.data(), size) < 0) size /= 2; // the last bytes too
        }
        ::close(fd);
    }
    // Gives the filled space back.
    void release() { ::unlink((root_ / "filler").c_str()); }

    // Makes `folder` (on this disk) read-only or writable again for whatever
    // opens it from now on: a view of itself mounted over it, so that what
    // was opened before stays as it was.
    bool setReadOnly(const std::filesystem::path& folder, bool readOnly) {
        if (std::find(binds_.begin(), binds_.end(), folder) == binds_.end()) {
            if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
            binds_.push_back(folder);
        }
        const unsigned long flags = MS_REMOUNT | MS_BIND | (readOnly ? MS_RDONLY : 0);
        return ::mount(nullptr, folder.c_str(), nullptr, flags, nullptr) == 0;
    }

private:
    TempDir folder_;
    const std::filesystem::path root_;
    bool mounted_ = false;
    std::string why_;
    std::vector<std::filesystem::path> binds_;
};

} // namespace zelto::test
