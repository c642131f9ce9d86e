/*
 * Writes files atomically and reads stored ones with checks on type and size. A write goes to a
 * temporary sibling that is renamed over the target; a checked read opens through openStoredFile
 * and then reads under the same limit. Both report through errno, so cleanup restores or sets it
 * after closing and unlinking. Other helpers find the user's folders, trace an open descriptor to
 * its path and collect errnos from nested exceptions.
 */
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/file_faults.h"
#include "support/text.h"

namespace zelto {

namespace fs = std::filesystem;

namespace {
bool writeAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part: of 10 bytes, 4 written leave the next call 6 bytes from
        // position 4.
        done += size_t(n);
    }
    return true;
}
} // namespace

bool writeAllAt(int fd, std::string_view bytes, long long offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        // pwrite does not move the descriptor's own file position; after 4 bytes at offset 100 the
        // rest goes to 104.
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool syncDirectory(const fs::path& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool writeFileAtomically(const fs::path& path, std::string_view bytes, bool durable,
                         std::string* error, unsigned mode) {
    // A bare file name has an empty parent, so the current directory stands in. The temporary
    // shares the target's directory because rename cannot cross filesystems.
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string tempName = ".";
    tempName += path.filename().string();
    tempName += '.';
    tempName += makeUuid();
    tempName += ".tmp";
    fs::path temp = dir / tempName;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    if (fd < 0) return fail("open");
    if (auto fault = takeFileWriteFault(path.string())) {
        ::close(fd);
        ::unlink(temp.c_str());
        // Set after close and unlink, which may change errno, because fail reads it for the
        // message.
        errno = *fault;
        return fail("write");
    }
    bool ok = writeAll(fd, bytes) && (!durable || ::fsync(fd) == 0);
    int savedErrno = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.c_str());
        errno = savedErrno;
        return fail("write");
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        savedErrno = errno;
        ::unlink(temp.c_str());
        errno = savedErrno;
        return fail("rename");
    }
    // The rename changes the directory, not the file, so it needs its own sync to last through a
    // power loss.
    if (durable) syncDirectory(dir);
    return true;
}

std::optional<fs::path> currentPath(int fd) {
    std::error_code ec;
    const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || !target.is_absolute()) return std::nullopt;
    // The name the kernel gives is only a name: it must still lead to this file.
    struct stat open {}, named {};
    if (::fstat(fd, &open) != 0 || ::lstat(target.c_str(), &named) != 0) return std::nullopt;
    // Device and inode together identify a file; a different file now under that name fails here.
    if (open.st_dev != named.st_dev || open.st_ino != named.st_ino) return std::nullopt;
    return target;
}

std::vector<int> errnosOf(const std::exception& error) {
    std::vector<int> found;
    if (auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const auto& code = system->code();
        // Other categories number their errors their own way, so their values are not errnos.
        if (code.category() == std::generic_category() || code.category() == std::system_category())
            found.push_back(code.value());
    }
    // An exception thrown with throw_with_nested is also a nested_exception; rethrowing the inner
    // one gives it a type to inspect. One not derived from std::exception ends the chain.
    if (auto* nested = dynamic_cast<const std::nested_exception*>(&error); nested && nested->nested_ptr()) {
        try {
            std::rethrow_exception(nested->nested_ptr());
        } catch (const std::exception& inner) {
            auto deeper = errnosOf(inner);
            found.insert(found.end(), deeper.begin(), deeper.end());
        } catch (...) {
        }
    }
    return found;
}

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

int openStoredFile(const fs::path& path, unsigned long long maxBytes, long long* size, bool followLinks) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. Type and size are then
    // checked on the descriptor, so the answers are about the file opened even if the path is
    // replaced.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return -1;
    auto fail = [fd](int error) {
        ::close(fd);
        errno = error;
        return -1;
    };
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(EINVAL);
    if (uint64_t(st.st_size) > maxBytes) return fail(EFBIG);
    if (size) *size = st.st_size;
    return fd;
}

std::optional<std::string> readStoredFile(const fs::path& path, size_t maxBytes, bool followLinks) {
    int fd = openStoredFile(path, maxBytes, nullptr, followLinks);
    if (fd < 0) return std::nullopt;
    auto fail = [fd](int error) -> std::optional<std::string> {
        ::close(fd);
        errno = error;
        return std::nullopt;
    };
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (text.size() + size_t(n) > maxBytes) return fail(EFBIG);
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return text;
}

bool createPrivateDirectories(const fs::path& directory, std::error_code& error) {
    error.clear();
    fs::path at;
    for (const auto& part : directory) {
        at /= part;
        // Each pass tries the path so far: for a/b it makes a, then a/b. EEXIST is accepted, so
        // existing parents keep their mode.
        if (::mkdir(at.c_str(), 0700) == 0) {
            // The umask may have taken bits away; never added any.
            if (::chmod(at.c_str(), 0700) != 0) break;
        } else if (errno != EEXIST) {
            break;
        }
        // errno doubles as the loop's verdict: an accepted EEXIST must be cleared, while a break
        // leaves its error for the test below.
        errno = 0;
    }
    if (errno == 0 && ::chmod(directory.c_str(), 0700) == 0) {
        // mkdir gives EEXIST for a plain file too, so the type still has to be checked.
        struct stat st{};
        if (::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
    }
    error = std::error_code(errno, std::generic_category());
    return false;
}

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

fs::path defaultDataDirectory() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / "Zelto";
    return homeDirectory() / ".local/share/Zelto";
}

fs::path configDirectory() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
    return homeDirectory() / ".config";
}

} // namespace zelto
