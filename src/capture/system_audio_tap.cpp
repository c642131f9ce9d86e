/*
 * Builds a chain of audio objects that delivers system sound as mono chunks: a process tap, an
 * aggregate device that contains it, and an IO proc on that device. start creates them in that
 * order, since each needs the one before, and stop takes them down in reverse. The stored
 * identifiers record how far a start got, which lets stop also clean up after a failed one.
 * processObjects finds the processes that a tap limited to one application should be given.
 */
#include "capture/system_audio_tap.h"

#include <algorithm>

#include "capture/capture_error.h"
#include "detection/app_identity.h"
#include "detection/audio_devices.h"
#include "detection/core_audio.h"
#include "detection/meeting_app_catalog.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "support/text.h"

namespace zelto {

namespace {

// The helper's own process and the processes of excluded bundle prefixes.
std::vector<AudioObjectID> ownProcessObjects(const AudioHardware& hardware,
                                             const std::vector<std::string>& prefixes) {
    const auto self = uint32_t(hardware.ownProcessID());
    std::vector<AudioObjectID> excluded;
    for (AudioObjectID process : CoreAudioProperty::objectIDs(hardware, audio::kSystemObject,
                                                              audio::kHardwareProcessObjectList,
                                                              audio::kScopeGlobal)) {
        auto pid = CoreAudioProperty::uint32(hardware, process, audio::kProcessPID, audio::kScopeGlobal);
        // The process itself is matched by pid, so it is left out whatever the prefixes say.
        if (pid && *pid == self) {
            excluded.push_back(process);
            continue;
        }
        auto bundleID = CoreAudioProperty::string(hardware, process, audio::kProcessBundleID, audio::kScopeGlobal)
                            .value_or("");
        // A process without a bundle identifier can match no prefix, so it stays in the recording.
        if (bundleID.empty()) continue;
        for (const auto& prefix : prefixes) {
            // A plain text prefix, not a dotted component: "com.a" matches "com.a.helper" and also
            // "com.ab". An empty prefix would match every process that has a bundle identifier.
            if (bundleID.compare(0, prefix.size(), prefix) == 0) {
                excluded.push_back(process);
                break;
            }
        }
    }
    return excluded;
}

} // namespace

SystemAudioTap::SystemAudioTap(Platform& platform)
    : platform_(platform), ioQueue_(platform.runtime->makeQueue("com.tovenlabs.zelto.system-audio-io")) {}

void SystemAudioTap::start(const std::vector<std::string>& excludedBundleIDPrefixes,
                           const std::optional<std::vector<AudioObjectID>>& onlyProcesses,
                           std::function<void(AudioChunk)> onChunk) {
    AudioIO& io = *platform_.audioIO;
    ProcessTapDescription tap;
    // An empty list counts as no list, so it taps everything but the exclusions. The meaning of
    // tap.processes turns with global: the processes to record when it is unset, those to leave
    // out when it is set.
    if (onlyProcesses && !onlyProcesses->empty()) {
        tap.processes = *onlyProcesses;
    } else {
        tap.global = true;
        tap.processes = ownProcessObjects(*platform_.audioHardware, excludedBundleIDPrefixes);
    }
    tap.uuid = makeUuid();
    tap.name = tapName;
    tap.isPrivate = true;
    tap.muteBehavior = 0;
    // Every failure leaves through here. stop() removes only what has been stored in the fields so
    // far, and the throw ends start, so the calls below need no return after it.
    auto fail = [this](CaptureError error) {
        stop();
        throw error;
    };
    if (AudioStatus status = io.createProcessTap(tap, tapID_))
        fail(CaptureError::coreAudio("create process tap", status));
    // Read before the IO proc is made, because its callback keeps a copy of the format.
    StreamFormat format;
    if (io.tapFormat(tapID_, format) != audio::kNoError) fail(CaptureError::unsupportedFormat());

    AggregateDeviceDescription aggregate;
    aggregate.name = tapName;
    aggregate.uid = std::string(kOwnTapUIDPrefix) + makeUuid();
    aggregate.isPrivate = true;
    aggregate.stacked = false;
    // The aggregate device finds the tap by this uuid, so it must be the one the tap was created
    // with.
    aggregate.taps = {tap.uuid};
    if (AudioStatus status = io.createAggregateDevice(aggregate, aggregateID_))
        fail(CaptureError::coreAudio("create aggregate device", status));

    // Kept in a local until creation succeeds, so that stop() never destroys an IO proc that was
    // not made.
    AudioIOProcID proc = 0;
    AudioStatus created = io.createIOProcID(
        aggregateID_, ioQueue_,
        [format, onChunk = std::move(onChunk)](const AudioBufferList& input, uint64_t hostTime) {
            if (auto chunk = AudioChunk::mono(input, format, hostTime)) onChunk(std::move(*chunk));
        },
        proc);
    if (created != audio::kNoError) fail(CaptureError::coreAudio("create IO proc", created));
    // Stored before the device starts, so a failed start destroys the IO proc as well.
    procID_ = proc;
    if (AudioStatus status = io.startDevice(aggregateID_, proc))
        fail(CaptureError::coreAudio("start aggregate device", status));
}

void SystemAudioTap::stop() {
    AudioIO& io = *platform_.audioIO;
    // The device is stopped before its IO proc is destroyed, and the aggregate device goes before
    // the tap it contains. Each field is reset on the way, with 0 meaning no object, so a second
    // call does nothing.
    if (procID_) {
        io.stopDevice(aggregateID_, *procID_);
        io.destroyIOProcID(aggregateID_, *procID_);
        procID_.reset();
    }
    if (aggregateID_ != 0) {
        io.destroyAggregateDevice(aggregateID_);
        aggregateID_ = 0;
    }
    if (tapID_ != 0) {
        io.destroyProcessTap(tapID_);
        tapID_ = 0;
    }
}

std::vector<AudioObjectID> SystemAudioTap::processObjects(Platform& platform, const std::string& bundleID) {
    const AudioHardware& hardware = *platform.audioHardware;
    // Both sides of each comparison go through key(), so identifiers that fold to the same key
    // count as one application.
    const std::string target = MeetingAppSettings::key(bundleID);
    std::vector<AudioObjectID> found;
    for (AudioObjectID process : CoreAudioProperty::objectIDs(hardware, audio::kSystemObject,
                                                              audio::kHardwareProcessObjectList,
                                                              audio::kScopeGlobal)) {
        auto pid = CoreAudioProperty::uint32(hardware, process, audio::kProcessPID, audio::kScopeGlobal);
        if (!pid) continue;
        auto own = CoreAudioProperty::string(hardware, process, audio::kProcessBundleID, audio::kScopeGlobal)
                       .value_or("");
        if (!own.empty() && MeetingAppSettings::key(own) == target) {
            found.push_back(process);
            continue;
        }
        // A helper process whose responsible application is the one asked for.
        if (!platform.appRegistry) continue;
        auto resolved = AppIdentity::resolve(*platform.appRegistry, int32_t(*pid), own);
        if (resolved && MeetingAppSettings::key(resolved->bundleID) == target) found.push_back(process);
    }
    // TapScope compares its lists element by element, so without a fixed order {7, 3} and {3, 7}
    // would look like different scopes.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace zelto
