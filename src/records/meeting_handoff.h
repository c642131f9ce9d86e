// Delivery of finished meetings to the parent, and removal once confirmed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "records/discard_ledger.h"
#include "records/manifest.h"
#include "support/raw_enum.h"

namespace zelto {

struct HelperEvent;
class Runtime;

struct MeetingHandoff {
    enum class Deferral { unreadable, noSpace, failed, expired };

    using Emit = std::function<void(const HelperEvent&)>;

    // Hands one finished meeting to the parent on the worker pool; calls
    // `done` on the main queue when it has ended. `cancelled` is checked in
    // the waits between retries.
    static void handOff(const MeetingManifest& manifest, const std::filesystem::path& directory,
                        const DiscardLedger& discards, Emit emit, Runtime& runtime,
                        std::shared_ptr<std::atomic<bool>> cancelled, std::function<void()> done);

    // Finished meetings on disk waiting for the parent's confirmation, in
    // ascending order of directory name.
    static std::vector<std::pair<MeetingManifest, std::filesystem::path>> unconfirmed(
        const std::filesystem::path& root, const std::set<std::string>& excluding);

    // Deletes <root>/<id> with everything below it. Refuses ids that are not
    // a plain directory name (empty, ".", "..", a "/", NUL or other control
    // characters) and anything that is not a direct child of the root.
    static bool remove(const std::string& meetingID, const std::filesystem::path& root);
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::MeetingHandoff::Deferral, "unreadable", "no_space", "failed", "expired");
