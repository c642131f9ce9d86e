// Watches the audio system's per-process state and reports, per application,
// when it starts, changes or stops using audio. Runs on its own serial
// queue; events reach `onEvent` on the main queue, in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detection/activity_diff.h"
#include "detection/app_identity.h"
#include "detection/core_audio.h"
#include "detection/meeting_app_catalog.h"
#include "runtime/runtime.h"

namespace zelto {

class AppRegistry;

class MeetingDetector final : public std::enable_shared_from_this<MeetingDetector> {
public:
    struct Configuration {
        MeetingAppCatalog catalog = MeetingAppCatalog::standard();
        // Processes whose identifiers begin with one of these are never reported.
        std::vector<std::string> excludedBundleIDPrefixes = {"com.tovenlabs."};
        double reconcileInterval = 10;
    };

    static std::shared_ptr<MeetingDetector> make(Configuration configuration, Runtime& runtime,
                                                 std::shared_ptr<AudioHardware> hardware,
                                                 std::shared_ptr<AppRegistry> apps);
    ~MeetingDetector();

    // Set and called on the main queue.
    std::function<void(const DetectorEvent&)> onEvent;

    // Queues the start and returns at once.
    void start();
    // Returns once the queue has run everything queued before it and the stop.
    // Events found before the stop are not delivered after it. Must not be
    // called on the detector's queue.
    void stop();
    // Queues a re-report: everything on audio is published again as audioStarted.
    void resynchronize();

    const Configuration& configuration() const { return configuration_; }

    struct Private;
    MeetingDetector(Configuration configuration, Runtime& runtime,
                    std::shared_ptr<AudioHardware> hardware, std::shared_ptr<AppRegistry> apps,
                    const Private&);

private:
    void startOnQueue();
    void stopOnQueue();
    void refresh();
    void scheduleRefresh();
    void updateProcessListeners(const std::vector<AudioObjectID>& processes);
    std::optional<MeetingApp> audioApp(int32_t pid, AudioObjectID process);
    bool isExcluded(const std::string& bundleID) const;
    std::optional<CoreAudioListener> listen(AudioObjectID object, uint32_t selector, uint32_t scope);

    const Configuration configuration_;
    Runtime& runtime_;
    std::shared_ptr<AudioHardware> hardware_;
    std::shared_ptr<AppRegistry> apps_;
    std::shared_ptr<Executor> queue_;
    const int32_t ownPID_;
    // Everything below lives on queue_.
    std::vector<CoreAudioListener> systemListeners_;
    std::map<AudioObjectID, std::vector<CoreAudioListener>> processListeners_;
    std::map<int32_t, std::optional<ResolvedApp>> identities_;
    ActivitySnapshot reported_;
    std::optional<TimerHandle> timer_;
    bool refreshPending_ = false;
    // Counts stops, so that events found before one are not delivered after it.
    std::atomic<uint64_t> stops_{0};
};

} // namespace zelto
