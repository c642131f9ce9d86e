// Records one meeting into its directory: the microphone and the computer's
// audio, each into its track file, with source rebuilds, stall watchdogs,
// pause, device changes, live PCM for the parent's live text and a journal
// kept in manifest.json. Ends by finishing both tracks into the final
// manifest, or, for a discarded meeting, by deleting everything.
//
// Created on the main thread; everything else runs on the capture's own
// serial queue. Callbacks hold the capture weakly; work queued for a call
// holds it until it has run, so the owner may drop it after `finish`.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture/capture_health.h"
#include "capture/capture_track.h"
#include "capture/live_mix.h"
#include "capture/live_pcm_encoder.h"
#include "capture/microphone_source.h"
#include "capture/system_audio_tap.h"
#include "detection/core_audio.h"
#include "detection/meeting.h"
#include "detection/microphone_selection.h"
#include "protocol/live_meeting.h"
#include "protocol/live_source.h"
#include "records/discard_ledger.h"
#include "records/manifest.h"
#include "runtime/runtime.h"

namespace zelto {

struct Platform;

struct CaptureConfiguration {
    int bitRate = 48000;
    double fragmentInterval = 2.0;
    // How long each track may take to write out its pending audio at the end.
    double finishTimeout = 10.0;
    // Applications the all-applications tap leaves out.
    std::vector<std::string> excludedBundleIDPrefixes{"com.tovenlabs."};
    // Mix what the tracks have written for good while the meeting goes on,
    // so that the hand-off has only the end left to mix.
    bool mixWhileRecording = true;
    bool operator==(const CaptureConfiguration&) const = default;
};

class MeetingCapture : public std::enable_shared_from_this<MeetingCapture> {
public:
    static constexpr const char* microphoneFile = "microphone.mp4";
    static constexpr const char* systemFile = "system.mp4";
    static constexpr const char* queueLabel = "com.tovenlabs.zelto.meeting-capture";
    // 100 ms at 16 kHz.
    static constexpr int liveFrameSamples = 1600;
    static constexpr double tickInterval = 0.1;
    // No tick for this long: the helper was held off the processor.
    static constexpr double heldOffAfter = 1.0;
    // How long the finish waits for the sources to deliver up to the end.
    static constexpr double deliverAtMost = 2.0;
    // The wait looks again this often.
    static constexpr double deliveredWithin = 0.05;
    // The live mix hears of the tracks every 5 s: they are read a minute of
    // fragments at a time anyway.
    static constexpr int64_t liveMixTicks = 50;

    using MakeTrack = std::function<std::shared_ptr<CaptureTrack>(const std::filesystem::path&)>;
    using StatusCallback = std::function<void(const CaptureStatus&)>;
    using FailureCallback = std::function<void()>;
    // (meeting id, source, host seconds of the first sample, 16-bit LE PCM)
    using LivePCMCallback =
        std::function<void(const std::string&, LiveSource, double, const std::vector<uint8_t>&)>;
    using Completion = std::function<void(const MeetingManifest&)>;

    // Creates the directory, both track writers and the first manifest; throws
    // the first failure of those steps (a directory it created is removed
    // again). The microphone is a MicrophoneSource over the platform.
    static std::shared_ptr<MeetingCapture> make(Platform& platform, const Meeting& meeting,
                                                const std::filesystem::path& directory,
                                                std::optional<MicrophoneSelection> microphone,
                                                MeetingAudio meetingAudio, DiscardLedger discards,
                                                CaptureConfiguration configuration = {});
    // The same with any microphone input and track maker (called once per
    // track file, may throw).
    static std::shared_ptr<MeetingCapture> make(Platform& platform, const Meeting& meeting,
                                                const std::filesystem::path& directory,
                                                std::optional<MicrophoneSelection> microphone,
                                                MeetingAudio meetingAudio, DiscardLedger discards,
                                                CaptureConfiguration configuration,
                                                std::shared_ptr<MicrophoneInput> microphoneInput,
                                                MakeTrack makeTrack);
    // The standard track maker: AAC in fragmented MP4 with the configuration's settings.
    static MakeTrack standardTrackMaker(const CaptureConfiguration& configuration);

    ~MeetingCapture();
    MeetingCapture(const MeetingCapture&) = delete;
    MeetingCapture& operator=(const MeetingCapture&) = delete;

    const Meeting& meeting() const { return meeting_; }
    const std::filesystem::path& directory() const { return directory_; }
    // Where the meeting's directory is now: it is held open, so a data
    // folder moved while the meeting records is followed.
    std::filesystem::path location() const;

    // Set by the owner before start(). onStatus (every 0.1 s) and onFailure
    // (at most once) run on the main queue, onLivePCM on the capture queue.
    StatusCallback onStatus;
    FailureCallback onFailure;
    LivePCMCallback onLivePCM;

    // Begins recording; returns at once.
    void start();

    // Ends the capture, once: stops the sources, flushes live PCM, finishes
    // both tracks within the time limit and writes the final manifest, then
    // calls `completion` on the main queue with it. With `discard`, deletes
    // the meeting directory instead. A second call does nothing and never
    // calls its completion.
    // `endedAt`: when the meeting ended, if before now (the manifest's end).
    // The meeting is what lies between its start and its end, pauses out:
    // each track's dropped seconds are what its source did not deliver of
    // that span, and the meeting is complete only when no track dropped any.
    void finish(MeetingEndReason reason, bool discard, Completion completion,
                std::optional<double> endedAt = std::nullopt);
    // Makes a discard durable before anything is deleted (main thread,
    // synchronous): the ledger, else a durable `discarded` manifest. Nothing
    // on success, else the error's text; the meeting then goes on recording.
    std::optional<std::string> commitDiscard();

    // Live PCM on or off (works after finishing has begun too).
    void setLive(bool enabled);
    // Pause (true) or resume; a paused meeting writes nothing and its tracks
    // continue after the pause without a hole.
    void setPaused(bool paused);
    // Follows a newly chosen microphone; none means no usable microphone.
    void switchMicrophone(std::optional<MicrophoneSelection> to);
    void setMeetingAudio(MeetingAudio meetingAudio);
    // The sound server is away, or the meeting waits for its app to come
    // back after it (true): the sources stop and report their devices lost.
    // When the wait ends they start again; the gap is a hole in each track.
    void waitForAudioService(bool waiting);
    // While held (the meeting may yet turn out to have ended before now, at
    // the sound server's loss), what the sources deliver is kept back:
    // neither written nor sent live, at most `maxHeldSeconds` of each source.
    // When the hold ends it joins the tracks in its place (not live: it is
    // live no more); finishing drops it, nothing of it left on disk.
    void holdAudio(bool held);
    static constexpr double maxHeldSeconds = 120;
    // Journals each change of the capture's health.
    void recordHealth(CaptureHealth health);

    // The capture queue, where every operation above runs.
    const std::shared_ptr<Executor>& queue() const { return queue_; }

    // What the status says of one track at `now`.
    // Frames count as arriving from `catchingUpFrom` on too (see tick).
    static TrackStatus trackStatus(const CaptureTrack& track, std::optional<CaptureHealth::Status> problem,
                                   std::optional<double> startedAt, double now, double catchingUpFrom = -INFINITY);

private:
    MeetingCapture(Platform& platform, const Meeting& meeting, const std::filesystem::path& directory,
                   std::optional<MicrophoneSelection> microphone, MeetingAudio meetingAudio,
                   DiscardLedger discards, CaptureConfiguration configuration,
                   std::shared_ptr<MicrophoneInput> microphoneInput);

    // All on the capture queue.
    bool startMicrophone();
    void startSystemAudio(std::optional<std::string> reason);
    TapScope currentScope();
    void checkProcessList();
    void handleChunk(LiveSource source, AudioChunk chunk);
    // Puts a chunk (its time on the tracks' time line) into its track; false
    // when none of it belongs to the meeting.
    bool place(LiveSource source, AudioChunk& chunk);
    // Keeps a chunk (stamped for its track) back while the audio is held.
    void keepHeld(LiveSource source, AudioChunk chunk);
    void emitFrames(LiveSource source, const std::vector<LivePCMFrame>& frames);
    void liveFlush();
    void record(MeetingManifest::Event::Kind kind, std::optional<std::string> detail = std::nullopt);
    // Journals why the microphone is not running, once until it runs again.
    void microphoneUnavailable(const std::string& detail);
    // Host ticks paused so far, the running pause included.
    uint64_t pausedTicksAt(uint64_t host) const;
    void tick();
    void restartMicrophoneIfStalled(double now);
    void finishTracks(MeetingEndReason reason, double end, Completion completion);
    // Ends the capture once each running source has delivered up to `end`
    // (host seconds on the tracks' time line), or the wait runs out.
    void finishWhenDelivered(MeetingEndReason reason, double end, double endHost, double waitUntil,
                             Completion completion);
    // The source was started on purpose (the start, a resume): until it
    // delivers, the time it takes is its start-up, no loss, unless it was
    // taken away and is not back.
    void startingUp(LiveSource source, double timeline);
    // The source was taken away (no server, a lost device, a stall): the time
    // until it delivers again is no start-up.
    void takenAway(LiveSource source);
    // Where wall-clock time `wall` lies on the tracks' time line.
    double timelineAt(double wall) const;
    // Opens or closes a stretch of appSilent_ as the tap waits for the
    // meeting application or not (a pause or an outage closes it).
    void followAppSilence();
    void finishDiscarded(MeetingEndReason reason, Completion completion);
    void stopSources();
    void advanceLiveMix();
    void padStalledTracks();
    void dropLiveMix();
    void writeManifestUnlessDiscarded();
    double now() const;
    uint64_t hostNow() const;

    Platform& platform_;
    const Meeting meeting_;
    const std::filesystem::path directory_;
    int folder_ = -1; // the directory, open from its creation
    const CaptureConfiguration configuration_;
    const DiscardLedger discards_;
    std::mutex persistence_;
    bool discardDecided_ = false; // under persistence_
    std::shared_ptr<Executor> queue_;
    std::shared_ptr<CaptureTrack> microphoneTrack_;
    std::shared_ptr<CaptureTrack> systemTrack_;
    std::shared_ptr<LiveMix> liveMix_; // left to the hand-off once the tracks are finished
    std::unique_ptr<SystemAudioTap> tap_;
    std::shared_ptr<MicrophoneInput> microphone_;
    MeetingManifest manifest_;
    bool liveEnabled_ = false;
    std::map<LiveSource, std::unique_ptr<LivePCMEncoder>> liveEncoders_;
    std::optional<MicrophoneSelection> microphoneSelection_;
    MeetingAudio meetingAudio_;
    TapScope tapScope_ = TapScope::everyApp();
    std::optional<CoreAudioListener> processListListener_;
    bool paused_ = false;
    bool started_ = false;
    bool waiting_ = false;
    bool held_ = false;
    struct HeldChunk {
        LiveSource source;
        AudioChunk chunk; // host time on the tracks' time line
    };
    std::vector<HeldChunk> heldChunks_;
    std::map<LiveSource, double> heldSeconds_;
    // When each source last delivered while held: its frames still arrive.
    std::map<LiveSource, double> heldArrivedAt_;
    double waitingSince_ = 0;
    uint64_t waitingPausedTicks_ = 0;
    std::optional<std::string> microphoneUnavailable_;
    uint64_t pausedTicks_ = 0;
    std::optional<uint64_t> pausedAtTicks_;
    // Every pause so far, in host seconds since the capture began.
    std::vector<Stretch> pauses_;
    // Where on the time line the meeting application had no audio process
    // to tap: its silence then is what it played, no audio lost.
    std::vector<Stretch> appSilent_;
    std::optional<double> appSilentSince_;
    TapWatchdog watchdog_;
    TapWatchdog microphoneWatchdog_;
    TimerHandle timer_;
    std::optional<CoreAudioListener> outputListener_;
    int64_t ticks_ = 0;
    std::map<LiveSource, double> startingUpSince_;       // on the time line
    std::map<LiveSource, std::vector<Stretch>> startUps_; // each source's, ended
    std::set<LiveSource> away_;                           // taken away, not back
    bool ending_ = false;                                 // finish asked for
    std::optional<double> endHost_; // where the tracks end, while the sources catch up
    std::optional<double> lastTickAt_;
    // After the helper was held off, until the sources have had time to
    // hand over what waited for it: see tick.
    double catchingUpFrom_ = -INFINITY;
    bool finished_ = false;
    bool reportedFailure_ = false;
    CaptureHealth lastRecordedHealth_;
    std::optional<CaptureHealth::Status> microphoneProblem_;
    std::optional<CaptureHealth::Status> systemProblem_;
    double microphoneStartedAt_;
    double systemStartedAt_;
    const double startedAt_;
    const double epochHostSeconds_;
    // Seconds after the epoch at which the sources were first asked to start.
    double sourcesAskedAt_ = 0;
};

} // namespace zelto
