/*
 * Stores meeting records as JSON files in their folders and settles at start-up what an earlier
 * run left behind. Both writes go through one helper that differs only in the durable flag; reads
 * parse, then decode, and the lenient reader turns every exception into no result. Recovery lists
 * the root, then takes each folder's lock before reading, deleting or rewriting it. The ledger is
 * pruned last, from a fresh listing, so folders deleted in the same pass no longer count.
 */
#include "records/manifest_store.h"

#include <cerrno>
#include <set>
#include <system_error>

#include "records/meeting_folder_lock.h"
#include "support/files.h"

namespace zelto {

namespace fs = std::filesystem;

namespace {
void writeManifest(const MeetingManifest& manifest, const fs::path& directory, bool durable) {
    std::string bytes = dumpJsonPretty(encodeManifest(manifest));
    bytes += '\n';
    std::string error;
    // Cleared so that a stale errno from earlier work is not reported; if the failure sets none,
    // EIO stands in.
    errno = 0;
    if (!writeFileAtomically(directory / MeetingManifest::fileName, bytes, durable, &error, 0600)) {
        int code = errno ? errno : EIO;
        throw std::system_error(code, std::generic_category(), "manifest " + error);
    }
}

std::optional<std::set<std::string>> entryNames(const fs::path& root) {
    std::error_code ec;
    std::set<std::string> names;
    fs::directory_iterator it(root, ec);
    // An unreadable root gives no set rather than an empty one, which would tell the ledger that
    // no folder is left.
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        names.insert(it->path().filename().string());
    }
    return names;
}
} // namespace

void ManifestStore::write(const MeetingManifest& manifest, const fs::path& directory) {
    writeManifest(manifest, directory, false);
}

void ManifestStore::writeDurably(const MeetingManifest& manifest, const fs::path& directory) {
    writeManifest(manifest, directory, true);
}

std::optional<MeetingManifest> ManifestStore::readMeeting(const fs::path& directory) {
    try {
        auto manifest = read(directory);
        // A manifest naming another meeting does not describe this directory.
        if (manifest.meetingID != directory.filename().string()) return std::nullopt;
        return manifest;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

MeetingManifest ManifestStore::read(const fs::path& directory) {
    auto path = directory / MeetingManifest::fileName;
    errno = 0;
    auto text = readStoredFile(path, MeetingManifest::maxFileBytes);
    if (!text) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "read " + path.string());
    auto json = parseJson(*text);
    if (!json) throw ManifestFormatError("manifest: not JSON");
    return decodeManifest(*json);
}

std::vector<std::pair<MeetingManifest, fs::path>>
ManifestStore::recoverInterrupted(const fs::path& root, const DiscardLedger& discards, double now) {
    std::vector<std::pair<MeetingManifest, fs::path>> recovered;
    auto discarded = discards.meetingIDs();
    // Paths are collected before anything is touched, because the loop below deletes and rewrites
    // entries that a live iterator would still be walking.
    std::vector<fs::path> entries;
    {
        std::error_code ec;
        fs::directory_iterator it(root, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    }
    for (const fs::path& entry : entries) {
        std::error_code ignored;
        // A link may lead anywhere outside the root: not a meeting of ours.
        if (fs::is_symlink(fs::symlink_status(entry, ignored))) continue;
        // A capture still writes it, or finishes its discard.
        MeetingFolderLock lock(entry);
        if (lock.busy()) continue;
        auto manifest = readMeeting(entry);
        // Either sign is enough: a ledger entry deletes the folder even when its manifest cannot
        // be read.
        if (discarded.count(entry.filename().string()) ||
            (manifest && manifest->status == MeetingManifest::Status::discarded)) {
            fs::remove_all(entry, ignored);
            continue;
        }
        if (!manifest || manifest->status != MeetingManifest::Status::capturing) continue;
        manifest->status = MeetingManifest::Status::interrupted;
        // An end time already on record is kept; `now` only fills a missing one.
        if (!manifest->endedAt) manifest->endedAt = now;
        // A failed write leaves the meeting out of the result and its stored status at capturing,
        // so a later recovery tries it again.
        try {
            write(*manifest, entry);
            recovered.emplace_back(std::move(*manifest), entry);
        } catch (const std::exception&) {
        }
    }
    if (auto names = entryNames(root)) discards.retain(*names);
    return recovered;
}

} // namespace zelto
