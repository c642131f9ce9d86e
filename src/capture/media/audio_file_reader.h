// Reads the first audio stream of a file back as mono float samples at a
// chosen rate, one decoded packet at a time. Priming samples that the
// container's edit list hides, and the padding past the stream's end, are
// left out.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace zelto::media {

// Every file read back is checked like any stored file (a plain file, no
// link followed, never blocking) and may be at most this large: days of audio
// at the bit rates the helper writes. Only the MPEG-4 demuxer and the AAC and
// Opus decoders ever see it.
inline constexpr unsigned long long maxFileBytes = 4ull << 30;
// A fragmented file is demuxed this many fragments at a time.
inline constexpr size_t fragmentsPerWindow = 30;

class AudioFileReader {
public:
    // Nothing when the file holds no audio stream; throws std::system_error
    // when it cannot be opened or parsed. `growing`: a fragmented file still
    // being written, read a whole window of fragments at a time as the
    // finished file would be (its first window must be there: EAGAIN); the
    // samples are those a reader of the finished file gets.
    static std::unique_ptr<AudioFileReader> open(const std::filesystem::path& path, int outputRate,
                                                 bool growing = false);
    // The same through a descriptor open on the file, which stays the
    // caller's (it is duplicated): the file read even once its name is
    // taken by another. `name` is for messages.
    static std::unique_ptr<AudioFileReader> open(int descriptor, const std::filesystem::path& name,
                                                 int outputRate, bool growing = false);
    ~AudioFileReader();

    // Appends the next samples to `out`; false at the end of the stream,
    // after a failure (see error()) or while waiting (see waiting()).
    bool read(std::vector<float>& out);
    // A growing file whose next window is not complete yet.
    bool waiting() const;
    // Looks again at how far a growing file is written; with `final` the
    // file is finished and is read to its end.
    void refresh(bool final);
    const std::optional<std::error_code>& error() const { return error_; }
    // The seconds of audio the stream's packets hold, read without decoding
    // (a packet counts for one frame at most); throws std::system_error.
    double heldSeconds() const;

private:
    struct State;
    // By `descriptor` when it is one, else by `path`.
    static std::unique_ptr<AudioFileReader> openFile(int descriptor, const std::filesystem::path& path,
                                                     int outputRate, bool growing);
    explicit AudioFileReader(std::unique_ptr<State> state);
    void take(std::vector<float>& out);
    bool finishStream(std::vector<float>& out);
    std::unique_ptr<State> state_;
    std::optional<std::error_code> error_;
};

// The complete fragments of a fragmented file behind its header (0 when
// there is no header yet or the file cannot be read).
size_t fragmentsWritten(const std::filesystem::path& path);
size_t fragmentsWritten(int descriptor);

// What a file holds, as far as the mixer cares.
enum class AudioProbe { audio, noAudioStream, unparseable, unreadable };
AudioProbe probeAudio(const std::filesystem::path& path);

// The duration of the first audio stream in seconds, priming excluded;
// throws std::system_error when the file cannot be read or its audio is not
// AAC or Opus.
double audioDurationSeconds(const std::filesystem::path& path);

} // namespace zelto::media
