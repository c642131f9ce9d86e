/*
 * Runs one recording at a time for the controller, with the clock, status and device choices that
 * belong to that meeting. `start` has the factory make the recording and locks its folder; `stop`
 * takes the recording out, and `finish` completes it and drops the lock. Because the two are
 * separate, a new meeting can start while an earlier one is still being written. Recordings can
 * outlast the session, so the status, failure and completion callbacks hold `alive_` weakly and do
 * nothing once it is gone.
 */
#include "controller/capture_session.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "detection/audio_devices.h"
#include "detection/core_audio.h"
#include "detection/microphone_selector.h"
#include "platform/audio_hardware.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "support/files.h"
#include "support/log.h"
#include "support/raw_enum.h"

namespace zelto {

namespace fs = std::filesystem;

namespace {
const char* kCaptureSessionLog = "controller";

// What a data folder's error says of it: full, read-only, or something else.
enum class FolderFault { full, readOnly, other };
// A used-up quota counts as full, and missing permission counts as read-only, because the person
// sees the same result: nothing can be written there.
FolderFault folderFault(int code) {
    switch (code) {
    case ENOSPC:
    case EDQUOT: return FolderFault::full;
    case EROFS:
    case EACCES:
    case EPERM: return FolderFault::readOnly;
    default: return FolderFault::other;
    }
}

// A data folder that was full or could not be written: worth another try
// once it has room, whatever it has by the time the failure is handled.
bool refusedByTheFolderFor(const std::exception& error) {
    // Only the first error number decides. An error that carries none is not blamed on the folder.
    const auto errnos = errnosOf(error);
    return !errnos.empty() && folderFault(errnos.front()) != FolderFault::other;
}

// A full or read-only disk said plainly: the parent shows it to the person.
std::string notRecordedBecause(const std::exception& error, const fs::path& dataFolder) {
    // With ENOSPC and a data folder /data this ends up as "the meeting could not be recorded: the
    // data folder /data has no space left". An error without a number never mentions the folder
    // and gives its own text instead.
    const std::string folder = "the meeting could not be recorded: the data folder " + dataFolder.string();
    const auto errnos = errnosOf(error);
    if (errnos.empty()) return std::string("the meeting could not be recorded: ") + error.what();
    const int code = errnos.front();
    switch (folderFault(code)) {
    case FolderFault::full: return folder + " has no space left";
    case FolderFault::readOnly: return folder + " is read-only";
    case FolderFault::other: break;
    }
    return folder + " cannot be written (" + std::strerror(code) + ")";
}
} // namespace

// Takes two reads, first the default device's ID and then that device's UID. Null hardware or no
// default device gives no value.
std::optional<std::string> defaultInputUID(AudioHardware* hardware) {
    if (!hardware) return std::nullopt;
    auto device = CoreAudioProperty::uint32(*hardware, audio::kSystemObject, audio::kHardwareDefaultInputDevice,
                                            audio::kScopeGlobal);
    if (!device) return std::nullopt;
    return CoreAudioProperty::string(*hardware, *device, audio::kDeviceUID, audio::kScopeGlobal);
}

CaptureSession::CaptureSession(Platform& platform, MeetingRecording::Make make, fs::path storageRoot,
                               DiscardLedger discards)
    : platform_(platform), make_(std::move(make)), storageRoot_(std::move(storageRoot)),
      discards_(std::move(discards)) {}

CaptureSession::~CaptureSession() = default;

bool CaptureSession::roomToRecord() const {
    std::error_code ec;
    // The meeting folder may not exist yet, so the checks apply to the nearest ancestor that does:
    // for /a/b/c with only /a present, /a is tested. The climb ends at the root, which has no
    // relative path left.
    fs::path folder = storageRoot_;
    while (!fs::exists(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
    if (::access(folder.c_str(), W_OK) != 0) return false;
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0 || (disk.f_flag & ST_RDONLY)) return false;
    // A file system without a count of files (btrfs) has no limit on them.
    if (disk.f_files > 0 && disk.f_favail == 0) return false;
    // Free space is counted in fragments, and the cast comes first so that the product is computed
    // in 64 bits. With 4096-byte fragments, 256 free ones make exactly the 1,048,576 bytes
    // required, and 255 are too few.
    return (unsigned long long)disk.f_bavail * disk.f_frsize >= roomToRecordBytes;
}

std::optional<MicrophoneSelection> CaptureSession::chooseMicrophone(bool hasApp,
                                                                    const DevicePreferences& devices) const {
    // Dereferenced without a check: callers must first make sure that the platform has audio
    // hardware, as `start` and `reselectMicrophone` do.
    auto* hw = platform_.audioHardware.get();
    std::vector<AudioDeviceInfo> available;
    for (auto& [id, info] : AudioDevices::all(*hw)) available.push_back(info);
    return MicrophoneSelector::choose(hasApp, meetingDeviceUIDs_, devices.microphoneUID, defaultInputUID(hw),
                                      available);
}

bool CaptureSession::start(const Meeting& meeting, const std::vector<std::string>& microphoneUIDs,
                           const DevicePreferences& devices, LivePCM onLivePCM) {
    // Choices made for the previous meeting are dropped before the microphone and sound are chosen
    // below, so they can't leak into this one. `live_` is left alone and carries over.
    microphoneOverride_.reset();
    meetingAudioOverride_.reset();
    builtInSuggestionUsed_ = false;
    refusedByTheFolder_ = false;
    meetingDeviceUIDs_ = microphoneUIDs;
    clock_ = MeetingClock(meeting.startedAt);

    MeetingRecording::Request request;
    request.meeting = meeting;
    request.directory = storageRoot_ / meeting.id;
    if (platform_.audioHardware) request.microphone = chooseMicrophone(meeting.app.has_value(), devices);
    request.meetingAudio = devices.meetingAudio;
    request.discards = discards_;

    std::shared_ptr<MeetingRecording> recording;
    std::string error;
    try {
        // A missing factory and a factory that returns null are both thrown, so they take the same
        // path as a real error and leave their reason in `notRecorded_`.
        if (!make_) throw std::runtime_error("no capture on this platform");
        recording = make_(request);
        if (!recording) throw std::runtime_error("no capture was made");
    } catch (const std::exception& e) {
        error = e.what();
        // The message names the parent of the storage root, which is the data folder the person
        // knows.
        notRecorded_ = notRecordedBecause(e, storageRoot_.parent_path());
        refusedByTheFolder_ = refusedByTheFolderFor(e);
    }
    if (!recording) {
        logError(kCaptureSessionLog, "capture could not start: " + error);
        return false;
    }
    // The lock is taken before recording starts and is keyed by the recording's address, so
    // several stopped recordings can each keep their own until they finish.
    folderLocks_[recording.get()] = std::make_unique<MeetingFolderLock>(recording->directory());

    MeetingRecording::Callbacks callbacks;
    std::weak_ptr<bool> alive = alive_;
    // Weak, because the recording stores this callback: a strong pointer would make it keep itself
    // alive.
    std::weak_ptr<MeetingRecording> weakRecording = recording;
    callbacks.onStatus = [this, alive, weakRecording](const CaptureStatus& status) {
        auto self = alive.lock();
        auto recording = weakRecording.lock();
        if (!self || !recording || recording != recording_) return; // an earlier capture
        status_ = status;
        if (onStatus) onStatus();
    };
    callbacks.onFailure = [this, alive, id = meeting.id] {
        if (alive.lock() && onFailure) onFailure(id);
    };
    callbacks.onLivePCM = std::move(onLivePCM);
    // Set before the recording starts, since the status callback drops reports from any recording
    // other than `recording_`, and an early one would be lost.
    recording_ = recording;
    waitsForServer_ = false;
    held_ = false;
    recording->setLive(live_);
    recording->start(std::move(callbacks));
    logInfo(kCaptureSessionLog, "meeting started: " + (meeting.app ? meeting.app->bundleID : std::string("manual")));
    return true;
}

CaptureSession::Stopped CaptureSession::stop() {
    // Status and clock are copied out before they are cleared. From here on, late statuses of the
    // stopped recording no longer match `recording_` and are ignored. Its folder lock stays until
    // `finish` completes.
    Stopped stopped{std::move(recording_), status_, clock_};
    recording_.reset();
    clock_.reset();
    status_ = CaptureStatus();
    return stopped;
}

void CaptureSession::finish(std::shared_ptr<MeetingRecording> recording, MeetingEndReason reason, bool discard,
                            std::optional<double> endedAt,
                            std::function<void(const MeetingManifest&, const fs::path&)> completion) {
    ++pendingFinishes_;
    logInfo(kCaptureSessionLog, std::string("meeting ended: ") + rawValue(reason));
    std::weak_ptr<bool> alive = alive_;
    // The completion holds the recording strongly, because the caller may let go of it while it is
    // still being written.
    recording->finish(reason, discard, endedAt,
                      [this, alive, recording, completion = std::move(completion)](const MeetingManifest& manifest) {
                          if (!alive.lock()) return; // the next start hands it over
                          --pendingFinishes_;
                          fs::path directory = recording->directory();
                          if (auto it = folderLocks_.find(recording.get()); it != folderLocks_.end()) {
                              // The lock knows where the folder is now; if it can't tell, the
                              // recording's own directory stands. The lock is erased before
                              // `completion` runs, so whoever receives the folder there doesn't
                              // find it still held.
                              if (auto moved = it->second->location()) directory = *moved;
                              folderLocks_.erase(it);
                          }
                          completion(manifest, directory);
                      });
}

bool CaptureSession::setPaused(bool paused, double t) {
    if (!recording_ || !clock_) return false;
    if (this->paused() == paused) return false;
    // The pause is tracked as a start time plus a running total. Paused at 100 and resumed at 130,
    // the clock gains 30 paused seconds; a resume time earlier than the pause adds 0 rather than
    // shortening the total.
    MeetingClock c = *clock_;
    if (paused) {
        if (!c.pausedAt) c.pausedAt = t;
    } else if (c.pausedAt) {
        c.pausedSeconds += std::max(0.0, t - *c.pausedAt);
        c.pausedAt.reset();
    }
    clock_ = c;
    recording_->setPaused(paused);
    return true;
}

void CaptureSession::setLive(bool live) {
    // Remembered even when nothing is recording, so that the next `start` can pass it on.
    live_ = live;
    if (recording_) recording_->setLive(live);
}

// Holding and waiting are separate states. If the server goes while the meeting would end, audio
// is held and the recording waits; if it returns with that still undecided, only the waiting ends.
// The hold is released once `endsAtTheLoss` turns false. Repeated calls with the same values do
// nothing.
void CaptureSession::followAudioService(bool serverRunning, bool endsAtTheLoss) {
    if (!recording_) return;
    // Held first: nothing from the server's return is written or sent
    // unless the meeting goes on.
    if (endsAtTheLoss && !held_) {
        held_ = true;
        recording_->holdAudio(true);
    }
    if (waitsForServer_ != !serverRunning) {
        waitsForServer_ = !serverRunning;
        recording_->waitForAudioService(waitsForServer_);
        logInfo(kCaptureSessionLog, waitsForServer_ ? "meeting waits for the sound server"
                                      : "meeting records again after the sound server's return");
    }
    // Comes last, so that when the server's return and the decision to go on arrive in one call,
    // the recording has stopped waiting before the held audio is released.
    if (!endsAtTheLoss && held_) {
        held_ = false;
        recording_->holdAudio(false);
        logInfo(kCaptureSessionLog, "meeting goes on after the sound server's loss: what was held is kept");
    }
}

void CaptureSession::reselectMicrophone(const DevicePreferences& devices) {
    if (!recording_) return;
    // A pick made for this meeting wins over the devices and preferences. Without a pick or audio
    // hardware, the recording is switched to no selection.
    std::optional<MicrophoneSelection> selection = microphoneOverride_;
    if (!selection && platform_.audioHardware) selection = chooseMicrophone(meeting().app.has_value(), devices);
    recording_->switchMicrophone(selection);
}

void CaptureSession::followMicrophones(const std::vector<std::string>& microphoneUIDs,
                                       const DevicePreferences& devices) {
    // Stored even when nothing is recording, in which case the reselection does nothing.
    meetingDeviceUIDs_ = microphoneUIDs;
    reselectMicrophone(devices);
}

void CaptureSession::useBuiltInMicrophone() {
    // Set before the checks, so the suggestion counts as used even if no built-in microphone turns
    // up.
    builtInSuggestionUsed_ = true;
    if (!platform_.audioHardware || !recording_) return;
    for (auto& [id, info] : AudioDevices::all(*platform_.audioHardware)) {
        if (!info.hasInput || info.transport != AudioDeviceInfo::Transport::builtIn) continue;
        // Kept as this meeting's pick, so later device changes don't switch away from it until it
        // is forgotten or another meeting starts.
        microphoneOverride_ = MicrophoneSelection{info.uid, AudioDeviceInfo::Transport::builtIn, false};
        recording_->switchMicrophone(microphoneOverride_);
        break;
    }
}

void CaptureSession::applyMeetingAudio(const DevicePreferences& devices) {
    // A changed preference has no effect on a meeting that made its own choice, because
    // `meetingAudio` puts that first.
    if (recording_) recording_->setMeetingAudio(meetingAudio(devices));
}

void CaptureSession::useAllSound() {
    // Stored as well as applied, so a later `applyMeetingAudio` doesn't fall back to the
    // preference.
    meetingAudioOverride_ = MeetingAudio::all;
    if (recording_) recording_->setMeetingAudio(MeetingAudio::all);
}

} // namespace zelto
