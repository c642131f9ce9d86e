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

#include "capture/live_mix.h"
#include "capture/media/audio_file_reader.h"
#include "capture/mix_frontier.h"
#include "capture/mix_stream.h"
#include "support/files.h"
#include "support/text.h"

namespace zelto {

namespace fs = std::filesystem;

namespace {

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

// A plain file no larger than the reader takes, as every file the capture
// and the mix write is; a link is not followed.
bool isStoredFile(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
    return S_ISREG(st.st_mode) && uint64_t(st.st_size) <= media::maxFileBytes;
}

bool provablyNoAudio(const fs::path& file) {
    const auto probe = media::probeAudio(file);
    return probe == media::AudioProbe::noAudioStream || probe == media::AudioProbe::unparseable;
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

std::optional<MixedMeeting> mixTracks(const fs::path& directory, const std::vector<LiveMix::Track>& tracks,
                                      const std::set<std::string>& names, const MeetingMixer::Place& place,
                                      const media::ParallelEncoder::Layout& layout);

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
    // What was mixed while the meeting went on is carried on, or dropped.
    auto live = LiveMix::take(directory);
    const fs::path final = directory / fileName;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    if (names.count(fileName)) {
        if (isStoredFile(final) && !provablyNoAudio(final)) {
            if (live) live->cancel();
            return {final, media::audioDurationSeconds(final)};
        }
        // No mix placed this (a link, a FIFO, more than any mix holds, no
        // audio): made again from the tracks.
        fs::remove_all(final);
        names.erase(fileName);
    }

    std::vector<LiveMix::Track> tracks;
    for (const auto& track : manifest.tracks) {
        // One that is no track file of ours is left out, as a missing one is.
        if (!names.count(track.file) || !isStoredFile(directory / track.file)) continue;
        checkReadable(directory / track.file);
        if (auto offset = offsetFrames16k(track.startOffsetSeconds.value_or(0))) tracks.push_back({track.file, *offset});
    }
    if (live) {
        std::optional<double> seconds;
        try {
            seconds = live->complete(tracks, offsetSlackSeconds, layout, place, final);
        } catch (const std::system_error& e) {
            // Another mix got there first: its whole file stands.
            if (e.code() == std::errc::file_exists) return {final, media::audioDurationSeconds(final)};
        } catch (const std::exception&) {
        }
        if (seconds) return {final, *seconds};
        live->cancel();
    }

    // A partial file replaced while it was written is not the mix: mixed
    // again, once.
    for (int attempt = 0;; ++attempt) {
        if (auto mixed = mixTracks(directory, tracks, names, place, layout)) return *mixed;
        if (attempt > 0)
            throw std::system_error(ESTALE, std::generic_category(), "mix replaced in " + directory.string());
    }
}

namespace {

// The mix from the tracks; nothing when what was written is no longer at the
// partial name, so nothing was placed.
std::optional<MixedMeeting> mixTracks(const fs::path& directory, const std::vector<LiveMix::Track>& tracks,
                                      const std::set<std::string>& names, const MeetingMixer::Place& place,
                                      const media::ParallelEncoder::Layout& layout) {
    using M = MeetingMixer;
    constexpr auto sampleRate = M::sampleRate;
    const fs::path final = directory / M::fileName;
    constexpr int64_t perMixFrame = MixStream::trackRate / sampleRate;
    std::vector<MixSource> sources;
    double heldSeconds = 0;
    for (const auto& track : tracks) {
        try {
            auto reader = media::AudioFileReader::open(directory / track.file, MixStream::trackRate);
            if (!reader) continue;
            heldSeconds = std::max(heldSeconds, reader->heldSeconds());
            MixSource source;
            source.reader = std::move(reader);
            source.offsetFrames = track.offset16 * perMixFrame;
            sources.push_back(std::move(source));
        } catch (const std::exception&) {
            // A track that cannot be read back is left out of the mix.
        }
    }
    // Every second of offset is a block of silence to write: an offset beyond
    // what the tracks hold is not one the capture wrote.
    const auto offsetLimit = std::llround((heldSeconds + M::offsetSlackSeconds) * sampleRate);
    std::erase_if(sources, [&](const MixSource& s) { return s.offsetFrames / perMixFrame > offsetLimit; });
    if (sources.empty()) throw M::MixError();

    removeStalePartials(directory, names);
    // Each mix writes its own partial file, so two mixes never share one.
    const fs::path partial = directory / (std::string(M::partialPrefix) + "." + makeUuid() + ".mp4");
    std::error_code ignored;
    std::unique_ptr<MixStream> stream;
    try {
        stream = std::make_unique<MixStream>(partial, layout);
        while (stream->next(sources, false)) {
        }
        if (stream->summedFrames() == 0) {
            stream.reset();
            for (auto& source : sources)
                if (auto error = source.reader->error()) throw std::system_error(*error, "read track");
            throw M::MixError();
        }
        stream->finish();
        try {
            if (!stream->placeAt(final, place)) {
                // Whatever stands at our partial name is not ours to keep.
                fs::remove(partial, ignored);
                return std::nullopt;
            }
        } catch (const std::system_error& e) {
            // Another mix got there first: its whole file stands.
            if (e.code() != std::errc::file_exists) throw;
            fs::remove(partial, ignored);
            return MixedMeeting{final, media::audioDurationSeconds(final)};
        }
    } catch (...) {
        fs::remove(partial, ignored);
        throw;
    }
    return MixedMeeting{final, double(stream->mixedFrames()) / sampleRate};
}

} // namespace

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
