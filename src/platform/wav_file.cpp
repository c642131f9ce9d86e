#include "platform/wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zelto {

namespace {
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
} // namespace

size_t WavReader::readBytes(void* into, size_t size) {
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

std::optional<WavReader> WavReader::open(int fd) {
    WavReader r;
    r.fd_ = fd;
    uint8_t riff[12];
    if (r.readBytes(riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;
    bool haveFormat = false;
    for (;;) {
        uint8_t header[8];
        if (r.readBytes(header, 8) != 8) return std::nullopt;
        uint32_t size = le32(header + 4);
        if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFormat) return std::nullopt;
            // Streams write an unknown length as 0 or 0xFFFFFFFF: read to the end.
            r.untilEnd_ = size == 0 || size == 0xFFFFFFFF;
            r.left_ = size;
            return r;
        }
        std::vector<uint8_t> body(size_t(size) + (size & 1));
        if (r.readBytes(body.data(), body.size()) != body.size()) return std::nullopt;
        if (std::memcmp(header, "fmt ", 4) != 0) continue;
        if (size < 16) return std::nullopt;
        uint16_t tag = le16(body.data());
        int bits = le16(body.data() + 14);
        if (tag == 0xFFFE && size >= 26) tag = le16(body.data() + 24); // extensible: the sub-format
        r.format_.channels = le16(body.data() + 2);
        r.format_.sampleRate = le32(body.data() + 4);
        r.format_.isFloat = tag == 3;
        if (!(tag == 1 && bits == 16) && !(tag == 3 && bits == 32)) return std::nullopt;
        if (r.format_.channels < 1 || r.format_.sampleRate <= 0) return std::nullopt;
        haveFormat = true;
    }
}

size_t WavReader::read(std::vector<float>& out, size_t frames) {
    const size_t channels = size_t(format_.channels);
    const size_t width = format_.isFloat ? 4 : 2;
    size_t want = frames * channels * width;
    if (!untilEnd_) want = size_t(std::min<uint64_t>(want, left_));
    raw_.resize(want);
    size_t got = readBytes(raw_.data(), want);
    if (!untilEnd_) left_ -= got;
    size_t whole = got / (channels * width);
    size_t values = whole * channels;
    out.resize(values);
    if (format_.isFloat) {
        std::memcpy(out.data(), raw_.data(), values * 4);
    } else {
        for (size_t i = 0; i < values; ++i) out[i] = float(int16_t(le16(raw_.data() + 2 * i))) / 32768.0f;
    }
    return whole;
}

std::optional<WavData> loadWav(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<WavData> data;
    if (auto reader = WavReader::open(fd)) {
        data.emplace();
        data->format = reader->format();
        std::vector<float> block;
        while (reader->read(block, 48000) > 0) data->samples.insert(data->samples.end(), block.begin(), block.end());
    }
    ::close(fd);
    return data;
}

} // namespace zelto
