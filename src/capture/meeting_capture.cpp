#include "capture/meeting_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "capture/capture_error.h"
#include "capture/host_time.h"
#include "capture/meeting_mixer.h"
#include "capture/mix_frontier.h"
#include "platform/audio_hardware.h"
#include "platform/permissions.h"
#include "platform/platform.h"
#include "records/manifest_store.h"
#include "support/files.h"
#include "support/log.h"
#include "support/raw_enum.h"
#include "support/text.h"

namespace zelto {

namespace fs = std::filesystem;
using EventKind = MeetingManifest::Event::Kind;
using Role = MeetingManifest::TrackRole;
using namespace audio;

namespace {
constexpr const char* kCaptureLog = "capture";
constexpr double kEndHeardWithin = 1.0;

std::string describe(const std::exception& error) { return logDescription(error); }

MeetingManifest::Track newTrack(Role role, const char* file, std::optional<MicrophoneSelection> microphone) {
    MeetingManifest::Track track;
    track.role = role;
    track.file = file;
    track.codec = "aac";
    track.container = "mp4-fragmented";
    track.sampleRate = CaptureTrack::sampleRate;
    track.channels = 1;
    track.microphone = std::move(microphone);
    return track;
}
} // namespace

MeetingCapture::MakeTrack MeetingCapture::standardTrackMaker(const CaptureConfiguration& configuration) {
    return [bitRate = configuration.bitRate, fragment = configuration.fragmentInterval](const fs::path& file) {
        auto sink = std::make_shared<AssetWriterSink>(file, CaptureTrack::format().sampleRate, bitRate, fragment);
        return std::make_shared<CaptureTrack>(file, std::move(sink));
    };
}

std::shared_ptr<MeetingCapture> MeetingCapture::make(Platform& platform, const Meeting& meeting,
                                                     const fs::path& directory,
                                                     std::optional<MicrophoneSelection> microphone,
                                                     MeetingAudio meetingAudio, DiscardLedger discards,
                                                     CaptureConfiguration configuration) {
    auto input = std::make_shared<MicrophoneSource>(std::make_shared<SystemMicrophoneHAL>(platform), platform);
    auto maker = standardTrackMaker(configuration);
    return make(platform, meeting, directory, std::move(microphone), meetingAudio, std::move(discards),
                std::move(configuration), std::move(input), std::move(maker));
}

std::shared_ptr<MeetingCapture> MeetingCapture::make(Platform& platform, const Meeting& meeting,
                                                     const fs::path& directory,
                                                     std::optional<MicrophoneSelection> microphone,
                                                     MeetingAudio meetingAudio, DiscardLedger discards,
                                                     CaptureConfiguration configuration,
                                                     std::shared_ptr<MicrophoneInput> microphoneInput,
                                                     MakeTrack makeTrack) {
    std::shared_ptr<MeetingCapture> capture(new MeetingCapture(platform, meeting, directory, microphone,
                                                               meetingAudio, std::move(discards),
                                                               std::move(configuration), std::move(microphoneInput)));
    std::error_code ec;
    const bool existed = fs::exists(fs::symlink_status(directory, ec));
    // Recordings of calls are the owner's alone. Throws: nothing to undo yet.
    if (!createPrivateDirectories(directory, ec)) throw fs::filesystem_error("create", directory, ec);
    capture->folder_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    try {
        capture->microphoneTrack_ = makeTrack(directory / microphoneFile);
        capture->systemTrack_ = makeTrack(directory / systemFile);
        capture->manifest_ = MeetingManifest(
            meeting, {newTrack(Role::microphone, microphoneFile, microphone), newTrack(Role::system, systemFile, {})});
        // No lock yet: no other thread knows the capture.
        ManifestStore::write(capture->manifest_, directory);
        if (capture->configuration_.mixWhileRecording) {
            auto partial = directory / (std::string(MeetingMixer::partialPrefix) + "." + makeUuid() + ".mp4");
            capture->liveMix_ = LiveMix::make(platform.runtime->pool(), directory, {microphoneFile, systemFile},
                                              std::move(partial), MeetingMixer::encoderLayout());
            LiveMix::publish(capture->liveMix_);
        }
    } catch (...) {
        if (!existed) {
            // Track writers hold files in the directory: let them go first.
            if (capture->microphoneTrack_) capture->microphoneTrack_->cancel();
            if (capture->systemTrack_) capture->systemTrack_->cancel();
            fs::remove_all(directory, ec);
        }
        throw;
    }
    return capture;
}

MeetingCapture::MeetingCapture(Platform& platform, const Meeting& meeting, const fs::path& directory,
                               std::optional<MicrophoneSelection> microphone, MeetingAudio meetingAudio,
                               DiscardLedger discards, CaptureConfiguration configuration,
                               std::shared_ptr<MicrophoneInput> microphoneInput)
    : platform_(platform), meeting_(meeting), directory_(directory), configuration_(std::move(configuration)),
      discards_(std::move(discards)), queue_(platform.runtime->makeQueue(queueLabel)),
      tap_(std::make_unique<SystemAudioTap>(platform)), microphone_(std::move(microphoneInput)),
      microphoneSelection_(std::move(microphone)), meetingAudio_(meetingAudio),
      microphoneStartedAt_(platform.runtime->clock().wall()), systemStartedAt_(microphoneStartedAt_),
      startedAt_(microphoneStartedAt_), epochHostSeconds_(platform.runtime->clock().host()) {
    liveEncoders_[LiveSource::mic] = std::make_unique<LivePCMEncoder>(liveFrameSamples);
    liveEncoders_[LiveSource::system] = std::make_unique<LivePCMEncoder>(liveFrameSamples);
    watchdog_.lastRebuildAt = startedAt_;
    microphoneWatchdog_.lastRebuildAt = startedAt_;
}

MeetingCapture::~MeetingCapture() {
    // A capture dropped without finishing leaves nothing running behind it;
    // its track files keep what they hold.
    if (!finished_) dropLiveMix();
    timer_.cancel();
    if (outputListener_) outputListener_->unregister();
    if (processListListener_) processListListener_->unregister();
    if (tap_) tap_->stop();
    if (microphone_) microphone_->stop();
    if (folder_ >= 0) ::close(folder_);
}

fs::path MeetingCapture::location() const {
    if (folder_ < 0) return directory_;
    return currentPath(folder_).value_or(directory_);
}

double MeetingCapture::now() const { return platform_.runtime->clock().wall(); }

uint64_t MeetingCapture::hostNow() const { return hostTicks(platform_.runtime->clock().host()); }

// ---- Start and sources ----

void MeetingCapture::start() {
    queue_->post([self = shared_from_this()] {
        self->started_ = true;
        self->sourcesAskedAt_ = hostSeconds(self->hostNow()) - self->epochHostSeconds_;
        // The capture's own setting up counts with the sources' start-up.
        self->startingUp(LiveSource::mic, 0);
        self->startingUp(LiveSource::system, 0);
        self->startMicrophone();
        self->startSystemAudio(std::nullopt);
        std::weak_ptr<MeetingCapture> weak = self;
        self->outputListener_ = CoreAudioListener::make(
            self->platform_.audioHardware, kSystemObject, kHardwareDefaultOutputDevice, kScopeGlobal, self->queue_,
            [weak] {
                auto capture = weak.lock();
                if (!capture || capture->finished_ || capture->ending_ || capture->paused_ || capture->waiting_) return;
                capture->watchdog_.lastRebuildAt = capture->now();
                capture->startSystemAudio("outputDeviceChanged");
            });
        self->processListListener_ = CoreAudioListener::make(
            self->platform_.audioHardware, kSystemObject, kHardwareProcessObjectList, kScopeGlobal, self->queue_,
            [weak] {
                if (auto capture = weak.lock()) capture->checkProcessList();
            });
        self->timer_ = self->queue_->postRepeating(tickInterval, [weak] {
            if (auto capture = weak.lock()) capture->tick();
        });
    });
}

bool MeetingCapture::startMicrophone() {
    microphone_->stop();
    microphoneStartedAt_ = now();
    microphoneWatchdog_.lastRebuildAt = microphoneStartedAt_;
    microphoneProblem_.reset();
    // Without a sound server there is no device, whatever the permission reads.
    const bool noServer =
        platform_.audioHardware && !CoreAudioProperty::serviceRunning(*platform_.audioHardware);
    if (!microphoneSelection_ || noServer) {
        // No input at all was never there to lose; a server that went took it.
        if (noServer) takenAway(LiveSource::mic);
        microphoneProblem_ = CaptureHealth::Status::deviceLost;
        microphoneUnavailable("noDevice");
        return false;
    }
    auto permission = platform_.permissions ? platform_.permissions->status(Permission::microphone)
                                            : PermissionStatus::granted;
    if (permission == PermissionStatus::denied || permission == PermissionStatus::restricted) {
        microphoneProblem_ = CaptureHealth::Status::permissionDenied;
        microphoneUnavailable("permission");
        return false;
    }
    std::weak_ptr<MeetingCapture> weak = weak_from_this();
    try {
        microphone_->start(
            microphoneSelection_->uid,
            [weak](AudioChunk chunk) {
                if (auto capture = weak.lock())
                    capture->queue_->post([capture, chunk = std::move(chunk)]() mutable {
                        capture->handleChunk(LiveSource::mic, std::move(chunk));
                    });
            },
            [weak] {
                if (auto capture = weak.lock())
                    capture->queue_->post([weak] {
                        auto c = weak.lock();
                        if (c && !c->finished_ && !c->ending_ && !c->paused_ && !c->waiting_) c->startMicrophone();
                    });
            });
        // Each source takes its own time to start (again): a resume, a device
        // switched, the server back.
        microphoneTrack_->placeNextAtItsTime();
        microphoneUnavailable_.reset();
        return true;
    } catch (const std::exception& error) {
        logError(kCaptureLog, "microphone failed: " + describe(error));
        auto* capture = dynamic_cast<const CaptureError*>(&error);
        bool lost = capture && capture->kind() == CaptureError::Kind::deviceUnavailable;
        takenAway(LiveSource::mic);
        microphoneProblem_ = lost ? CaptureHealth::Status::deviceLost : CaptureHealth::Status::streamError;
        microphoneUnavailable(lost ? "device_lost" : "stream_error");
        return false;
    }
}

TapScope MeetingCapture::currentScope() {
    if (meeting_.app && meetingAudio_ == MeetingAudio::app) {
        auto processes = SystemAudioTap::processObjects(platform_, meeting_.app->bundleID);
        return processes.empty() ? TapScope::waitingForApp() : TapScope::only(std::move(processes));
    }
    return TapScope::everyApp();
}

void MeetingCapture::startSystemAudio(std::optional<std::string> reason) {
    tap_->stop();
    // Its live stream ends with it: the part of a frame it holds goes now, not at the finish.
    emitFrames(LiveSource::system, liveEncoders_[LiveSource::system]->flush());
    systemProblem_.reset();
    tapScope_ = currentScope();
    followAppSilence();
    if (tapScope_.kind == TapScope::Kind::waitingForApp) return;
    systemStartedAt_ = now();
    std::optional<std::vector<AudioObjectID>> only;
    if (tapScope_.kind == TapScope::Kind::only) only = tapScope_.processes;
    std::weak_ptr<MeetingCapture> weak = weak_from_this();
    try {
        tap_->start(configuration_.excludedBundleIDPrefixes, only, [weak](AudioChunk chunk) {
            if (auto capture = weak.lock())
                capture->queue_->post([capture, chunk = std::move(chunk)]() mutable {
                    capture->handleChunk(LiveSource::system, std::move(chunk));
                });
        });
        systemTrack_->placeNextAtItsTime();
        if (reason) record(EventKind::systemAudioRebuilt, *reason);
    } catch (const std::exception& error) {
        logError(kCaptureLog, "system audio failed: " + describe(error));
        takenAway(LiveSource::system);
        systemProblem_ = CaptureHealth::Status::streamError;
        record(EventKind::systemAudioUnavailable, reason.value_or("startFailed"));
    }
}

void MeetingCapture::checkProcessList() {
    if (finished_ || ending_ || paused_ || waiting_ || tapScope_.kind == TapScope::Kind::everyApp || !meeting_.app)
        return;
    if (currentScope() == tapScope_) return;
    watchdog_.lastRebuildAt = now();
    startSystemAudio("meetingAppProcessesChanged");
}

// ---- Chunks and live PCM ----

void MeetingCapture::handleChunk(LiveSource source, AudioChunk chunk) {
    if (finished_ || paused_ || waiting_) return;
    // The source delivers, its audio still to be placed: it has not stalled.
    if (chunk.samples.empty()) {
        if (!held_) (source == LiveSource::mic ? microphoneTrack_ : systemTrack_)->process(chunk, now());
        return;
    }
    // Audio captured before the meeting began (a source hands over what it
    // held when it was asked) is no part of it: the tracks begin at the start.
    const double early = (epochHostSeconds_ - hostSeconds(chunk.hostTime)) * chunk.sampleRate;
    if (early >= 1) {
        const auto drop = size_t(std::min<double>(std::llround(early), double(chunk.samples.size())));
        if (drop == chunk.samples.size()) return;
        chunk.samples.erase(chunk.samples.begin(), chunk.samples.begin() + std::ptrdiff_t(drop));
        chunk.hostTime += hostTicks(double(drop) / chunk.sampleRate);
    }
    // The track's time line closes every pause; live PCM keeps the chunk's own time.
    const uint64_t own = chunk.hostTime;
    chunk.hostTime = own > pausedTicks_ ? own - pausedTicks_ : 0;
    if (held_) return keepHeld(source, std::move(chunk));
    if (!place(source, chunk)) return;
    if (!liveEnabled_) return;
    chunk.hostTime = own;
    emitFrames(source, liveEncoders_[source]->append(chunk));
}

bool MeetingCapture::place(LiveSource source, AudioChunk& chunk) {
    // Audio after the end is no part of the meeting.
    if (endHost_) {
        const double room = (*endHost_ - hostSeconds(chunk.hostTime)) * chunk.sampleRate;
        if (room < 1) return false;
        if (double(chunk.samples.size()) > room) chunk.samples.resize(size_t(room));
    }
    away_.erase(source);
    if (auto since = startingUpSince_.find(source); since != startingUpSince_.end()) {
        const double first = hostSeconds(chunk.hostTime) - epochHostSeconds_;
        if (first > since->second) startUps_[source].push_back({since->second, first});
        startingUpSince_.erase(since);
    }
    (source == LiveSource::mic ? microphoneTrack_ : systemTrack_)->process(chunk, now());
    return true;
}

void MeetingCapture::keepHeld(LiveSource source, AudioChunk chunk) {
    if (chunk.sampleRate <= 0) return;
    heldArrivedAt_[source] = now();
    const double seconds = double(chunk.samples.size()) / chunk.sampleRate;
    // Beyond the bound the rest is a hole, should the meeting go on.
    if (heldSeconds_[source] + seconds > maxHeldSeconds) return;
    heldSeconds_[source] += seconds;
    heldChunks_.push_back({source, std::move(chunk)});
}

void MeetingCapture::emitFrames(LiveSource source, const std::vector<LivePCMFrame>& frames) {
    for (const auto& frame : frames)
        if (onLivePCM) onLivePCM(meeting_.id, source, frame.t, frame.data);
}

void MeetingCapture::liveFlush() {
    for (LiveSource source : {LiveSource::mic, LiveSource::system})
        emitFrames(source, liveEncoders_[source]->flush());
}

// ---- Journal ----

void MeetingCapture::record(EventKind kind, std::optional<std::string> detail) {
    manifest_.events.push_back(MeetingManifest::Event{now() - startedAt_, kind, std::move(detail)});
    writeManifestUnlessDiscarded();
}

void MeetingCapture::microphoneUnavailable(const std::string& detail) {
    // A lost server reaches the microphone several ways at once (its stream,
    // its device, the owner): one entry says it.
    if (microphoneUnavailable_ == detail) return;
    microphoneUnavailable_ = detail;
    record(EventKind::microphoneUnavailable, detail);
}

void MeetingCapture::writeManifestUnlessDiscarded() {
    std::lock_guard lock(persistence_);
    if (discardDecided_) return;
    try {
        ManifestStore::write(manifest_, location());
    } catch (const std::exception&) {
        // The next journal entry tries again.
    }
}

// ---- Status, watchdogs and health ----

TrackStatus MeetingCapture::trackStatus(const CaptureTrack& track, std::optional<CaptureHealth::Status> problem,
                                        std::optional<double> startedAt, double now, double catchingUpFrom) {
    TrackStatus status;
    status.problem = problem;
    status.sinceStart = startedAt ? now - *startedAt : 0;
    auto last = track.lastCallbackAt();
    status.framesArriving = last && now - std::max(*last, catchingUpFrom) < CaptureHealth::noFramesAfter;
    status.level = status.framesArriving ? track.level() : 0;
    if (auto sound = track.lastSoundAt()) status.sinceSound = now - *sound;
    status.lastNonZeroAt = track.lastNonZeroAt();
    status.speechSeconds = track.speechSeconds();
    return status;
}

void MeetingCapture::tick() {
    if (finished_) return;
    const double at = now();
    ticks_ += 1;
    // Held off the processor (a loaded machine, a stop): what the sources
    // captured meanwhile waits for them to read it. For a moment nothing
    // counts as missing, the watchdogs wait afresh and no silence is padded
    // where that audio goes.
    if (lastTickAt_ && at - *lastTickAt_ > heldOffAfter) {
        catchingUpFrom_ = at;
        watchdog_.lastRebuildAt = std::max(watchdog_.lastRebuildAt, at);
        microphoneWatchdog_.lastRebuildAt = std::max(microphoneWatchdog_.lastRebuildAt, at);
    }
    lastTickAt_ = at;
    const bool catchingUp = at - catchingUpFrom_ < CaptureHealth::noFramesAfter;
    // Held audio is still to be placed: nothing may fill its place first.
    if (ticks_ % 10 == 0 && !catchingUp && !held_) padStalledTracks();
    if (ticks_ % liveMixTicks == 0) advanceLiveMix();
    if (ticks_ % 10 == 0) {
        if (!paused_ && !waiting_ && !ending_ && !held_ && tapScope_.kind != TapScope::Kind::waitingForApp &&
            watchdog_.shouldRebuild(at, systemTrack_->lastCallbackAt())) {
            logInfo(kCaptureLog, "rebuilding system audio tap: no frames");
            takenAway(LiveSource::system);
            // Rebuilt for want of frames: not a fresh start, so a tap that falls
            // silent again after every rebuild still shows no frames.
            const double stalledSince = systemStartedAt_;
            startSystemAudio("noFrames");
            systemStartedAt_ = stalledSince;
        }
        restartMicrophoneIfStalled(at);
        if (!reportedFailure_ && (microphoneTrack_->failure() || systemTrack_->failure())) {
            reportedFailure_ = true;
            std::weak_ptr<MeetingCapture> weak = weak_from_this();
            platform_.runtime->main().post([weak] {
                auto capture = weak.lock();
                if (capture && capture->onFailure) capture->onFailure();
            });
        }
    }
    // Built after the watchdogs, so that a rebuild made in this tick shows.
    CaptureStatus status;
    const bool waiting = tapScope_.kind == TapScope::Kind::waitingForApp;
    status.microphone = trackStatus(*microphoneTrack_, microphoneProblem_, microphoneStartedAt_, at, catchingUpFrom_);
    status.system = trackStatus(*systemTrack_, systemProblem_,
                                waiting ? std::nullopt : std::optional<double>(systemStartedAt_), at, catchingUpFrom_);
    status.capturingFor = at - startedAt_;
    status.microphoneSelection = microphoneSelection_;
    status.paused = paused_;
    status.onlyMeetingApp = tapScope_.kind != TapScope::Kind::everyApp;
    status.waitingForMeetingApp = waiting;
    if (held_)
        for (auto [source, track] : {std::pair{LiveSource::mic, &status.microphone}, {LiveSource::system, &status.system}})
            if (auto it = heldArrivedAt_.find(source); it != heldArrivedAt_.end())
                track->framesArriving = track->framesArriving || at - it->second < CaptureHealth::noFramesAfter;
    std::weak_ptr<MeetingCapture> weak = weak_from_this();
    platform_.runtime->main().post([weak, status] {
        auto capture = weak.lock();
        if (capture && capture->onStatus) capture->onStatus(status);
    });
}

void MeetingCapture::restartMicrophoneIfStalled(double at) {
    if (paused_ || waiting_ || ending_ || held_ || microphoneProblem_) return;
    if (!microphoneWatchdog_.shouldRebuild(at, microphoneTrack_->lastCallbackAt())) return;
    logInfo(kCaptureLog, "restarting microphone: no frames");
    takenAway(LiveSource::mic);
    // As with the tap: a restart for want of frames is no fresh start.
    const double stalledSince = microphoneStartedAt_;
    const bool started = startMicrophone();
    microphoneStartedAt_ = stalledSince;
    if (started) record(EventKind::microphoneRebuilt, "noFrames");
}

void MeetingCapture::recordHealth(CaptureHealth health) {
    queue_->post([self = shared_from_this(), health] {
        if (self->finished_ || health == self->lastRecordedHealth_) return;
        self->lastRecordedHealth_ = health;
        std::string detail = rawValue(health.status);
        if (health.track) detail += ":" + rawValue(*health.track);
        self->record(EventKind::healthChanged, detail);
    });
}

// ---- Controls ----

void MeetingCapture::setLive(bool enabled) {
    queue_->post([self = shared_from_this(), enabled] {
        if (enabled == self->liveEnabled_) return;
        self->liveEnabled_ = enabled;
        if (!enabled)
            for (auto& [source, encoder] : self->liveEncoders_) encoder->reset();
    });
}

void MeetingCapture::setPaused(bool paused) {
    queue_->post([self = shared_from_this(), paused] {
        if (self->finished_ || self->ending_ || paused == self->paused_) return;
        self->paused_ = paused;
        self->record(paused ? EventKind::paused : EventKind::resumed);
        const uint64_t host = self->hostNow();
        if (paused) {
            self->followAppSilence();
            self->pausedAtTicks_ = host;
            self->tap_->stop();
            self->microphone_->stop();
            self->liveFlush();
            return;
        }
        if (self->pausedAtTicks_) {
            self->pausedTicks_ += host > *self->pausedAtTicks_ ? host - *self->pausedAtTicks_ : 0;
            self->pauses_.push_back({hostSeconds(*self->pausedAtTicks_) - self->epochHostSeconds_,
                                     hostSeconds(host) - self->epochHostSeconds_});
            self->pausedAtTicks_.reset();
        }
        if (!self->started_ || self->waiting_) return;
        self->watchdog_.lastRebuildAt = self->now();
        const double at = self->timelineAt(self->now());
        self->startingUp(LiveSource::mic, at);
        self->startingUp(LiveSource::system, at);
        self->startMicrophone();
        self->startSystemAudio(std::nullopt);
    });
}

void MeetingCapture::startingUp(LiveSource source, double timeline) {
    if (!away_.count(source)) startingUpSince_[source] = timeline;
}

void MeetingCapture::takenAway(LiveSource source) {
    startingUpSince_.erase(source);
    away_.insert(source);
}

void MeetingCapture::followAppSilence() {
    const bool silent = started_ && !paused_ && !waiting_ && !finished_ &&
                        tapScope_.kind == TapScope::Kind::waitingForApp;
    if (silent == appSilentSince_.has_value()) return;
    const double at = timelineAt(now());
    if (silent) {
        // The tap hands the application's last audio over a moment late, and
        // its stop is heard a moment late: its silence begins where that
        // audio ended, unless more than a source's last moment lies between.
        appSilentSince_ = at;
        if (auto first = systemTrack_->timeline().firstHostSeconds) {
            const double end = *first - epochHostSeconds_ +
                               double(systemTrack_->timeline().framesPlaced) / CaptureTrack::sampleRate;
            if (end < at && at - end <= sourceEdgeSeconds) appSilentSince_ = end;
        }
    } else {
        appSilent_.push_back({*appSilentSince_, at});
        appSilentSince_.reset();
    }
}

void MeetingCapture::waitForAudioService(bool waiting) {
    queue_->post([self = shared_from_this(), waiting] {
        if (self->finished_ || self->ending_ || waiting == self->waiting_) return;
        self->waiting_ = waiting;
        if (waiting) {
            self->followAppSilence();
            self->waitingSince_ = self->now();
            self->waitingPausedTicks_ = self->pausedTicksAt(self->hostNow());
            self->tap_->stop();
            self->microphone_->stop();
            self->liveFlush();
            self->systemProblem_ = CaptureHealth::Status::deviceLost;
            self->takenAway(LiveSource::mic);
            self->takenAway(LiveSource::system);
            logInfo(kCaptureLog, "sources stopped: waiting for the sound server");
            if (self->microphoneProblem_ == CaptureHealth::Status::deviceLost) return; // already journalled
            self->microphoneProblem_ = CaptureHealth::Status::deviceLost;
            self->microphoneUnavailable("noDevice");
            return;
        }
        // Time paused is no time without the server.
        const double paused = hostSeconds(self->pausedTicksAt(self->hostNow()) - self->waitingPausedTicks_);
        const double gap = std::max(0.0, self->now() - self->waitingSince_ - paused);
        logInfo(kCaptureLog, "sources start again after " + std::to_string(std::lround(gap)) +
                          " s without the sound server");
        // Back: what they take to start again after a resume is start-up.
        self->away_.clear();
        self->systemProblem_.reset();
        if (!self->started_ || self->paused_) return;
        self->watchdog_.lastRebuildAt = self->now();
        self->startMicrophone();
        self->startSystemAudio(std::nullopt);
    });
}

void MeetingCapture::holdAudio(bool held) {
    queue_->post([self = shared_from_this(), held] {
        if (self->finished_ || self->ending_ || held == self->held_) return;
        self->held_ = held;
        auto kept = std::move(self->heldChunks_);
        self->heldChunks_.clear();
        self->heldSeconds_.clear();
        self->heldArrivedAt_.clear();
        if (held) {
            // What the live encoders hold came before the hold.
            self->liveFlush();
            logInfo(kCaptureLog, "audio held: the meeting may have ended when the sound server went");
            return;
        }
        logInfo(kCaptureLog, "held audio joins the tracks: " + std::to_string(kept.size()) + " chunks");
        for (auto& [source, chunk] : kept) self->place(source, chunk);
    });
}

void MeetingCapture::switchMicrophone(std::optional<MicrophoneSelection> to) {
    queue_->post([self = shared_from_this(), to = std::move(to)] {
        if (self->finished_ || self->ending_ || to == self->microphoneSelection_) return;
        // The same device, only surer or less sure of: it keeps recording,
        // since starting it again would lose what it hears meanwhile.
        const bool sameDevice = to && self->microphoneSelection_ && to->uid == self->microphoneSelection_->uid &&
                                !self->microphoneProblem_;
        // The microphone in use went away; a new one is there to start.
        if (!to && self->microphoneSelection_) self->takenAway(LiveSource::mic);
        if (to) self->away_.erase(LiveSource::mic);
        self->microphoneSelection_ = to;
        for (auto& track : self->manifest_.tracks)
            if (track.role == Role::microphone) {
                track.microphone = to;
                break;
            }
        std::optional<std::string> detail;
        if (to) detail = rawValue(to->transport) + (to->confirmed ? "" : ",unconfirmed");
        self->record(EventKind::microphoneChanged, detail);
        if (self->started_ && !self->paused_ && !self->waiting_ && !sameDevice) self->startMicrophone();
    });
}

void MeetingCapture::setMeetingAudio(MeetingAudio meetingAudio) {
    queue_->post([self = shared_from_this(), meetingAudio] {
        if (self->finished_ || self->ending_ || meetingAudio == self->meetingAudio_) return;
        self->meetingAudio_ = meetingAudio;
        if (self->started_ && !self->paused_ && !self->waiting_) self->startSystemAudio("meetingAudioChanged");
    });
}

// ---- Finish and discard ----

std::optional<std::string> MeetingCapture::commitDiscard() {
    std::lock_guard lock(persistence_);
    try {
        discards_.record(meeting_.id);
        discardDecided_ = true;
        return std::nullopt;
    } catch (const std::exception& error) {
        logError(kCaptureLog, "discard ledger could not be written: " + describe(error));
    }
    try {
        MeetingManifest discarded(meeting_, {});
        discarded.endedAt = now();
        discarded.endReason = MeetingEndReason::userDiscarded;
        discarded.status = MeetingManifest::Status::discarded;
        ManifestStore::writeDurably(discarded, location());
        discardDecided_ = true;
        return std::nullopt;
    } catch (const std::exception& error) {
        std::string text = describe(error);
        logError(kCaptureLog, "discard could not be recorded: " + text);
        // The durable write may have left the file half-way: put ours back.
        queue_->post([self = shared_from_this()] { self->writeManifestUnlessDiscarded(); });
        return text;
    }
}

void MeetingCapture::advanceLiveMix() {
    if (!liveMix_) return;
    // Starts as the manifest will give them.
    std::vector<std::optional<double>> starts;
    for (const auto* track : {microphoneTrack_.get(), systemTrack_.get()}) {
        std::optional<double> start;
        if (auto first = track->timeline().firstHostSeconds) start = std::max(0.0, *first - epochHostSeconds_);
        starts.push_back(start);
    }
    const uint64_t host = hostNow();
    const uint64_t paused = pausedTicksAt(host);
    liveMix_->advance(std::move(starts),
                      earliestTrackStart(hostSeconds(host), epochHostSeconds_, hostSeconds(paused)));
}

// A track whose source stopped delivering (a microphone lost with nothing in
// its place, a tap that hears nothing) would hold the live mix at its last
// sample until the end: its time line is filled with silence up to where
// audio still on its way could reach. A pause adds nothing to the time line.
void MeetingCapture::padStalledTracks() {
    if (!liveMix_ || paused_) return;
    const uint64_t host = hostNow();
    const uint64_t paused = pausedTicksAt(host);
    const double line = hostSeconds(host > paused ? host - paused : 0) - sourceLatencyMargin;
    microphoneTrack_->padSilenceUntil(line, now());
    systemTrack_->padSilenceUntil(line, now());
}

double MeetingCapture::timelineAt(double wall) const {
    std::vector<Stretch> pauses = pauses_;
    if (pausedAtTicks_) pauses.push_back({hostSeconds(*pausedAtTicks_) - epochHostSeconds_, INFINITY});
    // The host clock runs with the wall clock: both count from the capture's creation.
    return timelineSeconds(std::max(0.0, wall - startedAt_), pauses);
}

uint64_t MeetingCapture::pausedTicksAt(uint64_t host) const {
    uint64_t paused = pausedTicks_;
    if (pausedAtTicks_ && host > *pausedAtTicks_) paused += host - *pausedAtTicks_;
    return paused;
}

void MeetingCapture::dropLiveMix() {
    if (!liveMix_) return;
    LiveMix::withdraw(liveMix_);
    liveMix_->cancel();
    liveMix_.reset();
}

void MeetingCapture::stopSources() {
    timer_.cancel();
    if (outputListener_) outputListener_->unregister();
    if (processListListener_) processListListener_->unregister();
    outputListener_.reset();
    processListListener_.reset();
    tap_->stop();
    microphone_->stop();
}

void MeetingCapture::finish(MeetingEndReason reason, bool discard, Completion completion,
                            std::optional<double> endedAt) {
    queue_->post([self = shared_from_this(), reason, discard, endedAt,
                  completion = std::move(completion)]() mutable {
        if (self->finished_ || self->ending_) return;
        self->ending_ = true;
        // Audio still held is after the meeting's end.
        self->heldChunks_.clear();
        if (discard) {
            self->finished_ = true;
            self->followAppSilence();
            self->finishDiscarded(reason, std::move(completion));
            return;
        }
        // Ended now unless it ended before: not when the files are written out.
        const double end = endedAt.value_or(self->now());
        // What the sources captured up to now is still on its way (a tap mixes
        // a moment behind, a microphone hands over a fragment at a time): wait
        // for it, unless the meeting ended earlier (its sources went then).
        double waitUntil = self->now();
        if (!endedAt && self->started_ && !self->paused_ && !self->waiting_ && !self->held_)
            waitUntil += deliverAtMost;
        const uint64_t host = self->hostNow();
        self->finishWhenDelivered(reason, end, hostSeconds(host - self->pausedTicksAt(host)), waitUntil,
                                  std::move(completion));
    });
}

void MeetingCapture::finishWhenDelivered(MeetingEndReason reason, double end, double endHost, double waitUntil,
                                         Completion completion) {
    auto delivered = [endHost](const CaptureTrack& track, bool running) {
        const auto first = track.timeline().firstHostSeconds;
        return !running ||
               (first && *first + double(track.timeline().framesPlaced + 1) / CaptureTrack::sampleRate >= endHost);
    };
    // A source with a problem, or a track that failed, delivers nothing more.
    const bool microphoneRunning = !microphoneProblem_ && !microphoneTrack_->failure();
    const bool systemRunning =
        !systemProblem_ && !systemTrack_->failure() && tapScope_.kind != TapScope::Kind::waitingForApp;
    endHost_ = endHost;
    if (now() < waitUntil &&
        !(delivered(*microphoneTrack_, microphoneRunning) && delivered(*systemTrack_, systemRunning))) {
        queue_->postAfter(deliveredWithin, [self = shared_from_this(), reason, end, endHost, waitUntil,
                                            completion = std::move(completion)]() mutable {
            self->finishWhenDelivered(reason, end, endHost, waitUntil, std::move(completion));
        });
        return;
    }
    finished_ = true;
    followAppSilence();
    stopSources();
    liveFlush();
    finishTracks(reason, end, std::move(completion));
}

void MeetingCapture::finishTracks(MeetingEndReason reason, double end, Completion completion) {
    struct Group {
        int pending = 2;
        std::map<Role, CaptureTrack::Outcome> outcomes;
    };
    auto group = std::make_shared<Group>();
    auto self = shared_from_this();
    auto whenDone = [self, group, reason, end, completion](Role role, CaptureTrack::Outcome outcome) {
        group->outcomes[role] = outcome;
        if (--group->pending > 0) return;
        const double span = self->timelineAt(end);
        std::map<Role, FinishedTrack> finished;
        for (Role role : {Role::microphone, Role::system}) {
            auto it = group->outcomes.find(role);
            if (it == group->outcomes.end()) continue;
            auto& track = role == Role::microphone ? *self->microphoneTrack_ : *self->systemTrack_;
            if (it->second.writtenSeconds == 0) {
                std::error_code ignored;
                fs::remove(track.fileURL(), ignored);
            }
            FinishedTrack entry;
            if (auto first = track.timeline().firstHostSeconds)
                entry.startOffsetSeconds = std::max(0.0, *first - self->epochHostSeconds_);
            // What the source did not deliver of the meeting is dropped, however
            // it came to be missing; what it delivered after the end is no part
            // of the meeting.
            std::vector<Stretch> heard;
            if (entry.startOffsetSeconds)
                heard = track.coverage().stretches(*entry.startOffsetSeconds, CaptureTrack::sampleRate);
            if (role == Role::system) heard = merged(heard, self->appSilent_);
            // A source's start-up is no loss, nor is the whole span of one
            // that was never there (no input, no permission).
            const LiveSource source = role == Role::microphone ? LiveSource::mic : LiveSource::system;
            std::vector<Stretch> startUps = self->startUps_[source];
            if (auto since = self->startingUpSince_.find(source); since != self->startingUpSince_.end())
                startUps.push_back({since->second, span});
            heard = merged(heard, startUps);
            // The capture's own setting up (files, writers, a busy machine)
            // comes before any source could deliver: a source's first moment
            // is counted from when it was asked to start.
            const double dropped = uncoveredSeconds(heard, span, self->sourcesAskedAt_ + sourceEdgeSeconds);
            entry.outcome = {it->second.writtenSeconds, dropped, it->second.complete && dropped == 0};
            entry.heardSound = track.lastSoundAt().has_value();
            finished[role] = entry;
        }
        // A meeting that ended before now keeps no later entry, past what the
        // capture journals as it hears of that end (a lost server).
        const double last = end - self->startedAt_ + kEndHeardWithin;
        std::erase_if(self->manifest_.events, [last](const auto& e) { return e.atSeconds > last; });
        self->manifest_.finalize(finished, end, reason);
        self->manifest_.spanSeconds = span;
        try {
            ManifestStore::write(self->manifest_, self->location());
        } catch (const std::exception& error) {
            logError(kCaptureLog, "manifest write failed: " + describe(error));
        }
        self->platform_.runtime->main().post([completion, manifest = self->manifest_] {
            if (completion) completion(manifest);
        });
    };
    microphoneTrack_->finish(*queue_, configuration_.finishTimeout,
                             [whenDone](CaptureTrack::Outcome o) { whenDone(Role::microphone, o); });
    systemTrack_->finish(*queue_, configuration_.finishTimeout,
                         [whenDone](CaptureTrack::Outcome o) { whenDone(Role::system, o); });
}

void MeetingCapture::finishDiscarded(MeetingEndReason reason, Completion completion) {
    stopSources();
    // Stopped before the directory goes, so that nothing is written into it after.
    dropLiveMix();
    microphoneTrack_->cancel();
    systemTrack_->cancel();
    std::error_code ec;
    fs::remove_all(location(), ec);
    if (ec) logError(kCaptureLog, "discarded meeting could not be deleted: " + logDescription(ec));
    manifest_.tracks.clear();
    manifest_.endedAt = now();
    manifest_.endReason = reason;
    manifest_.status = MeetingManifest::Status::discarded;
    platform_.runtime->main().post([completion = std::move(completion), manifest = manifest_] {
        if (completion) completion(manifest);
    });
}

} // namespace zelto
