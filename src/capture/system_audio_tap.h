// What the computer plays, through a process tap inside a private aggregate
// device: the meeting application's processes only, or every process but
// this one's and those of excluded bundle-identifier prefixes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio_chunk.h"
#include "platform/audio_io.h"

namespace zelto {

struct Platform;
class Executor;

// Which processes the system-audio tap records.
struct TapScope {
    enum class Kind { only, everyApp, waitingForApp };
    Kind kind = Kind::everyApp;
    // For `only`: the process objects, in order.
    std::vector<AudioObjectID> processes;

    static TapScope only(std::vector<AudioObjectID> processes) { return {Kind::only, std::move(processes)}; }
    static TapScope everyApp() { return {Kind::everyApp, {}}; }
    static TapScope waitingForApp() { return {Kind::waitingForApp, {}}; }
    bool operator==(const TapScope& other) const {
        return kind == other.kind && (kind != Kind::only || processes == other.processes);
    }
};

class SystemAudioTap {
public:
    static constexpr const char* tapName = "Zelto meeting notes";

    explicit SystemAudioTap(Platform& platform);
    SystemAudioTap(const SystemAudioTap&) = delete;
    SystemAudioTap& operator=(const SystemAudioTap&) = delete;

    // Throws CaptureError; afterwards nothing of the attempt is left. The
    // caller stops a running tap first. `onChunk` runs on ioQueue().
    void start(const std::vector<std::string>& excludedBundleIDPrefixes,
               const std::optional<std::vector<AudioObjectID>>& onlyProcesses,
               std::function<void(AudioChunk)> onChunk);
    // Tears down whatever exists; safe at any time. Releasing the object
    // does not stop it: its owner does.
    void stop();

    // The sorted process objects that belong to the application (its alias
    // fold included).
    static std::vector<AudioObjectID> processObjects(Platform& platform, const std::string& bundleID);

    AudioObjectID tapID() const { return tapID_; }
    AudioObjectID aggregateID() const { return aggregateID_; }
    std::optional<AudioIOProcID> procID() const { return procID_; }
    const std::shared_ptr<Executor>& ioQueue() const { return ioQueue_; }

private:
    Platform& platform_;
    AudioObjectID tapID_ = 0;
    AudioObjectID aggregateID_ = 0;
    std::optional<AudioIOProcID> procID_;
    std::shared_ptr<Executor> ioQueue_;
};

} // namespace zelto
