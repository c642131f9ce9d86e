// Attachments a paste into an Ask field brings: the user's files by
// reference, or an image saved as a PNG copy in a private folder of its own.
// Safe on a computer shared by several users: the folder is the user's own
// and checked, files are created exclusively without following links, and
// only the copies this helper makes there are ever deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.h"
#include "ui/model/ask_file.h"

namespace zelto {

// Images larger than these are not attached.
struct PasteLimits {
    size_t maxBytes = 64u << 20;
    uint64_t maxPixels = 25'000'000;
};

struct PastedFiles {
    PastedFiles() = delete;

    using Limits = PasteLimits;

    static constexpr const char* folderName = "ZeltoPaste";
    static constexpr const char* imageName = "Pasted image.png";

    // Where pasted copies go: $XDG_RUNTIME_DIR/ZeltoPaste when that is the
    // user's own folder, else <temporary directory>/ZeltoPaste-<uid>.
    static std::filesystem::path folder();

    // The attachments of a paste; empty when it is text (the caller pastes
    // the text) or brings nothing usable. File references come first, then
    // text, then a PNG, then a TIFF.
    static std::vector<AskFile> read(Pasteboard& board, const std::filesystem::path& folder,
                                     const Limits& limits = {});
    static std::vector<AskFile> read(const std::vector<PasteboardItem>& items, const std::filesystem::path& folder,
                                     const Limits& limits = {});
    // The board's image as PNG bytes within the limits.
    static std::optional<std::string> png(const std::vector<PasteboardItem>& items, const Limits& limits = {});
    // Deletes the pasted copies among `files`: only a copy at
    // <folder>/<UUID>/Pasted image.png, with its folder.
    static void discard(const std::vector<AskFile>& files, const std::filesystem::path& folder);
    // Deletes every copy left in the folder (direct child folders named by a
    // UUID), then the folder when nothing else is in it.
    static void removeStale(const std::filesystem::path& folder);
};

} // namespace zelto
