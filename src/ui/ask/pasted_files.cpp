/*
 * Turns pasteboard items into attachments and looks after the image copies this creates. Copied
 * files are passed on by their own path, while an image is written as <folder>/<UUID>/<image
 * name>. The set of created names, guarded by createdMutex, records the copies of this process,
 * and discard deletes only those. The stale sweep goes by folder name alone. Work inside the
 * folder goes through open directory descriptors, so a path is not looked up again between a check
 * and its use.
 */
#include "ui/ask/pasted_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include "support/files.h"
#include "support/text.h"
#include "ui/ask/pasted_image.h"

namespace zelto {
namespace fs = std::filesystem;
namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    // The source is left at -1, so the descriptor is closed once.
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

bool ownPrivateDirectory(const struct stat& st) {
    // No permission bit for group or others may be set.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Opens a folder of this user's without following a link in its place;
// with `create`, makes it 0700 first when it is missing.
Fd openPrivate(int parent, const char* name, bool create) {
    // An existing folder is fine here, as the checks below decide whether it is used. Only the
    // last component is made; its parent must exist.
    if (create && ::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return Fd();
    Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return Fd();
    struct stat st {};
    // Checks the opened descriptor rather than the name, so the result holds for the very folder
    // the caller goes on to use.
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Fd();
    // Ours but readable by others: tighten it.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return Fd();
    return fd;
}

Fd openPrivate(const fs::path& folder, bool create) {
    return openPrivate(AT_FDCWD, folder.c_str(), create);
}

bool isUuid(const std::string& name) {
    if (name.size() != 36) return false;
    for (size_t k = 0; k < name.size(); ++k) {
        const char c = name[k];
        const bool hyphen = k == 8 || k == 13 || k == 18 || k == 23;
        // Hyphens at 8, 13, 18 and 23, upper-case hex elsewhere. A folder named in lower-case hex
        // is neither discarded nor swept.
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The copies made by this process, by folder name.
std::mutex createdMutex;
std::set<std::string>& created() {
    static std::set<std::string> names;
    return names;
}

// Removes <dir>/<name>/Pasted image.png and the folder; anything else in it
// keeps the folder.
void removeCopy(int dir, const std::string& name) {
    {
        // A link or another user's folder under this name fails to open and is left in place.
        Fd copy = openPrivate(dir, name.c_str(), false);
        if (!copy) return;
        ::unlinkat(copy.get(), PastedFiles::imageName, 0);
    }
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

std::string lastComponent(const std::string& path) {
    fs::path p(path);
    // "/a/b/" has an empty filename, so the parent "/a/b" supplies "b".
    if (p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

} // namespace

fs::path PastedFiles::folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st {};
        // lstat does not follow a link, so a runtime path that is itself a link falls through to
        // the temporary folder.
        if (::lstat(runtime, &st) == 0 && ownPrivateDirectory(st)) return fs::path(runtime) / folderName;
    }
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec || tmp.empty()) tmp = "/tmp";
    // The user id keeps users of a shared temporary folder apart.
    return tmp / (std::string(folderName) + "-" + std::to_string(::geteuid()));
}

std::optional<std::string> PastedFiles::png(const std::vector<PasteboardItem>& items, const Limits& limits) {
    // The bytes of the first item of a kind, read no further than the cap.
    auto first = [&](PasteboardItem::Kind kind) -> std::optional<std::optional<std::string>> {
        for (const auto& item : items)
            if (item.kind == kind) return readStoredFile(item.text, limits.maxBytes, true);
        return std::nullopt;
    };
    if (auto png = first(PasteboardItem::Kind::png)) {
        // The outer optional tells whether the board has such an item, the inner one whether its
        // bytes were read. A PNG that fails any check ends the search; the TIFF is not tried
        // instead.
        if (!*png) return std::nullopt;
        auto size = PastedImage::pngSize(**png);
        if (!size || size->pixels() > limits.maxPixels) return std::nullopt;
        return *png;
    }
    if (auto tiff = first(PasteboardItem::Kind::tiff)) {
        if (!*tiff) return std::nullopt;
        auto png = PastedImage::tiffToPng(**tiff, limits.maxPixels);
        // The converted PNG can be larger than the TIFF it came from, so its size is checked
        // again.
        if (!png || png->size() > limits.maxBytes) return std::nullopt;
        return png;
    }
    return std::nullopt;
}

std::vector<AskFile> PastedFiles::read(Pasteboard& board, const fs::path& folder, const Limits& limits) {
    return read(board.items(), folder, limits);
}

std::vector<AskFile> PastedFiles::read(const std::vector<PasteboardItem>& items, const fs::path& folder,
                                       const Limits& limits) {
    std::vector<AskFile> files;
    for (const auto& item : items)
        if (item.kind == PasteboardItem::Kind::file)
            files.push_back({makeUuid(), lastComponent(item.text), item.text, false});
    // Files win over text, and text wins over an image. Returning nothing for text lets the field
    // paste it.
    if (!files.empty()) return files;
    for (const auto& item : items)
        if (item.kind == PasteboardItem::Kind::text) return {};
    auto png = PastedFiles::png(items, limits);
    if (!png) return {};

    Fd dir = openPrivate(folder, true);
    if (!dir) return {};
    const std::string name = makeUuid();
    // A fresh folder of our own: mkdirat fails on anything already there.
    if (::mkdirat(dir.get(), name.c_str(), 0700) != 0) return {};
    bool written = false;
    if (Fd copy = openPrivate(dir.get(), name.c_str(), false)) {
        // O_EXCL makes this fail if the file already exists, so nothing is overwritten.
        Fd file(::openat(copy.get(), imageName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        written = file && writeAllAt(file.get(), *png, 0);
    }
    if (!written) {
        // A partial copy is removed at once, as its name is not yet recorded and discard would
        // ignore it.
        removeCopy(dir.get(), name);
        return {};
    }
    {
        std::lock_guard lock(createdMutex);
        created().insert(name);
    }
    // `pasted` marks a copy that discard may delete. The path must keep this layout, because
    // discard takes the folder name back out of it.
    return {{makeUuid(), imageName, (folder / name / imageName).string(), true}};
}

void PastedFiles::discard(const std::vector<AskFile>& files, const fs::path& folder) {
    std::optional<Fd> dir;
    for (const auto& file : files) {
        if (!file.pasted) continue;
        const fs::path path = fs::path(file.path).lexically_normal();
        const std::string name = path.parent_path().filename().string();
        // Only <folder>/<UUID>/<image name> passes, so `folder` must be the one given to read.
        if (path.filename() != imageName || path.parent_path().parent_path() != folder.lexically_normal() ||
            !isUuid(name))
            continue;
        {
            std::lock_guard lock(createdMutex);
            // Erasing claims the copy: a duplicate entry or a second call finds nothing and skips
            // it.
            if (!created().erase(name)) continue;
        }
        // Opened for the first copy that needs it; a failed open is kept too and not retried.
        if (!dir) dir.emplace(openPrivate(folder, false));
        if (*dir) removeCopy(dir->get(), name);
    }
}

// Removes every copy in the folder, including those of this process, so call it while no pasted
// image is in use.
void PastedFiles::removeStale(const fs::path& folder) {
    {
        Fd dir = openPrivate(folder, false);
        if (!dir) return;
        std::vector<std::string> names;
        // closedir also closes the descriptor it was given, and `dir` is still needed for the
        // removals; hence the duplicate.
        if (const int listed = ::dup(dir.get()); listed >= 0) {
            if (DIR* listing = ::fdopendir(listed)) {
                while (const dirent* entry = ::readdir(listing))
                    if (isUuid(entry->d_name)) names.emplace_back(entry->d_name);
                ::closedir(listing);
            } else {
                ::close(listed);
            }
        }
        std::lock_guard lock(createdMutex);
        // Removal waits until the listing is done, so the folder does not change while it is being
        // read.
        for (const auto& name : names) {
            removeCopy(dir.get(), name);
            created().erase(name);
        }
    }
    // Gone only when nothing else was in it.
    ::rmdir(folder.c_str());
}

} // namespace zelto
