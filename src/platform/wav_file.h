// Reads 16-bit integer or 32-bit float PCM WAV data from a descriptor, as a
// stream (a pipe works): the header first, then frames as interleaved floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto {

class WavReader {
public:
    struct Format {
        double sampleRate = 0;
        int channels = 0;
        bool isFloat = false;
    };

    // Reads the header from `fd` (not owned); nothing, with the reason in
    // `error`, for anything but 16-bit or float PCM of 1 to 32 channels at
    // 1 to 384 kHz, or a header whose chunks run past the end of the file.
    static std::optional<WavReader> open(int fd, std::string* error = nullptr);
    const Format& format() const { return format_; }
    // Up to `frames` frames into `out` (interleaved, resized to fit); 0 at the end.
    size_t read(std::vector<float>& out, size_t frames);

private:
    bool readHeader(std::string* error);
    bool skip(uint64_t size);
    size_t readBytes(void* into, size_t size);
    int fd_ = -1;
    Format format_;
    bool untilEnd_ = false;
    uint64_t left_ = 0;
    std::vector<uint8_t> raw_;
};

// A whole WAV file in memory.
struct WavData {
    WavReader::Format format;
    std::vector<float> samples; // interleaved
    size_t frames() const { return format.channels > 0 ? samples.size() / size_t(format.channels) : 0; }
};
std::optional<WavData> loadWav(const std::filesystem::path& path, std::string* error = nullptr);

} // namespace zelto
