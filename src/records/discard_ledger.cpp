/*
 * Keeps a text file of discarded meeting ids, one per line. Recording appends a line and syncs it,
 * and cuts the file back to its old length if either step fails. Reading returns the ids as a set,
 * which drops duplicates and order. Pruning reads that set and rewrites or removes the file only
 * when an id has to go.
 */
#include "records/discard_ledger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "support/files.h"
#include "support/text.h"

namespace zelto {

namespace {
// A failed step may leave errno at 0, for example after a short write; EIO then keeps the
// exception from carrying a success code.
[[noreturn]] void throwErrno(int error, const char* what) {
    throw std::system_error(error ? error : EIO, std::generic_category(), what);
}

// Closes the file on each way out of record, the throwing ones included.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

void DiscardLedger::record(const std::string& meetingID) const {
    namespace fs = std::filesystem;
    if (file_.has_parent_path()) fs::create_directories(file_.parent_path());
    if (!fs::exists(file_)) {
        int created = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (created < 0) throw std::system_error(std::make_error_code(std::errc::io_error), "create ledger");
        ::close(created);
    }
    Descriptor fd(::open(file_.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) throwErrno(errno, "open ledger");
    // This length is both the place to write and the point to cut back to on failure.
    off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) throwErrno(errno, "seek ledger");
    std::string line;
    // A crash may have left a last line without its line feed: never glue
    // the new id onto it.
    if (end > 0) {
        // Preset to a line feed, so a failed read adds no extra one.
        char last = '\n';
        if (::pread(fd.get(), &last, 1, end - 1) == 1 && last != '\n') line += '\n';
    }
    line += meetingID;
    line += '\n';
    if (!writeAllAt(fd.get(), line, end) || ::fsync(fd.get()) != 0) {
        // Saved first, because ftruncate may overwrite errno.
        int error = errno;
        (void)!::ftruncate(fd.get(), end);
        throwErrno(error, "append to ledger");
    }
}

std::set<std::string> DiscardLedger::meetingIDs() const {
    std::set<std::string> ids;
    // Ignoring the ledger would deliver discarded meetings, so a linked ledger
    // is still read; what it leads to must be a plain file all the same.
    auto text = readStoredFile(file_, maxFileBytes, true);
    // Invalid UTF-8 anywhere makes the whole ledger count as empty, not just the line that holds
    // it.
    if (!text || sanitizeUtf8(*text) != *text) return ids;
    size_t start = 0;
    while (start <= text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        // Skips blank lines and the empty rest after the final line feed: "a\n\nb\n" gives a and
        // b.
        if (end > start) ids.insert(text->substr(start, end - start));
        start = end + 1;
    }
    return ids;
}

void DiscardLedger::retain(const std::set<std::string>& keep) const {
    auto current = meetingIDs();
    std::set<std::string> kept;
    for (const auto& id : current)
        if (keep.count(id)) kept.insert(id);
    // `kept` is a subset of `current`, so equal sizes mean nothing was dropped. An unreadable
    // ledger also ends here with 0 and 0, and so is not removed below.
    if (kept.size() == current.size()) return;
    if (kept.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
        return;
    }
    std::string text;
    for (const auto& id : kept) text += id + '\n';
    writeFileAtomically(file_, text, false, nullptr, 0600);
}

} // namespace zelto
