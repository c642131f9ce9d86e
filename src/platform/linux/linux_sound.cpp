/*
 * Plays a sound as a playback stream on the shared sound server connection. The play call prepares
 * the samples, opens the stream and returns; the loop thread then feeds the samples on the
 * server's demand, drains the stream and removes the sound. A stream that fails takes the same way
 * out. The list of sounds is shared between callers and callbacks, so it is touched only with the
 * connection's loop locked.
 */
#include "platform/linux/linux_sound.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/linux_audio_hardware.h"
#include "platform/linux/pulse_connection.h"
#include "platform/wav_file.h"

namespace zelto {

struct LinuxSoundPlayer::Playing {
    LinuxSoundPlayer* player = nullptr;
    pa_stream* stream = nullptr;
    std::vector<float> samples; // interleaved
    size_t written = 0;         // samples
    pa_operation* drain = nullptr;
};

namespace {

// The tone starts at half the given volume and fades by exp(-3t): after 1.2 s about 3% of that is
// left, so its end makes no loud click. At 48000 Hz this is 57600 frames.
WavData bell(double volume) {
    WavData wav;
    wav.format.sampleRate = 48000;
    wav.format.channels = 1;
    const size_t frames = size_t(LinuxSoundPlayer::bellLength * wav.format.sampleRate);
    wav.samples.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / wav.format.sampleRate;
        wav.samples[i] = float(volume * 0.5 * std::exp(-3 * t) *
                               std::sin(2 * M_PI * LinuxSoundPlayer::bellFrequency * t));
    }
    return wav;
}

void finish(LinuxSoundPlayer::Playing* p);

} // namespace

LinuxSoundPlayer::LinuxSoundPlayer(std::shared_ptr<PulseConnection> connection) : connection_(std::move(connection)) {}

LinuxSoundPlayer::~LinuxSoundPlayer() {
    // With the loop locked no callback can run while the sounds are taken apart.
    PulseConnection::Lock lock(*connection_);
    for (auto& p : playing_) finish(p.get());
    playing_.clear();
}

namespace {

void finish(LinuxSoundPlayer::Playing* p) {
    // A drain still pending would call back into the freed sound.
    if (p->drain) {
        pa_operation_cancel(p->drain);
        pa_operation_unref(p->drain);
        p->drain = nullptr;
    }
    // The callbacks go first: disconnecting ends the stream, and its state callback would
    // otherwise enter finish again for the same sound.
    pa_stream_set_write_callback(p->stream, nullptr, nullptr);
    pa_stream_set_state_callback(p->stream, nullptr, nullptr);
    pa_stream_disconnect(p->stream);
    pa_stream_unref(p->stream);
    p->stream = nullptr;
}

} // namespace

bool LinuxSoundPlayer::play(const std::string& path, double volume) {
    volume = std::clamp(volume, 0.0, 1.0);
    // The file is read and scaled before the lock is taken, so the loop thread is not held up by
    // the disk.
    auto wav = loadWav(path);
    if (wav && wav->frames() > 0) {
        for (auto& s : wav->samples) s *= float(volume);
    } else {
        // A file that cannot be loaded or has no frames ends here. The bell already contains the
        // volume, so it is not scaled again.
        wav = bell(volume);
    }
    PulseConnection::Lock lock(*connection_);
    pa_context* c = connection_->context();
    if (!c) return false;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(wav->format.sampleRate), uint8_t(wav->format.channels)};
    if (!pa_sample_spec_valid(&spec)) return false;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
    pa_proplist_sets(props, kPulseTestSoundProperty, "1");
    auto playing = std::make_unique<Playing>();
    playing->player = this;
    playing->samples = std::move(wav->samples);
    playing->stream = pa_stream_new_with_proplist(c, "Test sound", &spec, nullptr, props);
    pa_proplist_free(props);
    if (!playing->stream) return false;
    pa_stream_set_write_callback(
        playing->stream,
        [](pa_stream* s, size_t bytes, void* data) {
            auto* p = static_cast<Playing*>(data);
            const size_t left = (p->samples.size() - p->written) * sizeof(float);
            // Rounded down to whole floats: a request for 10 bytes writes 8, and never more than
            // what is left.
            const size_t n = std::min(bytes, left) / sizeof(float) * sizeof(float);
            if (n > 0) {
                pa_stream_write(s, p->samples.data() + p->written, n, nullptr, 0, PA_SEEK_RELATIVE);
                p->written += n / sizeof(float);
            }
            // Once everything is written one drain is started; the pending drain also keeps later
            // requests from starting a second.
            if (p->written < p->samples.size() || p->drain) return;
            p->drain = pa_stream_drain(
                s,
                [](pa_stream*, int, void* data) {
                    auto* p = static_cast<Playing*>(data);
                    // Let go before finish, which would otherwise cancel the operation that is
                    // just completing.
                    pa_operation_unref(p->drain);
                    p->drain = nullptr;
                    auto& list = p->player->playing_;
                    finish(p);
                    // This frees the sound, so p is only compared as an address from here on.
                    std::erase_if(list, [p](auto& entry) { return entry.get() == p; });
                },
                p);
        },
        playing.get());
    pa_stream_set_state_callback(
        playing->stream,
        [](pa_stream* s, void* data) {
            auto state = pa_stream_get_state(s);
            if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
            auto* p = static_cast<Playing*>(data);
            auto& list = p->player->playing_;
            finish(p);
            std::erase_if(list, [p](auto& entry) { return entry.get() == p; });
        },
        playing.get());
    if (pa_stream_connect_playback(playing->stream, nullptr, nullptr, pa_stream_flags_t(0), nullptr, nullptr) < 0) {
        finish(playing.get());
        return false;
    }
    // True means the stream is on its way, not that it was heard: a later failure only removes the
    // sound.
    playing_.push_back(std::move(playing));
    return true;
}

} // namespace zelto
