// The capture of the running meeting as the controller keeps it: the
// recording and its latest status, the meeting's clock with its pauses, the
// microphone and meeting-sound choices made for it, the wait for the sound
// server, and the recordings still finishing. Lives on the main thread;
// the controller decides when a capture starts and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_health.h"
#include "controller/meeting_recording.h"
#include "detection/meeting.h"
#include "detection/microphone_selection.h"
#include "protocol/live_meeting.h"
#include "records/discard_ledger.h"
#include "records/manifest.h"
#include "records/meeting_folder_lock.h"
#include "ui/model/meeting_clock.h"

namespace zelto {

class AudioHardware;
struct Platform;

// The system's default input device, when it has one.
std::optional<std::string> defaultInputUID(AudioHardware* hardware);

class CaptureSession {
public:
    using LivePCM = decltype(MeetingRecording::Callbacks::onLivePCM);

    // What the recording is made with and where it writes.
    CaptureSession(Platform& platform, MeetingRecording::Make make, std::filesystem::path storageRoot,
                   DiscardLedger discards);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Main queue, on every status of the running recording.
    std::function<void()> onStatus;
    // Main queue, once, when the running recording failed.
    std::function<void(const std::string& meetingID)> onFailure;

    // Starts recording `meeting`; false (and logged) when no recording
    // could be made. The meeting's own choices start afresh.
    bool start(const Meeting& meeting, const std::vector<std::string>& microphoneUIDs,
               const DevicePreferences& devices, LivePCM onLivePCM);
    // Why the last start made no recording, in words for the person.
    const std::string& notRecorded() const { return notRecorded_; }
    // Whether the last start failed because the data folder was full or
    // could not be written.
    bool refusedByTheFolder() const { return refusedByTheFolder_; }
    // Whether a meeting can be recorded now: the meeting folder (or the
    // nearest folder above it there is) can be written and has room.
    bool roomToRecord() const;
    static constexpr unsigned long long roomToRecordBytes = 1 << 20;

    // What a capture leaves when it stops.
    struct Stopped {
        std::shared_ptr<MeetingRecording> recording;
        CaptureStatus status;
        std::optional<MeetingClock> clock;
    };
    // Takes the running recording out; nothing runs any more.
    Stopped stop();
    // Completes a stopped recording; `completion` runs on the main queue
    // once it is written, never after this session is gone, with where its
    // directory is then (a data folder moved meanwhile is followed).
    void finish(std::shared_ptr<MeetingRecording> recording, MeetingEndReason reason, bool discard,
                std::optional<double> endedAt,
                std::function<void(const MeetingManifest&, const std::filesystem::path&)> completion);
    int pendingFinishes() const { return pendingFinishes_; }

    bool running() const { return recording_ != nullptr; }
    // Only while running.
    const Meeting& meeting() const { return recording_->meeting(); }
    MeetingRecording& recording() const { return *recording_; }
    bool records(const std::string& meetingID) const { return recording_ && meeting().id == meetingID; }
    const CaptureStatus& status() const { return status_; }
    const std::optional<MeetingClock>& clock() const { return clock_; }
    bool paused() const { return clock_ && clock_->pausedAt; }

    // Pauses or resumes at `t`; false when nothing changed.
    bool setPaused(bool paused, double t);
    void setLive(bool live);
    // The recording waits while the sound server is away and records again
    // from its return; while the meeting would end at the server's loss,
    // should it end, what it records is held back (`endsAtTheLoss`).
    void followAudioService(bool serverRunning, bool endsAtTheLoss);

    // The microphone: chosen again from the devices, the meeting's own and
    // the preferences (unless the built-in one was picked for this meeting).
    void reselectMicrophone(const DevicePreferences& devices);
    // The meeting application's microphones changed.
    void followMicrophones(const std::vector<std::string>& microphoneUIDs, const DevicePreferences& devices);
    const std::vector<std::string>& meetingMicrophones() const { return meetingDeviceUIDs_; }
    // The built-in microphone for this meeting (the hint's suggestion).
    void useBuiltInMicrophone();
    bool builtInMicrophoneSuggestionUsed() const { return builtInSuggestionUsed_; }
    // A microphone chosen in the menu replaces this meeting's own pick.
    void forgetMicrophoneChoice() { microphoneOverride_.reset(); }

    // The meeting's sound: the preference unless this meeting chose.
    MeetingAudio meetingAudio(const DevicePreferences& devices) const {
        return meetingAudioOverride_.value_or(devices.meetingAudio);
    }
    bool meetingAudioChosen() const { return meetingAudioOverride_.has_value(); }
    void applyMeetingAudio(const DevicePreferences& devices);
    // All sound for this meeting only.
    void useAllSound();
    void forgetMeetingAudioChoice() { meetingAudioOverride_.reset(); }

private:
    std::optional<MicrophoneSelection> chooseMicrophone(bool hasApp, const DevicePreferences& devices) const;

    Platform& platform_;
    MeetingRecording::Make make_;
    std::filesystem::path storageRoot_;
    DiscardLedger discards_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::shared_ptr<MeetingRecording> recording_;
    CaptureStatus status_;
    std::optional<MeetingClock> clock_;
    bool live_ = false;
    bool waitsForServer_ = false;
    bool held_ = false;
    std::vector<std::string> meetingDeviceUIDs_;
    std::optional<MicrophoneSelection> microphoneOverride_;
    std::optional<MeetingAudio> meetingAudioOverride_;
    bool builtInSuggestionUsed_ = false;
    int pendingFinishes_ = 0;
    std::string notRecorded_;
    bool refusedByTheFolder_ = false;
    // Each recording's hold on its folder, from its start until its record
    // is complete: nobody else recovers, hands over or deletes it meanwhile.
    std::map<const MeetingRecording*, std::unique_ptr<MeetingFolderLock>> folderLocks_;
};

} // namespace zelto
