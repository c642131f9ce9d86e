// Delivery of finished meetings to the parent: the vocabulary and the file
// operations (the start-up scan, expiry, removal once confirmed). The mix and
// the delivery itself run as a HandoffTask (capture/handoff_task.h).
#pragma once

#include <array>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "records/manifest.h"
#include "support/raw_enum.h"

namespace zelto {

struct MeetingHandoff {
    MeetingHandoff() = delete;

    enum class Deferral { unreadable, noSpace, failed, expired };

    // The waits before the first, second and third retry.
    static constexpr std::array<double, 3> retryDelays{60, 300, 1800};
    // Seven days: an unreadable meeting older than this may be deleted.
    static constexpr double maxAge = 604800;
    static constexpr const char* expiredPrefix = ".expired-";

    // Finished meetings on disk waiting for the parent's confirmation, in
    // ascending order of directory name. Deletes ".expired-" leftovers; skips
    // links, manifests that name another meeting, meetings a capture still
    // holds (MeetingFolderLock), and `excluding`.
    static std::vector<std::pair<MeetingManifest, std::filesystem::path>> unconfirmed(
        const std::filesystem::path& root, const std::set<std::string>& excluding);

    // Deletes <root>/<id> with everything below it. Refuses ids that are not
    // a plain directory name (empty, ".", "..", a "/", NUL or other control
    // characters), anything that is not a direct child of the root, and a
    // meeting a capture still holds.
    static bool remove(const std::string& meetingID, const std::filesystem::path& root);

    // Renames the directory to ".expired-<name>" beside it, then deletes
    // that; false (and the directory unchanged) when the rename fails.
    static bool expire(const std::filesystem::path& directory);

    // A full disk, at any depth of nested errors.
    static bool isOutOfSpace(const std::exception& error);
    static bool isOutOfSpace(const std::error_code& error);
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::MeetingHandoff::Deferral, "unreadable", "no_space", "failed", "expired");
