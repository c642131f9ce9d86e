// Encodes mono float audio into a fragmented MP4 file with FFmpeg: AAC for
// the track files, Opus for the mixed meeting. Each finished fragment is
// handed to the kernel at once, so a killed process keeps every fragment it
// closed. The first fragment carries the header with the edit list that
// hides the encoder's priming samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace zelto::media {

struct EncoderSettings {
    std::string codec; // "aac" or "libopus"
    int sampleRate = 48000;
    int bitRate = 48000;
    double fragmentSeconds = 2.0;

    static EncoderSettings aacTrack(int bitRate, double fragmentSeconds) {
        return {"aac", 48000, bitRate, fragmentSeconds};
    }
    static EncoderSettings opusMix() { return {"libopus", 16000, 24000, 10.0}; }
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
    // Encodes the rest, writes the trailer and closes; with `sync`, the file
    // reaches storage before this returns. Throws std::system_error, and
    // then leaves the file as far as it got.
    void finish(bool sync);
    // Stops without finishing; the fragments already written stay.
    void close();
    // Stops without finishing and removes the file.
    void abandon();

    int64_t framesWritten() const { return framesIn_; }

private:
    struct State;
    void encodeFifo(bool all);
    void send(bool flush);
    std::unique_ptr<State> state_;
    int64_t framesIn_ = 0;
};

} // namespace zelto::media
