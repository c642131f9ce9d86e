/*
 * Decodes RIFF WAVE audio from a file descriptor into interleaved float samples. `open` walks the
 * chunks up to the start of the sample data, and each `read` then continues from there, so the
 * descriptor must not be moved in between. It reads strictly forward, which lets pipes work as
 * well as files. `loadWav` runs the same reader over a whole file and closes the descriptor
 * itself.
 */
#include "platform/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace zelto {

namespace {
// Least significant byte first: 44 AC 00 00 gives 0x44 + 0xAC00 = 44100. The top byte is widened
// before the shift so it cannot reach the sign bit of an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
} // namespace

// Repeats short reads, which are normal on pipes, and interrupted ones. A result below `size`
// therefore means the end of the input or a read error.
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

namespace {
// fmt is 16 to 40 bytes; anything much larger is not a format description.
constexpr uint32_t kMaxFormatChunk = 1024;
constexpr int kMaxChannels = 32;
constexpr double kMinRate = 1000, kMaxRate = 384000;

bool refuse(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

// Makes an id fit for an error text: bytes outside printable ASCII become '?'.
std::string chunkName(const uint8_t* id) {
    std::string name;
    for (int i = 0; i < 4; ++i) name += id[i] >= 0x20 && id[i] < 0x7F ? char(id[i]) : '?';
    return name;
}
} // namespace

std::optional<WavReader> WavReader::open(int fd, std::string* error) {
    WavReader r;
    r.fd_ = fd;
    if (r.readHeader(error)) return r;
    return std::nullopt;
}

bool WavReader::readHeader(std::string* error) {
    // A regular file's size bounds every chunk; a pipe's is unknown.
    std::optional<uint64_t> left;
    struct stat st{};
    // Counts from the current offset, so a descriptor that is already partly read gets the right
    // remainder. On a pipe the seek fails and `left` stays absent.
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && st.st_size >= at)
        left = uint64_t(st.st_size - at);
    auto consume = [&](uint64_t n) {
        if (left) *left -= std::min(*left, n);
    };

    uint8_t riff[12];
    if (readBytes(riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return refuse(error, "not a RIFF WAVE file");
    consume(12);
    bool haveFormat = false;
    for (;;) {
        uint8_t header[8];
        if (readBytes(header, 8) != 8) return refuse(error, haveFormat ? "no data chunk" : "no fmt chunk");
        consume(8);
        const uint32_t size = le32(header + 4);
        // Chunks are padded to even length: a size of 5 takes 6 bytes. The sum is 64 bits wide
        // because 0xFFFFFFFF + 1 would wrap to 0.
        const uint64_t padded = uint64_t(size) + (size & 1);
        if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFormat) return refuse(error, "data chunk before the fmt chunk");
            // Streams write an unknown length as 0 or 0xFFFFFFFF: read to the end.
            untilEnd_ = size == 0 || size == 0xFFFFFFFF;
            // A data chunk cut short (a recording that was interrupted) gives what is there.
            left_ = left ? std::min<uint64_t>(size, *left) : size;
            return true;
        }
        // Refuses an impossible size at once where the file length is known; on a pipe the
        // shortfall only shows while reading.
        if (left && padded > *left)
            return refuse(error, "chunk '" + chunkName(header) + "' of " + std::to_string(size) +
                                     " bytes runs past the end of the file");
        consume(padded);
        if (std::memcmp(header, "fmt ", 4) != 0) {
            if (!skip(padded)) return refuse(error, "file ends inside chunk '" + chunkName(header) + "'");
            continue;
        }
        if (size < 16) return refuse(error, "fmt chunk too short");
        if (size > kMaxFormatChunk) return refuse(error, "fmt chunk of " + std::to_string(size) + " bytes");
        uint8_t body[kMaxFormatChunk + 1];
        if (readBytes(body, size_t(padded)) != padded) return refuse(error, "file ends inside the fmt chunk");
        uint16_t tag = le16(body);
        int bits = le16(body + 14);
        // The sub-format's first two bytes sit at offset 24, hence the minimum of 26 bytes.
        if (tag == 0xFFFE && size >= 26) tag = le16(body + 24); // extensible: the sub-format
        if (!(tag == 1 && bits == 16) && !(tag == 3 && bits == 32))
            return refuse(error, "only 16-bit integer and 32-bit float PCM are read");
        const int channels = le16(body + 2);
        const double rate = le32(body + 4);
        if (channels < 1 || channels > kMaxChannels)
            return refuse(error, std::to_string(channels) + " channels (1 to 32 are read)");
        if (rate < kMinRate || rate > kMaxRate)
            return refuse(error, "sample rate " + std::to_string(uint32_t(rate)) + " Hz (1000 to 384000 are read)");
        format_.channels = channels;
        format_.sampleRate = rate;
        format_.isFloat = tag == 3;
        haveFormat = true;
    }
}

// Skips a chunk without holding it: in pieces, whatever size it claims.
bool WavReader::skip(uint64_t size) {
    // Reads and discards instead of seeking, since a pipe cannot seek.
    uint8_t piece[65536];
    while (size > 0) {
        size_t n = size_t(std::min<uint64_t>(size, sizeof piece));
        if (readBytes(piece, n) != n) return false;
        size -= n;
    }
    return true;
}

// Replaces `out` with up to `frames` frames and returns how many it holds; 0 means no whole frame
// was left.
size_t WavReader::read(std::vector<float>& out, size_t frames) {
    const size_t channels = size_t(format_.channels);
    const size_t width = format_.isFloat ? 4 : 2;
    size_t want = frames * channels * width;
    // Stops at the end of the data chunk so that chunks after it are not taken for sound.
    if (!untilEnd_) want = size_t(std::min<uint64_t>(want, left_));
    raw_.resize(want);
    size_t got = readBytes(raw_.data(), want);
    if (!untilEnd_) left_ -= got;
    // Drops an incomplete last frame: 10 bytes of 16-bit stereo, at 4 bytes a frame, give 2 frames
    // and 4 values.
    size_t whole = got / (channels * width);
    size_t values = whole * channels;
    out.resize(values);
    if (values == 0) return 0; // nothing whole was read; both buffers may be empty
    if (format_.isFloat) {
        std::memcpy(out.data(), raw_.data(), values * 4);
    } else {
        // Scales to -1 up to just below 1: -32768 becomes -1.0 and 16384 becomes 0.5.
        for (size_t i = 0; i < values; ++i) out[i] = float(int16_t(le16(raw_.data() + 2 * i))) / 32768.0f;
    }
    return whole;
}

// Gives nothing if the file cannot be opened or its header is refused. A valid header without a
// whole frame still gives the format, with no samples.
std::optional<WavData> loadWav(const std::filesystem::path& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return std::nullopt;
    }
    std::optional<WavData> data;
    if (auto reader = WavReader::open(fd, error)) {
        data.emplace();
        data->format = reader->format();
        std::vector<float> block;
        while (reader->read(block, 48000) > 0) data->samples.insert(data->samples.end(), block.begin(), block.end());
    }
    ::close(fd);
    return data;
}

} // namespace zelto
