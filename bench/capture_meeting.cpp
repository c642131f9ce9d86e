// capture-meeting SECONDS: records a whole meeting of that many seconds on
// virtual time, both sources playing a speech-like signal (noise shaped into
// syllables at about four a second) with live PCM on, then finishes it.
// Prints CPU seconds, peak memory and the finished tracks' lengths.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "capture/meeting_capture.h"
#include "platform/platform.h"
#include "platform/sim/sim_app_registry.h"
#include "platform/sim/sim_audio_hardware.h"
#include "platform/sim/sim_audio_io.h"
#include "runtime/sim_runtime.h"
#include "support/text.h"

using namespace zelto;
namespace fs = std::filesystem;

namespace {
// Ten seconds of 16-bit mono at 48 kHz; the source plays it in a loop.
void writeSpeechLike(const fs::path& path, unsigned seed) {
    // The loop is seamless for the tones: in ten seconds 4.1 Hz makes 41 whole cycles, 0.3 Hz
    // makes 3, and 140 and 280 Hz also end on whole cycles. Changing the length or a frequency can
    // put a click at the wrap.
    const int rate = 48000, frames = rate * 10;
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0, 1);
    std::vector<int16_t> samples(frames);
    float low = 0;
    for (int i = 0; i < frames; ++i) {
        double t = double(i) / rate;
        // Clipping the sine at zero leaves about 0.12 s of sound and 0.12 s of silence per
        // syllable; the slow factor swings the loudness between 0.2 and 1.0.
        double syllable = std::max(0.0, std::sin(2 * M_PI * 4.1 * t)) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.3 * t));
        low = 0.9f * low + 0.1f * noise(random); // a darker, voice-like noise
        float voiced = float(0.5 * std::sin(2 * M_PI * 140 * t) + 0.3 * std::sin(2 * M_PI * 280 * t));
        // No clamp is needed before the cast: the tones add at most 0.48 and the filtered noise
        // has a deviation near 0.23, so peaks stay far below the 4.1 that would overflow 16 bits.
        samples[size_t(i)] = int16_t(std::lround(8000 * syllable * (0.6 * voiced + 0.8 * low)));
    }
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus 960000 of
    // samples.
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(frames * 2);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::atof(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: capture-meeting SECONDS\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const fs::path work = fs::temp_directory_path() / ("capture-meeting-" + makeUuid());
    fs::create_directories(work);

    SimRuntime rt;
    Platform platform;
    auto hardware = std::make_shared<SimAudioHardware>();
    auto io = std::make_shared<SimAudioIO>(hardware, rt.clock());
    platform.runtime = &rt;
    platform.audioHardware = hardware;
    platform.audioIO = io;
    platform.appRegistry = std::make_shared<SimAppRegistry>(hardware);
    // Different seeds give the two sources different noise, though their syllables and tones
    // coincide.
    writeSpeechLike(work / "mic.wav", 1);
    writeSpeechLike(work / "system.wav", 2);
    // This is a local copy, so the changed entries take effect only through setSignals, and the
    // others are kept.
    auto signals = io->signals();
    signals["BuiltInMicrophoneDevice"] = SimSignal::fromJson({{"kind", "wav"}, {"path", (work / "mic.wav").string()}});
    signals["system"] = SimSignal::fromJson({{"kind", "wav"}, {"path", (work / "system.wav").string()}});
    io->setSignals(signals);

    int status = 0;
    {
        Meeting meeting{"bench", std::nullopt, rt.now().wall, std::nullopt};
        MicrophoneSelection mic{"BuiltInMicrophoneDevice", AudioDeviceInfo::Transport::builtIn, true};
        auto capture = MeetingCapture::make(platform, meeting, work / "Meetings" / "bench", mic, MeetingAudio::all,
                                            DiscardLedger(work / "ledger"));
        size_t frames = 0;
        // Counts callbacks from both sources together, not samples.
        capture->onLivePCM = [&](const std::string&, LiveSource, double, const std::vector<uint8_t>&) { ++frames; };
        capture->setLive(true);
        capture->start();
        // Steps of at most one virtual second, the last one shortened: 2.5 advances by 1, 1 and
        // 0.5.
        for (double done = 0; done < seconds; done += 1) rt.advance(std::min(1.0, seconds - done));
        std::optional<MeetingManifest> finished;
        capture->finish(MeetingEndReason::userEnded, false, [&](const MeetingManifest& m) { finished = m; });
        // The result arrives through the callback, so the work still queued has to run before
        // finished is checked.
        rt.runUntilIdle();
        if (!finished || finished->tracks.size() != 2) {
            std::fprintf(stderr, "capture-meeting: the meeting did not finish with two tracks\n");
            status = 1;
        } else {
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            // User plus system time of the whole process, so writing the two WAV files counts too.
            double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            // Linux reports ru_maxrss in kilobytes, hence the division by 1024.
            std::printf("cpu %.2f s, peak %ld MB, tracks %.1f s and %.1f s, %zu live frames\n", cpu,
                        usage.ru_maxrss / 1024, *finished->tracks[0].durationSeconds,
                        *finished->tracks[1].durationSeconds, frames);
        }
    }
    // The capture has gone out of scope by now, and the error_code overload keeps a failed removal
    // from throwing or changing the status.
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
