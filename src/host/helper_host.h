// Owns the top-level services, turns the controller's callbacks into events,
// routes every command and shuts everything down once.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "capture/handoff_task.h"
#include "controller/meeting_notes_controller.h"
#include "dictation/dictation_service.h"
#include "host/data_folder_lock.h"
#include "protocol/helper_command.h"
#include "protocol/helper_event.h"
#include "records/discard_ledger.h"
#include "records/manifest.h"
#include "ring/ring_ble_service.h"

namespace zelto {

struct Platform;

class HelperHost : public std::enable_shared_from_this<HelperHost> {
public:
    using Emit = std::function<void(const HelperEvent&)>;
    using Exit = std::function<void(int)>;

    // The exit status of a helper whose data folder another helper holds.
    static constexpr int folderInUseStatus = 3;

    // What main reads from the environment once and hands in.
    struct Settings {
        // The value of ZELTO_MEETING_DATA when it is set.
        std::optional<std::filesystem::path> dataDirectory;
        // The user's defaults, shared by the meetings and the ring.
        std::shared_ptr<UserDefaults> defaults;
        DictationService::Settings dictation;
        // How long a helper waits for the data folder that another helper
        // holds before it gives up: one told to shut down lets it go as it
        // exits, once its recording has finished.
        double folderLockWait = 10;
    };

    HelperHost(Platform& platform, Settings settings, Emit emit, Exit exit);

    void start();
    void handle(const HelperCommand& command);
    void shutdown();
    ~HelperHost();

    const std::filesystem::path& root() const { return root_; }
    MeetingNotesController& controller() { return *controller_; }
    bool shuttingDown() const { return shuttingDown_; }
    // Whether this helper holds its data folder: one that does not records,
    // recovers and hands off no meeting.
    bool holdsDataFolder() const { return lock_ && lock_->held(); }
    size_t runningHandoffs() const { return handoffs_.size(); }

private:
    DataFolderLock::Outcome lockDataFolder(double wait);
    // False when the folder is another helper's: the process is on its way out.
    bool sayWhatTheLockIs();
    void finished(const MeetingManifest& manifest, const std::filesystem::path& directory);

    Platform& platform_;
    Emit emit_;
    Exit exit_;
    std::optional<DataFolderLock> lock_; // made with the configuration
    DataFolderLock::Outcome lockOutcome_ = DataFolderLock::Outcome::unavailable;
    std::unique_ptr<DictationService> dictation_;
    std::unique_ptr<RingBLEService> ring_;
    std::unique_ptr<MeetingNotesController> controller_;
    std::filesystem::path root_;
    DiscardLedger discards_;
    std::set<std::string> reported_;
    // Where each of them was handed over from: its data folder may have
    // moved while it was recorded.
    std::map<std::string, std::filesystem::path> reportedAt_;
    // The latest hand-off of each meeting; a replaced one is cancelled and
    // its successor starts only once it has ended.
    std::map<std::string, std::shared_ptr<HandoffTask>> handoffs_;
    bool shuttingDown_ = false;
};

} // namespace zelto
