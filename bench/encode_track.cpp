// encode-track IN.wav OUT.mp4: encodes a WAV file (mono or stereo, 16-bit or
// float, any rate; IN may be a pipe, read as a stream) into a track file the
// way a capture does: 10 ms chunks down-mixed to mono and fed through
// CaptureTrack. Prints the seconds written.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "capture/capture_track.h"
#include "capture/host_time.h"
#include "platform/wav_file.h"
#include "runtime/sim_runtime.h"

using namespace zelto;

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
    std::string why;
    auto wav = WavReader::open(fd, &why);
    if (!wav) {
        std::fprintf(stderr, "encode-track: %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    const WavReader::Format format = wav->format();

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
    const auto frames = size_t(std::max(1.0, format.sampleRate / 100));
    const auto deviceFormat = StreamFormat::float32(format.sampleRate, uint32_t(format.channels), true);
    std::vector<float> device;
    uint64_t framesRead = 0;
    while (size_t got = wav->read(device, frames)) {
        AudioBufferList buffers = {
            AudioBuffer{uint32_t(format.channels), uint32_t(device.size() * sizeof(float)), device.data()}};
        double host = 1000 + double(framesRead) / format.sampleRate;
        if (auto chunk = AudioChunk::mono(buffers, deviceFormat, hostTicks(host))) track->process(*chunk, host);
        framesRead += got;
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
