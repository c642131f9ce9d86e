// What the controller drives of one meeting's capture. The meeting capture
// stands behind it in the helper; tests put a scripted one in its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_health.h"
#include "detection/meeting.h"
#include "detection/microphone_selection.h"
#include "protocol/live_meeting.h"
#include "protocol/live_source.h"
#include "records/discard_ledger.h"
#include "records/manifest.h"

namespace zelto {

class MeetingRecording {
public:
    struct Callbacks {
        // Main queue, on every status tick.
        std::function<void(const CaptureStatus&)> onStatus;
        // Main queue, once, when a track writer failed.
        std::function<void()> onFailure;
        // The capture's own queue: (meeting id, source, seconds, PCM bytes).
        std::function<void(const std::string&, LiveSource, double, const std::vector<uint8_t>&)>
            onLivePCM;
    };

    // What a new recording is made from.
    struct Request {
        Meeting meeting;
        std::filesystem::path directory;
        std::optional<MicrophoneSelection> microphone;
        MeetingAudio meetingAudio = MeetingAudio::all;
        DiscardLedger discards{std::filesystem::path()};
    };

    // Creates the meeting's directory, tracks and manifest; throws on failure.
    using Make = std::function<std::shared_ptr<MeetingRecording>(const Request&)>;

    virtual ~MeetingRecording() = default;
    virtual const Meeting& meeting() const = 0;
    virtual const std::filesystem::path& directory() const = 0;

    // The callbacks are in place before anything is captured.
    virtual void start(Callbacks callbacks) = 0;
    virtual void setLive(bool live) = 0;
    virtual void setPaused(bool paused) = 0;
    virtual void setMeetingAudio(MeetingAudio audio) = 0;
    virtual void switchMicrophone(const std::optional<MicrophoneSelection>& selection) = 0;
    virtual void recordHealth(const CaptureHealth& health) = 0;
    // While true the sources wait for the sound server (and the meeting's
    // application after it); the gap counts as dropped audio.
    virtual void waitForAudioService(bool waiting) = 0;
    // While true the meeting may yet turn out to have ended at the sound
    // server's loss: what the sources deliver is kept back, neither written
    // nor sent live; false: it joins the tracks. A finish drops it.
    virtual void holdAudio(bool held) = 0;
    // Makes the discard durable now; the error text when it could not.
    virtual std::optional<std::string> commitDiscard() = 0;
    // Stops and completes the record; `completion` runs later on the main
    // queue. `endedAt`: when the meeting ended, if before now.
    virtual void finish(MeetingEndReason reason, bool discard, std::optional<double> endedAt,
                        std::function<void(const MeetingManifest&)> completion) = 0;
};

} // namespace zelto
