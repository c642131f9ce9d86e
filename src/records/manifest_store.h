// Writes, reads and recovers meeting manifests. Nothing here logs: failures
// reach the caller or are dropped where recovery says so.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "records/discard_ledger.h"
#include "records/manifest.h"

namespace zelto {

struct ManifestStore {
    ManifestStore() = delete;

    // Replaces <directory>/manifest.json atomically; throws
    // ManifestFormatError or std::system_error, leaving the old file.
    static void write(const MeetingManifest& manifest, const std::filesystem::path& directory);
    // The same, and on storage before it returns.
    static void writeDurably(const MeetingManifest& manifest, const std::filesystem::path& directory);
    static MeetingManifest read(const std::filesystem::path& directory);
    // The manifest of the meeting stored in `directory`: none when it cannot
    // be read or names a meeting other than the directory's.
    static std::optional<MeetingManifest> readMeeting(const std::filesystem::path& directory);

    // At start-up: deletes discarded meetings, marks those a crash left
    // capturing as interrupted (returned with their directories) and prunes
    // the ledger; meetings a capture still holds (MeetingFolderLock) are left
    // as they are. Never throws.
    static std::vector<std::pair<MeetingManifest, std::filesystem::path>>
    recoverInterrupted(const std::filesystem::path& root, const DiscardLedger& discards, double now);
};

} // namespace zelto
