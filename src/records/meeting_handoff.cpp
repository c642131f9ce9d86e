/*
 * Finds finished meetings on disk and deletes them once they are confirmed or too old. The scan
 * and the removal both probe the folder lock first, so a meeting still being captured stays
 * untouched. Expiry renames a folder under a prefix before deleting it, and the scan removes
 * whatever carries that prefix, which completes a deletion that was cut short.
 */
#include "records/meeting_handoff.h"

#include <algorithm>
#include <cerrno>

#include "records/manifest_store.h"
#include "records/meeting_folder_lock.h"
#include "support/files.h"

namespace zelto {

namespace fs = std::filesystem;

std::vector<std::pair<MeetingManifest, fs::path>> MeetingHandoff::unconfirmed(
    const fs::path& root, const std::set<std::string>& excluding) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return {};
        entries.push_back(it->path());
    }
    // Directory iteration has no defined order, so the names are sorted here.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    std::vector<std::pair<MeetingManifest, fs::path>> kept;
    for (const fs::path& entry : entries) {
        const std::string name = entry.filename().string();
        std::error_code ignored;
        // Tested before the exclusions and the lock: a prefixed folder is already given up.
        if (name.rfind(expiredPrefix, 0) == 0) {
            fs::remove_all(entry, ignored);
            continue;
        }
        if (excluding.count(name)) continue;
        // A link may lead outside the root: not a meeting of ours.
        if (fs::is_symlink(fs::symlink_status(entry, ignored))) continue;
        // A capture that still writes it hands it over itself.
        if (MeetingFolderLock(entry).busy()) continue;
        auto manifest = ManifestStore::readMeeting(entry);
        if (!manifest) continue;
        using S = MeetingManifest::Status;
        if (manifest->status == S::complete || manifest->status == S::incomplete ||
            manifest->status == S::interrupted)
            kept.emplace_back(std::move(*manifest), entry);
    }
    return kept;
}

bool MeetingHandoff::remove(const std::string& meetingID, const fs::path& root) {
    if (meetingID.empty() || meetingID == "." || meetingID == "..") return false;
    for (unsigned char c : meetingID)
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    // The id must survive as exactly one path component below the root, or the recursive delete
    // could reach elsewhere.
    fs::path target = root / meetingID;
    if (target.parent_path() != root || target.filename() != meetingID) return false;
    std::error_code ec;
    // The link itself is examined, so a dangling one still counts as present; remove_all then
    // deletes the link, not its target.
    if (!fs::exists(fs::symlink_status(target, ec))) return false;
    MeetingFolderLock lock(target);
    if (lock.busy()) return false; // still being recorded
    auto removed = fs::remove_all(target, ec);
    // A folder that vanished in between gives a count of zero and so false.
    return !ec && removed > 0;
}

bool MeetingHandoff::expire(const fs::path& directory) {
    const fs::path target = directory.parent_path() / (std::string(expiredPrefix) + directory.filename().string());
    std::error_code ec;
    // Clears a leftover of the same name, because a rename onto a directory that is not empty
    // fails.
    fs::remove_all(target, ec);
    fs::rename(directory, target, ec);
    if (ec) return false;
    // A failure here leaves a leftover that the next start-up scan deletes.
    fs::remove_all(target, ec);
    return true;
}

bool MeetingHandoff::isOutOfSpace(const std::error_code& error) {
    // The number alone is not enough: other categories may use the same value for something else.
    return error.value() == ENOSPC &&
           (error.category() == std::generic_category() || error.category() == std::system_category());
}

bool MeetingHandoff::isOutOfSpace(const std::exception& error) {
    auto errnos = errnosOf(error);
    return std::find(errnos.begin(), errnos.end(), ENOSPC) != errnos.end();
}

} // namespace zelto
