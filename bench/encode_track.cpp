// encode-track IN.wav OUT.mp4: encodes a WAV file (mono or stereo, 16-bit or
// float, any rate; IN may be a pipe, read as a stream) into a track file the
// way a capture does: 10 ms chunks down-mixed to mono and fed through
// CaptureTrack. Prints the seconds written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_track.h"
#include "capture/host_time.h"
#include "runtime/sim_runtime.h"

using namespace zelto;

namespace {

class Input {
public:
    explicit Input(int fd) : fd_(fd) {}
    // Reads up to `size` bytes; fewer only at the end.
    size_t read(void* into, size_t size) {
        auto* p = static_cast<uint8_t*>(into);
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::read(fd_, p + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        return done;
    }
    bool skip(uint64_t bytes) {
        char buf[4096];
        while (bytes > 0) {
            size_t n = read(buf, size_t(std::min<uint64_t>(bytes, sizeof buf)));
            if (n == 0) return false;
            bytes -= n;
        }
        return true;
    }

private:
    int fd_;
};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

struct WavFormat {
    bool isFloat = false;
    int bits = 16;
    int channels = 1;
    double rate = 0;
    uint64_t dataBytes = 0; // 0 or 0xFFFFFFFF: until the end of the stream
};

std::optional<WavFormat> readHeader(Input& in) {
    uint8_t riff[12];
    if (in.read(riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;
    WavFormat format;
    bool haveFormat = false;
    for (;;) {
        uint8_t header[8];
        if (in.read(header, 8) != 8) return std::nullopt;
        uint32_t size = le32(header + 4);
        if (std::memcmp(header, "fmt ", 4) == 0) {
            std::vector<uint8_t> body(size + (size & 1));
            if (in.read(body.data(), body.size()) != body.size() || size < 16) return std::nullopt;
            uint16_t tag = le16(body.data());
            format.channels = le16(body.data() + 2);
            format.rate = le32(body.data() + 4);
            format.bits = le16(body.data() + 14);
            if (tag == 0xFFFE && size >= 26) tag = le16(body.data() + 24); // extensible: the sub-format
            format.isFloat = tag == 3;
            if (!(tag == 1 && format.bits == 16) && !(tag == 3 && format.bits == 32)) return std::nullopt;
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFormat || format.channels < 1 || format.rate <= 0) return std::nullopt;
            format.dataBytes = size;
            return format;
        } else if (!in.skip(uint64_t(size) + (size & 1))) {
            return std::nullopt;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: encode-track IN.wav OUT.mp4\n");
        return 2;
    }
    int fd = std::strcmp(argv[1], "-") == 0 ? 0 : ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "encode-track: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    Input in(fd);
    auto format = readHeader(in);
    if (!format) {
        std::fprintf(stderr, "encode-track: not a 16-bit or float WAV file\n");
        return 1;
    }
    bool untilEnd = format->dataBytes == 0 || format->dataBytes == 0xFFFFFFFF;
    uint64_t left = format->dataBytes;

    SimRuntime rt;
    auto queue = rt.makeQueue("com.tovenlabs.zelto.meeting-capture");
    std::shared_ptr<CaptureTrack> track;
    try {
        track = std::make_shared<CaptureTrack>(
            argv[2], std::make_shared<AssetWriterSink>(argv[2], CaptureTrack::sampleRate, 48000, 2.0));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "encode-track: %s\n", e.what());
        return 1;
    }

    // 10 ms chunks, as the audio system delivers them; the device format is
    // interleaved 32-bit float.
    const auto frames = size_t(std::max(1.0, format->rate / 100));
    const size_t bytesPerFrame = size_t(format->channels) * size_t(format->bits / 8);
    const auto deviceFormat = StreamFormat::float32(format->rate, uint32_t(format->channels), true);
    std::vector<uint8_t> raw(frames * bytesPerFrame);
    std::vector<float> device(frames * size_t(format->channels));
    uint64_t framesRead = 0;
    for (;;) {
        size_t want = raw.size();
        if (!untilEnd) want = size_t(std::min<uint64_t>(want, left));
        size_t got = in.read(raw.data(), want);
        size_t whole = got / bytesPerFrame;
        if (whole == 0) break;
        left -= got;
        size_t values = whole * size_t(format->channels);
        if (format->isFloat) {
            std::memcpy(device.data(), raw.data(), values * 4);
        } else {
            for (size_t i = 0; i < values; ++i)
                device[i] = float(int16_t(le16(raw.data() + 2 * i))) / 32768.0f;
        }
        AudioBufferList buffers = {
            AudioBuffer{uint32_t(format->channels), uint32_t(values * 4), device.data()}};
        double host = 1000 + double(framesRead) / format->rate;
        if (auto chunk = AudioChunk::mono(buffers, deviceFormat, hostTicks(host))) track->process(*chunk, host);
        framesRead += whole;
        if (got < want) break;
    }

    std::optional<CaptureTrack::Outcome> outcome;
    queue->post([&] { track->finish(*queue, 10, [&](auto o) { outcome = o; }); });
    rt.runUntilIdle();
    if (!outcome || !outcome->complete) {
        std::fprintf(stderr, "encode-track: the track did not complete\n");
        return 1;
    }
    std::printf("%.3f\n", outcome->writtenSeconds);
    return 0;
}
