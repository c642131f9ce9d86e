// speech-wav SIDE SECONDS OUT.wav [OFFSET]: one side of a call in speech-like
// audio (see speech_like.h), as the capture would hear it: `mic` is the
// microphone (48 kHz mono 16-bit, a low voice), `system` the system audio
// (44.1 kHz stereo float, a high voice) of a track that starts OFFSET seconds
// (default 1.5) into the meeting, as its start offset says, and so is that
// much shorter. The two take turns. OUT may be `-` (standard output).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "speech_like.h"

using namespace zelto::bench;

namespace {
class WavOut {
public:
    WavOut(const std::string& path, int rate, int channels, bool isFloat, int64_t frames)
        : file_(path == "-" ? nullptr : new std::ofstream(path, std::ios::binary)),
          out_(file_ ? *file_ : std::cout), channels_(channels), float_(isFloat) {
        const int bytes = isFloat ? 4 : 2;
        // Past 4 GB a WAV file cannot say its length: it says it has none, as streams do.
        const int64_t size = frames * channels * bytes;
        const uint32_t data = size + 36 > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(size);
        out_.write("RIFF", 4);
        u32(data == 0xFFFFFFFF ? data : 36 + data);
        out_.write("WAVEfmt ", 8);
        u32(16);
        u16(isFloat ? 3 : 1);
        u16(uint16_t(channels));
        u32(uint32_t(rate));
        u32(uint32_t(rate * channels * bytes));
        u16(uint16_t(channels * bytes));
        u16(uint16_t(bytes * 8));
        out_.write("data", 4);
        u32(data);
    }
    void frame(float v) {
        for (int c = 0; c < channels_; ++c) {
            if (float_) {
                out_.write(reinterpret_cast<const char*>(&v), 4);
            } else {
                auto s = int16_t(std::lround(std::fmax(-1.0f, std::fmin(1.0f, v)) * 32767));
                out_.write(reinterpret_cast<const char*>(&s), 2);
            }
        }
    }
    bool ok() {
        out_.flush();
        return bool(out_);
    }

private:
    void u32(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
    void u16(uint16_t v) { out_.write(reinterpret_cast<const char*>(&v), 2); }
    std::unique_ptr<std::ofstream> file_;
    std::ostream& out_;
    int channels_;
    bool float_;
};

bool writeSide(const std::string& path, double seconds, double offset, int rate, int channels, bool isFloat,
               int speaker, double pitch) {
    const auto frames = int64_t(seconds * rate);
    WavOut out(path, rate, channels, isFloat, frames);
    TurnSchedule turns;
    SpeechLike voice(rate, pitch, unsigned(11 + speaker));
    for (int64_t i = 0; i < frames; ++i) {
        double meetingTime = offset + double(i) / rate;
        out.frame(voice.next(turns.speaking(speaker, meetingTime)));
    }
    return out.ok();
}
} // namespace

int main(int argc, char** argv) {
    const std::string side = argc > 1 ? argv[1] : "";
    if (argc < 4 || argc > 5 || (side != "mic" && side != "system") || std::atof(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: speech-wav mic|system SECONDS OUT.wav [OFFSET]\n");
        return 2;
    }
    std::ios::sync_with_stdio(false);
    const double seconds = std::atof(argv[2]);
    const double offset = argc == 5 ? std::atof(argv[4]) : 1.5;
    bool ok = side == "mic" ? writeSide(argv[3], seconds, 0, 48000, 1, false, 0, 120)
                            : writeSide(argv[3], std::max(0.0, seconds - offset), offset, 44100, 2, true, 1, 210);
    if (!ok) std::fprintf(stderr, "speech-wav: cannot write\n");
    return ok ? 0 : 1;
}
