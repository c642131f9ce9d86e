// A stand-in for a meeting application, for the tests against a real sound
// server: plays a WAV file (into a named sink, or the default one) and,
// unless told not to, records from the default source at the same time, as
// a call does; with --pause, its stream is corked for a while once that
// much has been played, as a call put on hold. Copied under a catalogued
// executable name by the tests.
//   fake_meeting_app <wav> [--sink NAME] [--no-record] [--pause AT:SECONDS]
#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_meeting_app.h"
#include "platform/wav_file.h"

namespace {

// Plays the samples on a stream that is corked for `pause` seconds once `at`
// seconds of them have been written; the exit status.
int playWithPause(const std::vector<float>& samples, const pa_sample_spec& spec, const char* sink, double at,
                  double pause) {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* c = pa_context_new(pa_mainloop_get_api(loop), "fake meeting");
    auto wait = [&](auto done) {
        while (!done())
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0) return false;
        return true;
    };
    auto until = [&](pa_operation* o) {
        if (!o) return false;
        wait([&] { return pa_operation_get_state(o) != PA_OPERATION_RUNNING; });
        pa_operation_unref(o);
        return true;
    };
    int status = 1;
    pa_stream* stream = nullptr;
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        wait([&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) || pa_context_get_state(c) == PA_CONTEXT_READY; }) &&
        pa_context_get_state(c) == PA_CONTEXT_READY && (stream = pa_stream_new(c, "call", &spec, nullptr)) &&
        pa_stream_connect_playback(stream, sink, nullptr, pa_stream_flags_t(0), nullptr, nullptr) >= 0 &&
        wait([&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || pa_stream_get_state(stream) == PA_STREAM_READY; }) &&
        pa_stream_get_state(stream) == PA_STREAM_READY) {
        status = 0;
        const size_t pauseAt = size_t(at * spec.rate) * spec.channels;
        bool paused = false;
        for (size_t written = 0; written < samples.size() && status == 0;) {
            if (!paused && written >= pauseAt) {
                paused = true;
                until(pa_stream_cork(stream, 1, nullptr, nullptr));
                ::usleep(useconds_t(pause * 1e6));
                until(pa_stream_cork(stream, 0, nullptr, nullptr));
            }
            size_t room = pa_stream_writable_size(stream) / sizeof(float);
            if (room == 0) {
                if (pa_mainloop_iterate(loop, 1, nullptr) < 0) status = 1;
                continue;
            }
            const size_t limit = paused ? samples.size() : std::max(pauseAt, written + 1);
            const size_t n = std::min({room, samples.size() - written, limit - written});
            if (pa_stream_write(stream, samples.data() + written, n * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0)
                status = 1;
            written += n;
        }
        if (status == 0) until(pa_stream_drain(stream, nullptr, nullptr));
    }
    if (stream) {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    pa_context_disconnect(c);
    pa_context_unref(c);
    pa_mainloop_free(loop);
    return status;
}

} // namespace

int zelto::fakeMeetingApp(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <wav> [--sink NAME] [--no-record]\n", argv[0]);
        return 2;
    }
    const char* sink = nullptr;
    bool record = true;
    double pauseAt = -1, pauseFor = 0;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sink") == 0 && i + 1 < argc) sink = argv[++i];
        if (std::strcmp(argv[i], "--no-record") == 0) record = false;
        if (std::strcmp(argv[i], "--pause") == 0 && i + 1 < argc &&
            std::sscanf(argv[++i], "%lf:%lf", &pauseAt, &pauseFor) != 2)
            return 2;
    }
    std::string why;
    auto wav = zelto::loadWav(argv[1], &why);
    if (!wav) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], why.c_str());
        return 2;
    }
    std::atomic<bool> done{false};
    std::thread recorder;
    if (record) {
        recorder = std::thread([&done] {
            pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
            int error = 0;
            pa_simple* in = pa_simple_new(nullptr, "fake meeting", PA_STREAM_RECORD, nullptr, "microphone", &spec,
                                          nullptr, nullptr, &error);
            if (!in) return;
            std::vector<float> buffer(480);
            while (!done && pa_simple_read(in, buffer.data(), buffer.size() * sizeof(float), &error) == 0) {}
            pa_simple_free(in);
        });
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(wav->format.sampleRate), uint8_t(wav->format.channels)};
    int error = 0;
    // Two seconds queued on the server, as a call application's jitter
    // buffer would be: a busy machine that holds the program up for a
    // moment neither starves the stream nor has the server render silence
    // and then take it back (which a monitor of the output hears twice).
    const uint32_t queued = uint32_t(pa_usec_to_bytes(2 * PA_USEC_PER_SEC, &spec));
    const pa_buffer_attr attr{uint32_t(-1), queued, uint32_t(-1), uint32_t(-1), uint32_t(-1)};
    pa_simple* out = pauseAt >= 0 ? nullptr
                                  : pa_simple_new(nullptr, "fake meeting", PA_STREAM_PLAYBACK, sink, "call", &spec,
                                                  nullptr, &attr, &error);
    int status = 0;
    if (pauseAt >= 0) {
        status = playWithPause(wav->samples, spec, sink, pauseAt, pauseFor);
    } else if (!out) {
        std::fprintf(stderr, "cannot play: %s\n", pa_strerror(error));
        status = 1;
    } else {
        const size_t step = size_t(spec.rate / 50) * spec.channels; // 20 ms
        for (size_t at = 0; at < wav->samples.size() && status == 0; at += step) {
            const size_t n = std::min(step, wav->samples.size() - at);
            if (pa_simple_write(out, wav->samples.data() + at, n * sizeof(float), &error) < 0) status = 1;
        }
        pa_simple_drain(out, &error);
        pa_simple_free(out);
    }
    done = true;
    if (recorder.joinable()) recorder.join();
    return status;
}
