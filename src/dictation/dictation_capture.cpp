/*
 * Runs one dictation session from microphone to emitted events. The public start and stop only
 * post to the queue, where begin opens the session and the microphone, ingest cuts chunks into
 * frames and sends them, and finish or abandon closes it. Microphone callbacks post to the same
 * queue, so session_ needs no lock. Each queued step carries the dictation's id and is dropped
 * when another session, or none, is current.
 */
#include "dictation/dictation_capture.h"

#include <algorithm>
#include <cmath>

#include "capture/capture_error.h"
#include "capture/microphone_source.h"
#include "detection/audio_devices.h"
#include "detection/core_audio.h"
#include "protocol/helper_event.h"
#include "support/log.h"

namespace zelto {

namespace {
constexpr const char* kDictationCaptureLog = "dictation-capture";
}

// Averages the squared samples and divides by 32768 squared, the full-scale power. Samples all at
// 16384 give 0.25, about -6 dB, and so (-6 + 55) / 55, roughly 0.89. An odd last byte is ignored,
// and fewer than two bytes give 0.
double dictationLevel(const std::vector<uint8_t>& data) {
    size_t count = data.size() / 2;
    if (count == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        // The low byte comes first; the cast to int16_t restores the sign, so bytes 00 80 become
        // -32768.
        auto sample = static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
        sum += static_cast<double>(sample) * sample;
    }
    double mean = sum / static_cast<double>(count);
    // Digital silence stops here, before the logarithm of zero.
    if (!(mean > 0)) return 0;
    double level = (10 * std::log10(mean / 1073741824.0) + 55) / 55;
    if (!(level > 0)) return 0;
    return std::min(level, 1.0);
}

std::vector<DictationFrame> DictationFramer::frames(std::vector<LivePCMFrame> encoded) {
    std::vector<DictationFrame> out;
    for (auto& frame : encoded) {
        // A flushed or restarted stream hands out a short frame: pad it.
        if (frame.data.size() < frameBytes) frame.data.resize(frameBytes, 0);
        // Measured before the data is moved out, and over the padding too, so a short frame reads
        // quieter. Numbering continues across append and flush for the life of the framer.
        double level = dictationLevel(frame.data);
        out.push_back({next_++, std::move(frame.data), level});
    }
    return out;
}

// Both functions share ownership of the hardware and query it on each call, so a device plugged in
// later is seen by the next start.
DictationDevices DictationDevices::system(std::shared_ptr<AudioHardware> hardware) {
    return {[hardware] {
                std::vector<AudioDeviceInfo> inputs;
                for (auto& [id, info] : AudioDevices::all(*hardware))
                    if (info.hasInput) inputs.push_back(info);
                return inputs;
            },
            [hardware]() -> std::optional<std::string> {
                auto id = CoreAudioProperty::uint32(*hardware, audio::kSystemObject,
                                                    audio::kHardwareDefaultInputDevice, audio::kScopeGlobal);
                if (!id || *id == audio::kUnknownObject) return std::nullopt;
                return CoreAudioProperty::string(*hardware, *id, audio::kDeviceUID, audio::kScopeGlobal);
            }};
}

std::shared_ptr<DictationCapture> DictationCapture::make(Options options) {
    return std::shared_ptr<DictationCapture>(new DictationCapture(std::move(options)));
}

std::optional<std::string> DictationCapture::chooseDevice(const std::optional<std::string>& requested,
                                                          const std::vector<AudioDeviceInfo>& available,
                                                          const std::optional<std::string>& defaultUID) {
    // A UID counts only if its device has an input, so an output-only device falls through to the
    // next choice.
    auto has = [&](const std::string& uid) {
        return std::any_of(available.begin(), available.end(),
                           [&](const AudioDeviceInfo& d) { return d.hasInput && d.uid == uid; });
    };
    if (requested && has(*requested)) return requested;
    if (defaultUID && has(*defaultUID)) return defaultUID;
    for (auto& d : available)
        if (d.hasInput) return d.uid;
    return std::nullopt;
}

void DictationCapture::start(const std::string& id, const std::optional<std::string>& deviceUID) {
    // Taken before the post, so the time to the first frame includes any wait on the queue.
    int64_t startedAt = o_.now();
    o_.queue->post([self = shared_from_this(), id, deviceUID, startedAt] { self->begin(id, deviceUID, startedAt); });
}

void DictationCapture::stop(const std::string& id) {
    o_.queue->post([self = shared_from_this(), id] {
        if (self->session_ && self->session_->id == id) self->finish();
    });
}

void DictationCapture::begin(const std::string& id, const std::optional<std::string>& deviceUID, int64_t startedAt) {
    if (session_ && session_->id == id) return; // a repeated start
    // There is one microphone, so a start with a new id first closes the running session, with its
    // last frames and its stopped event.
    if (session_) finish();
    auto failed = [&](DictationCaptureError error) {
        o_.emit(HelperEvent::DictationCapture{id, DictationCaptureState::failed, std::nullopt, error});
    };
    // Only a denial refuses the start; an undecided permission goes on to open the microphone.
    if (o_.microphonePermission() == PermissionState::denied) return failed(DictationCaptureError::permissionDenied);
    auto uid = chooseDevice(deviceUID, o_.devices.available(), o_.devices.defaultInputUID());
    if (!uid) return failed(DictationCaptureError::noInput);
    session_ = Session{id, startedAt, std::make_unique<DictationFramer>(), false, {}};

    // The capture owns the microphone, so a strong reference held in its callbacks would form a
    // cycle.
    std::weak_ptr<DictationCapture> weak = weak_from_this();
    auto queue = o_.queue;
    try {
        o_.microphone->start(
            *uid,
            [weak, queue, id](AudioChunk chunk) {
                // The id travels with the chunk, so one still queued from an earlier session
                // cannot enter the next.
                queue->post([weak, id, chunk = std::move(chunk)] {
                    if (auto self = weak.lock()) self->ingest(id, chunk);
                });
            },
            [weak, queue, id] {
                queue->post([weak, id] {
                    auto self = weak.lock();
                    if (self && self->session_ && self->session_->id == id)
                        self->abandon(id, DictationCaptureError::deviceLost);
                });
            });
    } catch (const std::exception& error) {
        logError(kDictationCaptureLog, "microphone failed to start: " + logDescription(error));
        // The session was set up before the microphone started, so a failed start must clear it or
        // the capture would seem busy.
        session_.reset();
        auto* capture = dynamic_cast<const CaptureError*>(&error);
        bool unavailable = capture && capture->kind() == CaptureError::Kind::deviceUnavailable;
        return failed(unavailable ? DictationCaptureError::deviceLost : DictationCaptureError::engineError);
    }
    // Armed only once permission is granted, so time spent undecided does not count as missing
    // input.
    if (o_.microphonePermission() == PermissionState::granted)
        session_->watchdog = o_.queue->postAfter(o_.noInputTimeout, [weak, id] {
            auto self = weak.lock();
            if (self && self->session_ && self->session_->id == id && !self->session_->sentFirstFrame)
                self->abandon(id, DictationCaptureError::noInput);
        });
}

void DictationCapture::ingest(const std::string& id, const AudioChunk& chunk) {
    if (!session_ || session_->id != id) return;
    auto frames = session_->framer->append(chunk);
    // A chunk too small to complete a frame yields nothing yet, and the started event waits for a
    // whole one.
    if (frames.empty()) return;
    if (!session_->sentFirstFrame) {
        session_->watchdog.cancel();
        session_->watchdog = {};
        session_->sentFirstFrame = true;
        o_.emit(HelperEvent::DictationCapture{id, DictationCaptureState::started, o_.now() - session_->startedAt,
                                              std::nullopt});
    }
    send(id, frames);
}

void DictationCapture::finish() {
    // Taken out of session_ first, so chunks still queued find no session. The microphone stops
    // before the flush, and the stopped event follows the last frames.
    Session session = std::move(*session_);
    session_.reset();
    session.watchdog.cancel();
    o_.microphone->stop();
    send(session.id, session.framer->flush());
    o_.emit(HelperEvent::DictationCapture{session.id, DictationCaptureState::stopped, std::nullopt, std::nullopt});
}

// Ends without flushing, so the incomplete tail is dropped. The id is read after the session is
// gone, so callers must not pass a reference to session_->id.
void DictationCapture::abandon(const std::string& id, DictationCaptureError error) {
    if (session_) session_->watchdog.cancel();
    o_.microphone->stop();
    session_.reset();
    o_.emit(HelperEvent::DictationCapture{id, DictationCaptureState::failed, std::nullopt, error});
}

void DictationCapture::send(const std::string& id, const std::vector<DictationFrame>& frames) {
    for (const auto& f : frames) o_.emit(HelperEvent::DictationAudio{id, f.seq, f.data, f.level});
}

} // namespace zelto
