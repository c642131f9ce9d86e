// A stand-in for a meeting application, for the tests against a real sound
// server: plays a WAV file (into a named sink, or the default one) and,
// unless told not to, records from the default source at the same time, as
// a call does. Copied under a catalogued executable name by the tests.
//   fake_meeting_app <wav> [--sink NAME] [--no-record]
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/wav_file.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <wav> [--sink NAME] [--no-record]\n", argv[0]);
        return 2;
    }
    const char* sink = nullptr;
    bool record = true;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sink") == 0 && i + 1 < argc) sink = argv[++i];
        if (std::strcmp(argv[i], "--no-record") == 0) record = false;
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
    pa_simple* out =
        pa_simple_new(nullptr, "fake meeting", PA_STREAM_PLAYBACK, sink, "call", &spec, nullptr, nullptr, &error);
    int status = 0;
    if (!out) {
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
