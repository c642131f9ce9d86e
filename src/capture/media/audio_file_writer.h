// Encodes mono float audio into a fragmented MP4 file with FFmpeg: AAC for
// the track files, Opus for the mixed meeting. Each finished fragment is
// handed to the kernel at once, so a killed process keeps every fragment it
// closed. The first fragment carries the header with the edit list that
// hides the encoder's priming samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace zelto::media {

struct EncoderSettings {
    std::string codec; // "aac" or "libopus"
    int sampleRate = 48000;
    int bitRate = 48000;
    double fragmentSeconds = 2.0;
    int complexity = -1; // the encoder's own default when negative

    static EncoderSettings aacTrack(int bitRate, double fragmentSeconds) {
        return {"aac", 48000, bitRate, fragmentSeconds};
    }
    // Complexity 6: from 7 up, libopus runs a signal analysis that cost about
    // two thirds of the mix's encoding and gained nothing measurable on speech
    // at this rate (docs/performance.md).
    static EncoderSettings opusMix() { return {"libopus", 16000, 24000, 10.0, 6}; }
};

// One encoder of the settings, apart from any file: mono samples in, packets
// out through `sink`, stamped in samples of the settings' rate. Its header
// (extradata) is the same for every encoder of the same settings.
class AudioEncoder {
public:
    using Sink = std::function<void(AVPacket*)>;
    // Throws std::system_error.
    explicit AudioEncoder(const EncoderSettings& settings);
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    void write(const float* samples, size_t count, const Sink& sink);
    // Encodes what is left (the last frame padded) and drains the encoder.
    void flush(const Sink& sink);
    // Samples per packet; stretches cut at multiples of it keep the packets' grid.
    int frameSize() const { return frameSize_; }
    const AVCodecContext* context() const { return codec_; }

private:
    void release();
    void encodeFifo(bool all, const Sink& sink);
    void send(bool flush, const Sink& sink);
    AVCodecContext* codec_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int frameSize_ = 1024;
    int64_t nextPts_ = 0;
};

class AudioFileWriter {
public:
    // Creates the file (never over an existing one); throws std::system_error.
    AudioFileWriter(const std::filesystem::path& path, const EncoderSettings& settings);
    // Closes without finishing: every finished fragment stays in the file.
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Mono samples at the settings' rate; throws std::system_error.
    void write(const float* samples, size_t count);
    // A packet encoded elsewhere with the same settings, stamped in samples
    // of their rate; packets go in in order, and not mixed with write().
    void writePacket(AVPacket* packet);
    // Encodes the rest, writes the trailer and closes; with `sync`, the file
    // reaches storage before this returns. Throws std::system_error, and
    // then leaves the file as far as it got.
    void finish(bool sync);
    // Stops without finishing; the fragments already written stay.
    void close();
    // Stops without finishing and removes the file.
    void abandon();

    int64_t framesWritten() const { return framesIn_; }
    // Whether `path` names the file this writer created (see OutputFile).
    bool isAt(const std::filesystem::path& path) const;

private:
    struct State;
    void mux(AVPacket* packet);
    std::unique_ptr<State> state_;
    int64_t framesIn_ = 0;
};

} // namespace zelto::media
