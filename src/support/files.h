// Files that must survive a crash, and platform folders.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zelto {

// Writes a temporary file in the same directory and renames it over `path`.
// With `durable`, the file and its directory are synced to disk too. The new
// file gets `mode` (less the umask).
// Returns false (and leaves `path` untouched) on any failure.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         bool durable = false, std::string* error = nullptr, unsigned mode = 0644);
std::optional<std::string> readFile(const std::filesystem::path& path);
// Reads a file this program stored, trusting nothing about what is there now:
// a link is not followed (unless `followLinks`), a FIFO or device never blocks
// or streams, and a file over `maxBytes` is refused. Sets errno on failure
// (ELOOP for a link, EINVAL for a file that is not regular, EFBIG for one too
// large).
std::optional<std::string> readStoredFile(const std::filesystem::path& path, size_t maxBytes,
                                          bool followLinks = false);
// Opens such a file for reading with the same checks: the descriptor (the
// caller closes it) and its size, or -1 with errno set as above.
int openStoredFile(const std::filesystem::path& path, unsigned long long maxBytes, long long* size = nullptr,
                   bool followLinks = false);
// Creates `directory` and its missing parents, and makes `directory` itself
// (new or not) and each parent it made readable by the owner only, whatever
// the umask. False, with `error` set, on failure.
bool createPrivateDirectories(const std::filesystem::path& directory, std::error_code& error);
// Writes every byte at `offset` (pwrite), retrying short writes and EINTR.
bool writeAllAt(int fd, std::string_view bytes, long long offset);
bool syncDirectory(const std::filesystem::path& directory);
// Where the file or folder open as `fd` is now, also after it was moved:
// none when it was deleted or this system cannot tell.
std::optional<std::filesystem::path> currentPath(int fd);
// The errnos a failed file operation threw with, the outermost first, at
// every depth of nested errors; empty when it carries none.
std::vector<int> errnosOf(const std::exception& error);

// $XDG_DATA_HOME/Zelto, else ~/.local/share/Zelto.
std::filesystem::path defaultDataDirectory();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configDirectory();
std::filesystem::path homeDirectory();

} // namespace zelto
