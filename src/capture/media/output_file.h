// An output file for an FFmpeg muxer over our own descriptor, so that a file
// is created only when none exists, can be flushed to the kernel at chosen
// points and synced to storage before it is closed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>

struct AVIOContext;

namespace zelto::media {

class OutputFile {
public:
    // Creates `path`; fails (std::system_error) when it exists or cannot be made.
    explicit OutputFile(const std::filesystem::path& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    AVIOContext* io() { return io_; }
    // Hands what the muxer wrote so far to the kernel: a killed process keeps it.
    void flush();
    // Flushes and syncs the contents to storage; throws on failure.
    void sync();
    // Closes the descriptor; throws when a write failed.
    void close();
    const std::filesystem::path& path() const { return path_; }
    // Whether `path` names the very file this one created (not a link to it,
    // nor anything put in its place since).
    bool isAt(const std::filesystem::path& path) const;

private:
    static int writePacket(void* opaque, uint8_t* buf, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    std::filesystem::path path_;
    int fd_ = -1;
    int writeError_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    AVIOContext* io_ = nullptr;
};

} // namespace zelto::media
