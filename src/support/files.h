// Files that must survive a crash, and platform folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelto {

// Writes a temporary file in the same directory and renames it over `path`.
// With `durable`, the file and its directory are synced to disk too.
// Returns false (and leaves `path` untouched) on any failure.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         bool durable = false, std::string* error = nullptr);
std::optional<std::string> readFile(const std::filesystem::path& path);
// Writes every byte at `offset` (pwrite), retrying short writes and EINTR.
bool writeAllAt(int fd, std::string_view bytes, long long offset);
bool syncDirectory(const std::filesystem::path& directory);

// $XDG_DATA_HOME/Zelto, else ~/.local/share/Zelto.
std::filesystem::path defaultDataDirectory();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configDirectory();
std::filesystem::path homeDirectory();

} // namespace zelto
