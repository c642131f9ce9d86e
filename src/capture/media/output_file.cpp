/*
 * Gives an FFmpeg muxer a buffered output context over a descriptor this class owns. The muxer
 * fills the buffer, and FFmpeg calls writePacket and seek to move it to the file. A failed write
 * is remembered in writeError_, because flush reports nothing itself; sync and close throw it
 * later.
 */
#include "capture/media/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "support/file_faults.h"

namespace zelto::media {

namespace {
constexpr int kBufferSize = 64 * 1024;
[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}
} // namespace

OutputFile::OutputFile(const std::filesystem::path& path) : path_(path) {
    // Recordings of calls are the owner's alone.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) throwErrno(errno, "create " + path.string());
    struct stat st{};
    // Device and inode identify the file for isAt, even after its name is given to another.
    if (::fstat(fd_, &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer) io_ = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &writePacket, &seek);
    if (!io_) {
        av_free(buffer);
        ::close(fd_);
        ::unlink(path.c_str());
        throwErrno(ENOMEM, "output buffer");
    }
}

OutputFile::~OutputFile() {
    if (io_) {
        // FFmpeg may have replaced the buffer since it was allocated, so the context's current one
        // is freed. Nothing is flushed here: bytes still buffered are dropped.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
}

int OutputFile::writePacket(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<OutputFile*>(opaque);
    if (auto fault = takeFileWriteFault(self->path_.string())) {
        self->writeError_ = *fault;
        return AVERROR(*fault);
    }
    int done = 0;
    // The kernel may take only part of the data, and a signal may interrupt the call; both carry
    // on from `done`.
    while (done < size) {
        ssize_t n = ::write(self->fd_, buf + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            self->writeError_ = errno;
            return AVERROR(errno);
        }
        done += int(n);
    }
    return size;
}

int64_t OutputFile::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<OutputFile*>(opaque);
    // A query for the size: the position is put back afterwards, so the next write lands where it
    // would have.
    if (whence == AVSEEK_SIZE) {
        off_t here = ::lseek(self->fd_, 0, SEEK_CUR);
        off_t end = ::lseek(self->fd_, 0, SEEK_END);
        ::lseek(self->fd_, here, SEEK_SET);
        return end < 0 ? AVERROR(errno) : int64_t(end);
    }
    off_t at = ::lseek(self->fd_, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

bool OutputFile::isAt(const std::filesystem::path& path) const {
    struct stat st{};
    // lstat does not follow a link, so a link to the file does not match. An inode of 0 means
    // fstat failed, and then nothing matches.
    return inode_ != 0 && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device_ &&
           st.st_ino == inode_;
}

void OutputFile::flush() {
    if (io_) avio_flush(io_);
}

void OutputFile::sync() {
    flush();
    // Checked before fsync, which can succeed although some bytes never reached the kernel.
    if (writeError_) throwErrno(writeError_, "write " + path_.string());
    if (::fsync(fd_) != 0) throwErrno(errno, "sync " + path_.string());
}

void OutputFile::close() {
    flush();
    int fd = fd_;
    // Cleared before anything can throw, so the destructor does not close the same descriptor
    // again.
    fd_ = -1;
    if (writeError_) {
        ::close(fd);
        throwErrno(writeError_, "write " + path_.string());
    }
    if (::close(fd) != 0) throwErrno(errno, "close " + path_.string());
}

} // namespace zelto::media
