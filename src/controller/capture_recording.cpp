/*
 * Forwards the controller's recording calls to a shared MeetingCapture, so the controller depends
 * only on the MeetingRecording interface. The factory below builds one capture for each request
 * and wraps it in this adapter, which keeps no state beyond its pointer to the capture.
 */
#include "controller/capture_recording.h"

namespace zelto {

namespace {

class CaptureRecording final : public MeetingRecording {
public:
    explicit CaptureRecording(std::shared_ptr<MeetingCapture> capture) : capture_(std::move(capture)) {}

    const Meeting& meeting() const override { return capture_->meeting(); }
    const std::filesystem::path& directory() const override { return capture_->directory(); }
    // The callbacks are moved into the capture before it starts, so that a status or failure
    // reported during the start already finds its handler.
    void start(Callbacks callbacks) override {
        capture_->onStatus = std::move(callbacks.onStatus);
        capture_->onFailure = std::move(callbacks.onFailure);
        capture_->onLivePCM = std::move(callbacks.onLivePCM);
        capture_->start();
    }
    void setLive(bool live) override { capture_->setLive(live); }
    void setPaused(bool paused) override { capture_->setPaused(paused); }
    void setMeetingAudio(MeetingAudio audio) override { capture_->setMeetingAudio(audio); }
    void switchMicrophone(const std::optional<MicrophoneSelection>& selection) override {
        capture_->switchMicrophone(selection);
    }
    void recordHealth(const CaptureHealth& health) override { capture_->recordHealth(health); }
    void waitForAudioService(bool waiting) override { capture_->waitForAudioService(waiting); }
    void holdAudio(bool held) override { capture_->holdAudio(held); }
    std::optional<std::string> commitDiscard() override { return capture_->commitDiscard(); }
    void finish(MeetingEndReason reason, bool discard, std::optional<double> endedAt,
                std::function<void(const MeetingManifest&)> completion) override {
        // The capture takes the completion before the end time, the reverse of this interface's
        // order.
        capture_->finish(reason, discard, std::move(completion), endedAt);
    }

private:
    std::shared_ptr<MeetingCapture> capture_;
};

} // namespace

MeetingRecording::Make captureRecordings(Platform& platform, CaptureConfiguration configuration) {
    // The platform is held by reference and must outlive the returned factory; the configuration
    // is copied, so later changes to the caller's own don't reach new recordings.
    return [&platform, configuration](const MeetingRecording::Request& r) {
        return std::make_shared<CaptureRecording>(MeetingCapture::make(
            platform, r.meeting, r.directory, r.microphone, r.meetingAudio, r.discards, configuration));
    };
}

} // namespace zelto
