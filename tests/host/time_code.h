// A time code for the tests of the real audio: a tone that steps through
// its pitches, and where each step begins in a recording of it, so that a
// track says when each stretch of it was played.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/media/audio_file_reader.h"
#include "linux_test_support.h"

namespace zelto::testing {

// The strength of one frequency in a signal (Goertzel), as an amplitude.
inline double strength(const std::vector<float>& samples, double frequency, double rate) {
    if (samples.empty()) return 0;
    const double w = 2 * M_PI * frequency / rate, coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / double(samples.size());
}

// A track file's audio, mono at `rate`.
inline std::vector<float> readAudio(const std::filesystem::path& path, int rate) {
    std::vector<float> out;
    auto reader = media::AudioFileReader::open(path, rate);
    if (!reader) return out;
    while (reader->read(out)) {}
    return out;
}

// A tone that steps through 20 frequencies, 0.5 s each (a 10 s cycle).
constexpr double kStep = 0.5;
constexpr int kSteps = 20;
inline double stepFrequency(int k) { return 400 + 100 * (k % kSteps); }

inline void writeSteps(const std::filesystem::path& path, double seconds) {
    double phase = 0;
    writeWav(path, seconds, [&](uint32_t i) {
        phase += 2 * M_PI * stepFrequency(int(i / (kStep * 48000))) / 48000;
        return 0.3 * std::sin(phase);
    });
}

// Where in a 16 kHz recording of those steps each step begins: its time in
// the recording and in the tone (within the 10 s cycle).
struct StepStart {
    double at;
    double inTone;
};
inline std::vector<StepStart> stepStarts(const std::vector<float>& samples) {
    const size_t window = 16000 / 100; // 10 ms
    std::vector<int> step; // the step each window holds, -1 for none
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        int best = -1;
        double strongest = 0.1;
        for (int k = 0; k < kSteps; ++k) {
            double s = strength({samples.begin() + long(at), samples.begin() + long(at + window)}, stepFrequency(k), 16000);
            if (s > strongest) strongest = s, best = k;
        }
        step.push_back(best);
    }
    std::vector<StepStart> out;
    // A step begins where two windows of the one before it are followed by two of it.
    for (size_t i = 2; i + 1 < step.size(); ++i) {
        const int k = step[i], before = (k + kSteps - 1) % kSteps;
        if (k >= 0 && step[i + 1] == k && step[i - 1] == before && step[i - 2] == before)
            out.push_back({double(i) * 0.01, k * kStep});
    }
    return out;
}

// The steps of a track file on the meeting's time line: the file begins with
// the track's first sample, `startOffset` seconds into the meeting.
inline std::vector<StepStart> stepStarts(const std::filesystem::path& track, double startOffset) {
    auto starts = stepStarts(readAudio(track, 16000));
    for (auto& step : starts) step.at += startOffset;
    return starts;
}

// How far, at the most, the steps of a recording sit from where `reference`
// (a step's place less its place in the tone) puts them, within the tone's
// cycle; `placed` gets each step's place and how far off it is.
inline double worstOffset(const std::vector<StepStart>& starts, double reference, std::string* placed = nullptr) {
    double worst = 0;
    for (auto& step : starts) {
        const double off = std::remainder(step.at - step.inTone - reference, kStep * kSteps);
        if (placed) *placed += std::to_string(step.at).substr(0, 6) + ":" + std::to_string(off).substr(0, 5) + " ";
        worst = std::max(worst, std::fabs(off));
    }
    return worst;
}

// A microphone fed in blocks of its own size: what the speaker plays
// (`parec` on its monitor) goes to a pipe source (`mic`: module-pipe-source
// on `fifo`) a whole block at a time, as soon as the block is captured; the
// pipe source plays it on at its own pace.
class BlockFeeder {
public:
    static constexpr int rate = 48000;
    // The source the pipe makes, for OwnServers.
    static std::string module(const std::filesystem::path& fifo) {
        return "module-pipe-source file=" + fifo.string() + " format=float32le rate=48000 channels=1";
    }

    BlockFeeder(const std::filesystem::path& fifo, double block) : block_(size_t(std::lround(block * rate)) * 4) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // A microphone's data path runs realtime on a desktop; where the
            // system allows it, so does this one's.
            const sched_param realtime{10};
            ::sched_setscheduler(0, SCHED_FIFO, &realtime);
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execlp("parec", "parec", "-d", "speaker.monitor", "--raw", "--format=float32le", "--rate=48000",
                     "--channels=1", "--latency-msec=10", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        in_ = out[0];
        // The source holds the pipe open: a write waits for it only while
        // the feeder lives, and one to a source that went fails.
        ::signal(SIGPIPE, SIG_IGN);
        fifo_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        thread_ = std::thread([this] {
            const sched_param realtime{10};
            ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &realtime);
            feed();
        });
    }
    ~BlockFeeder() {
        stop_ = true;
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (thread_.joinable()) thread_.join();
        if (in_ >= 0) ::close(in_);
        if (fifo_ >= 0) ::close(fifo_);
    }
    BlockFeeder(const BlockFeeder&) = delete;
    BlockFeeder& operator=(const BlockFeeder&) = delete;

    bool started() const { return pid_ > 0 && fifo_ >= 0; }
    // `seconds` of what the speaker plays, from where the next block would
    // begin, never reach the microphone (as a source that loses audio loses
    // it between the blocks it hands over).
    void drop(double seconds) { toDrop_ += int64_t(std::lround(seconds * rate)) * 4; }

private:
    void feed() {
        std::vector<char> block;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in_, buffer, sizeof buffer);
            if (n <= 0) return;
            block.insert(block.end(), buffer, buffer + n);
            while (block.size() >= block_ + size_t(dropping_)) {
                // A block begins here: what is to be dropped goes first.
                block.erase(block.begin(), block.begin() + std::ptrdiff_t(dropping_));
                dropping_ = toDrop_.exchange(0);
                for (size_t sent = 0; sent < block_;) {
                    const ssize_t w = ::write(fifo_, block.data() + sent, block_ - sent);
                    if (w < 0 && errno == EAGAIN) {
                        if (stop_) return;
                        pollfd p{fifo_, POLLOUT, 0};
                        ::poll(&p, 1, 100);
                        continue;
                    }
                    if (w <= 0) return;
                    sent += size_t(w);
                }
                block.erase(block.begin(), block.begin() + std::ptrdiff_t(block_));
            }
        }
    }

    size_t block_;
    pid_t pid_ = -1;
    int in_ = -1, fifo_ = -1;
    std::atomic<int64_t> toDrop_{0};
    int64_t dropping_ = 0; // from the next block's beginning
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace zelto::testing
