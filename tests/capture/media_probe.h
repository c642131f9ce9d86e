// Test helpers that look into media files with libavformat directly.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelto::test {

struct StreamFacts {
    int streams = 0;
    std::string codec;
    std::string profile;
    int sampleRate = 0;
    int channels = 0;
};
StreamFacts probeStreams(const std::filesystem::path& path);

// Decodes the first audio stream as it is stored (at its own rate, mono mix)
// with no trimming of our own: what any player would get.
std::vector<float> decodeAll(const std::filesystem::path& path, int* sampleRate = nullptr);

// Tone and silence generators for tests.
std::vector<float> tone(size_t count, double rate, double frequency = 440, float amplitude = 0.3f,
                        size_t offset = 0);

} // namespace zelto::test

namespace zelto::test {
// A real track file as the capture writes it: `seconds` of tone at 48 kHz.
void writeTrackFile(const std::filesystem::path& path, double seconds, double frequency = 440,
                    float amplitude = 0.3f);
// An MP4 file with a subtitle stream and no audio.
void writeFileWithoutAudio(const std::filesystem::path& path);
// Audio the helper never writes: `seconds` of 16-bit PCM tone at 16 kHz in a
// QuickTime file, or in a WAV file.
void writePcmMovFile(const std::filesystem::path& path, double seconds);
void writeWavFile(const std::filesystem::path& path, double seconds);
double rms(const std::vector<float>& samples, size_t from, size_t to);
} // namespace zelto::test
