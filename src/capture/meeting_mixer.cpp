#include "capture/meeting_mixer.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "capture/media/audio_file_reader.h"
#include "capture/media/audio_file_writer.h"
#include "support/files.h"
#include "support/text.h"

namespace zelto {

namespace fs = std::filesystem;

namespace {

// One track read back lazily, in step with the blocks being written.
struct TrackSource {
    std::unique_ptr<media::AudioFileReader> reader;
    int64_t offsetFrames = 0;
    std::vector<float> pending;
    size_t pendingStart = 0;
    bool exhausted = false;

    size_t available() const { return pending.size() - pendingStart; }

    // Adds this track's samples to the block that begins at timeline frame
    // `start`; the index just past the last sample added, or 0.
    size_t add(std::vector<float>& block, int64_t start) {
        auto length = int64_t(block.size());
        int64_t first = std::max<int64_t>(0, offsetFrames - start);
        if (first >= length || exhausted) return 0;
        auto need = size_t(length - first);
        if (pendingStart > 0 && pendingStart >= pending.size() / 2) {
            pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(pendingStart));
            pendingStart = 0;
        }
        while (available() < need) {
            if (!reader->read(pending)) {
                exhausted = true;
                break;
            }
        }
        size_t take = std::min(need, available());
        if (take == 0) return 0;
        const float* from = pending.data() + pendingStart;
        float* to = block.data() + first;
        for (size_t i = 0; i < take; ++i) to[i] += from[i];
        pendingStart += take;
        return size_t(first) + take;
    }
};

// Opens the file and reads up to one byte of it, so that a file that cannot
// be read fails the mix rather than passing for one without audio. A link, a
// FIFO, a device or a file too large is not a track file of ours.
void checkReadable(const fs::path& path) {
    int fd = openStoredFile(path, media::maxFileBytes);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
    char byte;
    ssize_t n;
    do n = ::read(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    int error = errno;
    ::close(fd);
    if (n < 0) throw std::system_error(error, std::generic_category(), "read " + path.string());
}

bool isPartialName(const std::string& name) {
    const std::string prefix = MeetingMixer::partialPrefix;
    return name.size() >= prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - 4, 4, ".mp4") == 0;
}

// Removes partial files whose writer is gone: each mix holds a lock on its
// own partial file while it writes, so one that can be locked is stale.
void removeStalePartials(const fs::path& directory, const std::set<std::string>& names) {
    for (const auto& name : names) {
        if (!isPartialName(name)) continue;
        const fs::path path = directory / name;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP) ::unlink(path.c_str());
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
        ::close(fd);
    }
}

// Held from the creation of a partial file until it is placed or removed.
class PartialLock {
public:
    explicit PartialLock(const fs::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {
        if (fd_ >= 0) (void)::flock(fd_, LOCK_EX | LOCK_NB);
    }
    ~PartialLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    PartialLock(const PartialLock&) = delete;
    PartialLock& operator=(const PartialLock&) = delete;

private:
    int fd_;
};

} // namespace

void MeetingMixer::moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        int error = errno;
        if (error != EINVAL && error != ENOSYS)
            throw fs::filesystem_error("move into place", from, to, std::error_code(error, std::generic_category()));
        // A file system without the flag: a hard link fails on an existing name too.
        if (::link(from.c_str(), to.c_str()) != 0)
            throw fs::filesystem_error("move into place", from, to, std::error_code(errno, std::generic_category()));
        ::unlink(from.c_str());
    }
    syncDirectory(to.parent_path());
}

MixedMeeting MeetingMixer::mix(const MeetingManifest& manifest, const fs::path& directory) {
    return mix(manifest, directory, moveWithoutReplacing);
}

MixedMeeting MeetingMixer::mix(const MeetingManifest& manifest, const fs::path& directory, const Place& place) {
    return mix(manifest, directory, place, encoderLayout());
}

media::ParallelEncoder::Layout MeetingMixer::encoderLayout() {
    media::ParallelEncoder::Layout layout;
    // The cores this process may run on, not all the machine has.
    cpu_set_t cores;
    int usable = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    layout.threads = std::clamp(usable, 1, 4);
    return layout;
}

MixedMeeting MeetingMixer::mix(const MeetingManifest& manifest, const fs::path& directory, const Place& place,
                               const media::ParallelEncoder::Layout& layout) {
    const fs::path final = directory / fileName;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    if (names.count(fileName)) return {final, media::audioDurationSeconds(final)};

    std::vector<TrackSource> sources;
    double heldSeconds = 0;
    for (const auto& track : manifest.tracks) {
        if (!names.count(track.file)) continue;
        const fs::path file = directory / track.file;
        checkReadable(file);
        double offsetSeconds = track.startOffsetSeconds.value_or(0);
        if (!std::isfinite(offsetSeconds)) continue;
        try {
            auto reader = media::AudioFileReader::open(file, sampleRate);
            if (!reader) continue;
            heldSeconds = std::max(heldSeconds, reader->heldSeconds());
            TrackSource source;
            source.reader = std::move(reader);
            source.offsetFrames = std::max<int64_t>(0, std::llround(std::min(offsetSeconds, 1e12) * sampleRate));
            sources.push_back(std::move(source));
        } catch (const std::exception&) {
            // A track that cannot be read back is left out of the mix.
        }
    }
    // Every second of offset is a block of silence to write: an offset beyond
    // what the tracks hold is not one the capture wrote.
    const auto offsetLimit = std::llround((heldSeconds + offsetSlackSeconds) * sampleRate);
    std::erase_if(sources, [&](const TrackSource& s) { return s.offsetFrames > offsetLimit; });
    if (sources.empty()) throw MixError();

    removeStalePartials(directory, names);
    // Each mix writes its own partial file, so two mixes never share one.
    const fs::path partial = directory / (std::string(partialPrefix) + "." + makeUuid() + ".mp4");
    std::error_code ignored;
    int64_t written = 0;
    std::unique_ptr<PartialLock> lock;
    try {
        const auto settings = media::EncoderSettings::opusMix();
        media::AudioFileWriter writer(partial, settings);
        lock = std::make_unique<PartialLock>(partial);
        media::ParallelEncoder encoder(writer, settings, layout);
        std::vector<float> block(blockLength);
        for (;;) {
            std::fill(block.begin(), block.end(), 0.0f);
            size_t produced = 0;
            for (auto& source : sources) produced = std::max(produced, source.add(block, written));
            if (produced == 0) {
                bool allDone = std::all_of(sources.begin(), sources.end(), [](auto& s) { return s.exhausted; });
                if (allDone) break;
                produced = blockLength;
            }
            for (size_t i = 0; i < produced; ++i) {
                float s = block[i];
                block[i] = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
            }
            encoder.write(block.data(), produced);
            written += int64_t(produced);
        }
        if (written == 0) {
            writer.abandon();
            for (auto& source : sources)
                if (auto error = source.reader->error()) throw std::system_error(*error, "read track");
            throw MixError();
        }
        encoder.finish();
        // On storage before it takes the final name.
        writer.finish(true);
        try {
            place(partial, final);
        } catch (const std::system_error& e) {
            // Another mix got there first: its whole file stands.
            if (e.code() != std::errc::file_exists) throw;
            fs::remove(partial, ignored);
            return {final, media::audioDurationSeconds(final)};
        }
    } catch (...) {
        fs::remove(partial, ignored);
        throw;
    }
    lock.reset();
    return {final, double(written) / sampleRate};
}

bool MeetingMixer::holdsNoAudio(const fs::path& file) {
    try {
        checkReadable(file);
    } catch (const std::exception&) {
        return false;
    }
    switch (media::probeAudio(file)) {
    case media::AudioProbe::noAudioStream:
    case media::AudioProbe::unparseable: return true;
    case media::AudioProbe::audio:
    case media::AudioProbe::unreadable: return false;
    }
    return false;
}

} // namespace zelto
