// handoff-meeting live|after MINUTES DIR: records a call of speech (two
// voices taking turns, the system track 1.5 s late) into its two track files
// as the capture writes them, as fast as it can, and hands it over at its
// end. `live` mixes while recording as the capture does (every 5 s of the
// meeting, on this thread: a meeting in real time leaves its steps all the
// time they need); `after` mixes only at the end, as before. Prints
//   track_cpu live_mix_cpu handoff_cpu handoff_wall mixed_seconds
// in seconds: the tracks' encoding, the mix while recording, and the process
// from the last sample of the meeting to its hand-off (finishing the tracks,
// the manifest, the mix into meeting.mp4), its CPU on every thread.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "capture/live_mix.h"
#include "capture/media/audio_file_writer.h"
#include "capture/meeting_mixer.h"
#include "capture/mix_frontier.h"
#include "records/manifest_store.h"
#include "speech_like.h"

using namespace zelto;
namespace fs = std::filesystem;

namespace {

double processCpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpu() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs each step where it is posted.
class Inline final : public Executor {
public:
    void post(Task task) override { task(); }
    TimerHandle postAfter(double, Task task) override {
        task();
        return {};
    }
    bool isCurrent() const override { return true; }
    void sync(Task task) override { task(); }
    const std::string& label() const override { return label_; }

private:
    std::string label_ = "inline";
};

MeetingManifest::Track track(MeetingManifest::TrackRole role, const char* file, double offset) {
    MeetingManifest::Track t;
    t.role = role;
    t.file = file;
    t.codec = "aac";
    t.container = "mp4-fragmented";
    t.sampleRate = 48000;
    t.channels = 1;
    t.startOffsetSeconds = offset;
    return t;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "live") != 0 && std::strcmp(argv[1], "after") != 0) ||
        std::atof(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: handoff-meeting live|after MINUTES DIR\n");
        return 2;
    }
    const bool live = std::strcmp(argv[1], "live") == 0;
    const int64_t seconds = std::llround(std::atof(argv[2]) * 60);
    const fs::path dir = argv[3];
    constexpr double systemStart = 1.5;
    constexpr int rate = 48000;
    try {
        fs::create_directories(dir);
        Inline pool;
        const auto settings = media::EncoderSettings::aacTrack(48000, 2.0);
        media::AudioFileWriter mic(dir / "microphone.mp4", settings);
        media::AudioFileWriter system(dir / "system.mp4", settings);
        std::shared_ptr<LiveMix> mix;
        if (live) {
            mix = LiveMix::make(pool, dir, {"microphone.mp4", "system.mp4"},
                                dir / (std::string(MeetingMixer::partialPrefix) + ".live.mp4"),
                                MeetingMixer::encoderLayout());
            LiveMix::publish(mix);
        }
        bench::TurnSchedule turnsMic, turnsSystem;
        bench::SpeechLike micVoice(rate, 120, 11), systemVoice(rate, 210, 12);
        std::vector<float> a(rate), b;
        double trackCpu = 0, liveCpu = 0;
        const auto systemFrom = int64_t(systemStart * rate);
        for (int64_t second = 0; second < seconds; ++second) {
            const int64_t at = second * rate;
            for (int i = 0; i < rate; ++i) a[size_t(i)] = micVoice.next(turnsMic.speaking(0, double(at + i) / rate));
            b.clear();
            for (int64_t i = std::max(at, systemFrom); i < at + rate; ++i)
                b.push_back(systemVoice.next(turnsSystem.speaking(1, double(i) / rate)));
            double t0 = threadCpu();
            mic.write(a.data(), a.size());
            if (!b.empty()) system.write(b.data(), b.size());
            double t1 = threadCpu();
            trackCpu += t1 - t0;
            if (mix && (second + 1) % 5 == 0) {
                const double now = double(second + 1);
                mix->advance({0.0, systemStart}, earliestTrackStart(now, 0, 0));
                liveCpu += threadCpu() - t1;
            }
        }
        // The meeting ends: from here on the parent waits.
        const double cpuAtEnd = processCpu();
        const auto start = std::chrono::steady_clock::now();
        mic.finish(false);
        system.finish(false);
        MeetingManifest manifest(Meeting{"bench", std::nullopt, 1741078800, std::nullopt},
                                 {track(MeetingManifest::TrackRole::microphone, "microphone.mp4", 0),
                                  track(MeetingManifest::TrackRole::system, "system.mp4", systemStart)});
        manifest.status = MeetingManifest::Status::complete;
        ManifestStore::write(manifest, dir);
        auto mixed = MeetingMixer::mix(manifest, dir);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.2f %.2f %.2f %.2f %.3f\n", trackCpu, liveCpu, processCpu() - cpuAtEnd, wall,
                    mixed.durationSeconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "handoff-meeting: %s\n", e.what());
        return 1;
    }
}
