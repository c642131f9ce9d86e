#include "records/meeting_handoff.h"

#include <atomic>

#include "runtime/runtime.h"

namespace zelto {

namespace fs = std::filesystem;

void MeetingHandoff::handOff(const MeetingManifest&, const fs::path&, const DiscardLedger&, Emit,
                             Runtime& runtime, std::shared_ptr<std::atomic<bool>>,
                             std::function<void()> done) {
    // Mixing and delivery join with the mixer; until then the meeting stays on disk.
    runtime.pool().post([&runtime, done = std::move(done)]() mutable {
        runtime.main().post(std::move(done));
    });
}

std::vector<std::pair<MeetingManifest, fs::path>> MeetingHandoff::unconfirmed(
    const fs::path&, const std::set<std::string>&) {
    return {};
}

bool MeetingHandoff::remove(const std::string& meetingID, const fs::path& root) {
    if (meetingID.empty() || meetingID == "." || meetingID == "..") return false;
    for (unsigned char c : meetingID)
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    fs::path target = root / meetingID;
    if (target.parent_path() != root || target.filename() != meetingID) return false;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec))) return false;
    auto removed = fs::remove_all(target, ec);
    return !ec && removed > 0;
}

} // namespace zelto
