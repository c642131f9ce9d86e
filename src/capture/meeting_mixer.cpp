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
#include "records/manifest_store.h"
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

// A stored file's identity, as the mix record keeps it.
std::optional<MeetingManifest::Mix> identityOf(const fs::path& file) {
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return MeetingManifest::Mix{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                                int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, {}};
}

bool sameFile(const MeetingManifest::Mix& a, const MeetingManifest::Mix& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.changedNanos == b.changedNanos;
}

// The record of this meeting as stored beside its files, if it can be read.
std::optional<MeetingManifest> storedRecord(const MeetingManifest& manifest, const fs::path& directory) {
    try {
        auto stored = ManifestStore::read(directory);
        if (stored.meetingID == manifest.meetingID) return stored;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The tracks of `manifest` that hold audio and are not among `mixed`.
std::vector<std::string> leftOut(const MeetingManifest& manifest, const std::vector<std::string>& mixed) {
    std::vector<std::string> out;
    for (const auto& track : manifest.tracks) {
        if (track.wroteNothing()) continue; // nothing to leave out
        if (std::find(mixed.begin(), mixed.end(), track.file) == mixed.end()) out.push_back(track.file);
    }
    return out;
}

// meeting.mp4 when a mix placed it for this meeting and it is still that
// very file: nothing else there is taken for the meeting.
std::optional<MixedMeeting> placedMix(const MeetingManifest& manifest, const fs::path& directory) {
    const fs::path final = directory / MeetingMixer::fileName;
    auto stored = storedRecord(manifest, directory);
    auto now = identityOf(final);
    if (!stored || !stored->mix || !now || !sameFile(*stored->mix, *now)) return std::nullopt;
    if (uint64_t(now->size) > media::maxFileBytes) return std::nullopt;
    try {
        return MixedMeeting{final, media::audioDurationSeconds(final), leftOut(manifest, stored->mix->tracks)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The mix just placed, with the tracks it took (`files`, each with the
// seconds it found in it), recorded on storage as this meeting's: the record
// says what the parent is told, its losses counted, so that any later
// delivery of it is the same. A record that cannot be written costs a mix
// made again next time, not this delivery.
MixedMeeting recordPlaced(const MeetingManifest& manifest, const fs::path& directory, double seconds,
                          std::vector<std::string> files, const std::vector<double>& held) {
    MixedMeeting mixed{directory / MeetingMixer::fileName, seconds, leftOut(manifest, files), {}};
    for (size_t i = 0; i < files.size() && i < held.size(); ++i) mixed.heldSeconds[files[i]] = held[i];
    auto identity = identityOf(mixed.file);
    if (!identity) return mixed;
    identity->tracks = std::move(files);
    MeetingManifest record = manifest;
    record.mix = std::move(*identity);
    MeetingMixer::asMixed(record, mixed);
    try {
        ManifestStore::writeDurably(record, directory);
    } catch (const std::exception&) {
    }
    return mixed;
}

bool fileExists(const std::system_error& e) { return e.code() == std::errc::file_exists; }

// Which file stands at a name, of whatever kind.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identityAt(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// Puts the new mix at `to` and the file that stood there at `from` in one
// step, then removes that: the meeting has audio at its name throughout.
// False when the file system cannot swap (nothing changed); other failures
// throw.
bool swapIntoPlace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == EINVAL || errno == ENOSYS) return false;
        throw fs::filesystem_error("swap into place", from, to, std::error_code(errno, std::generic_category()));
    }
    std::error_code ignored;
    fs::remove(from, ignored);
    syncDirectory(to.parent_path());
    return true;
}

// A meeting.mp4 that no mix placed for this meeting (a peer's mix, one
// whose record was lost) where nothing can be mixed anew: the meeting's
// only audio, taken as it is when it holds audio that can be read. One that
// provably holds none is no audio of anyone's and goes.
std::optional<MixedMeeting> onlyAudio(const fs::path& final, const FileIdentity& standing) {
    if (identityAt(final) != standing) return std::nullopt;
    try {
        return MixedMeeting{final, media::audioDurationSeconds(final), {}};
    } catch (const std::exception&) {
    }
    if (MeetingMixer::holdsNoAudio(final)) {
        std::error_code ignored;
        fs::remove(final, ignored);
    }
    return std::nullopt;
}

MixedMeeting mixAnew(const fs::path& directory, const MeetingManifest& manifest,
                     const std::vector<LiveMix::Track>& tracks, const std::set<std::string>& names,
                     const std::shared_ptr<LiveMix>& live, const MeetingMixer::Place& place,
                     const media::ParallelEncoder::Layout& layout);

} // namespace

void MeetingMixer::moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    moveWithoutReplacingBy(from, to, [](const char* a, const char* b) {
        return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_NOREPLACE);
    });
}

void MeetingMixer::moveWithoutReplacingBy(const fs::path& from, const fs::path& to, RenameNoReplace rename) {
    if (rename(from.c_str(), to.c_str()) != 0) {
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
    // A meeting.mp4 that no mix placed for this meeting (another meeting's
    // mix, a copy, a peer's mix): made again from the tracks, and kept until
    // that mix takes its place, for it may be the meeting's only audio.
    std::optional<FileIdentity> standing;
    if (names.count(fileName)) {
        if (auto placed = placedMix(manifest, directory)) {
            if (live) live->cancel();
            return *placed;
        }
        // A link, a FIFO, a folder or a file too large is no mix of anyone's.
        if (isStoredFile(final)) standing = identityAt(final);
        else fs::remove_all(final);
        names.erase(fileName);
    }
    const Place replacing = [&](const fs::path& from, const fs::path& to) {
        if (standing && identityAt(to) == standing) {
            // A swap that fails leaves it standing, for the next try.
            if (swapIntoPlace(from, to)) {
                standing.reset();
                return;
            }
            // A file system that cannot swap: it goes just before the move.
            std::error_code ignored;
            fs::remove(to, ignored);
        }
        standing.reset();
        place(from, to);
    };

    std::vector<LiveMix::Track> tracks;
    for (const auto& track : manifest.tracks) {
        // One that is no track file of ours is left out, as a missing one is,
        // unless the mix made while recording holds the file it wrote.
        const bool usable = names.count(track.file) && isStoredFile(directory / track.file);
        const int held = live && !track.wroteNothing() ? live->held(track.file) : -1;
        if (usable && held < 0) checkReadable(directory / track.file);
        if (auto offset = offsetFrames16k(track.startOffsetSeconds.value_or(0)))
            tracks.push_back({track.file, *offset, usable, held});
    }
    try {
        return mixAnew(directory, manifest, tracks, names, live, replacing, layout);
    } catch (const MixError&) {
        if (standing)
            if (auto kept = onlyAudio(final, *standing)) return *kept;
        throw;
    }
}

void MeetingMixer::leaveOut(MeetingManifest& manifest, const std::vector<std::string>& files) {
    if (files.empty()) return;
    const auto span = meetingSpan(manifest);
    for (auto& track : manifest.tracks) {
        if (std::find(files.begin(), files.end(), track.file) == files.end()) continue;
        track.droppedSeconds = std::max(track.droppedSeconds, span.value_or(track.durationSeconds.value_or(0)));
    }
    if (manifest.status == MeetingManifest::Status::complete) manifest.status = MeetingManifest::Status::incomplete;
}

void MeetingMixer::asMixed(MeetingManifest& manifest, const MixedMeeting& mixed) {
    leaveOut(manifest, mixed.leftOut);
    const double span = meetingSpan(manifest).value_or(mixed.durationSeconds);
    bool lost = false;
    for (auto& track : manifest.tracks) {
        auto held = mixed.heldSeconds.find(track.file);
        if (held == mixed.heldSeconds.end() || !track.durationSeconds) continue;
        // Only as far as the mix reaches: what lies beyond is not the meeting's.
        const double reach = std::max(0.0, mixed.durationSeconds - track.startOffsetSeconds.value_or(0));
        const double missing = std::min(*track.durationSeconds, reach) - std::min(held->second, reach);
        if (!(missing > heldTolerance)) continue;
        track.durationSeconds = *track.durationSeconds - missing;
        track.droppedSeconds = std::min(track.droppedSeconds + missing, std::max(span, track.droppedSeconds));
        lost = true;
    }
    if (lost && manifest.status == MeetingManifest::Status::complete)
        manifest.status = MeetingManifest::Status::incomplete;
}

std::optional<double> MeetingMixer::meetingSpan(const MeetingManifest& manifest) {
    // Dates are whole seconds: a second more.
    std::optional<double> dates;
    if (manifest.endedAt) dates = *manifest.endedAt - manifest.startedAt + 1;
    auto believable = [&](double seconds) {
        return std::isfinite(seconds) && seconds >= 0 && seconds <= maxSpanSeconds && (!dates || seconds <= *dates);
    };
    if (manifest.spanSeconds && believable(*manifest.spanSeconds)) return manifest.spanSeconds;
    if (dates && believable(*dates)) return dates;
    return std::nullopt;
}

namespace {

// The mix from the tracks; nothing when what was written is no longer at the
// partial name, or another file took the final name, so nothing was placed.
std::optional<MixedMeeting> mixTracks(const fs::path& directory, const MeetingManifest& manifest,
                                      const std::vector<LiveMix::Track>& tracks, const MixBounds& bounds,
                                      const std::set<std::string>& names, const MeetingMixer::Place& place,
                                      const media::ParallelEncoder::Layout& layout) {
    using M = MeetingMixer;
    constexpr auto sampleRate = M::sampleRate;
    const fs::path final = directory / M::fileName;
    constexpr int64_t perMixFrame = MixStream::trackRate / sampleRate;
    std::vector<MixSource> sources;
    std::vector<std::string> files;
    for (const auto& track : tracks) {
        if (!track.usable && track.held < 0) continue;
        try {
            auto reader = LiveMix::openTrack(directory, track);
            if (!reader) continue;
            MixSource source;
            source.reader = std::move(reader);
            source.offsetFrames = track.offset16 * perMixFrame;
            sources.push_back(std::move(source));
            files.push_back(track.file);
        } catch (const std::exception&) {
            // A track that cannot be read back is left out of the mix.
        }
    }
    // Every second reached is a block to write: a start beyond the reach is
    // not one the capture wrote.
    const MixPlan plan = planMix(sources, bounds);
    for (size_t i = sources.size(); i-- > 0;)
        if (!plan.within[i]) {
            sources.erase(sources.begin() + std::ptrdiff_t(i));
            files.erase(files.begin() + std::ptrdiff_t(i));
        }
    if (sources.empty()) throw M::MixError();

    removeStalePartials(directory, names);
    // Each mix writes its own partial file, so two mixes never share one.
    const fs::path partial = directory / (std::string(M::partialPrefix) + "." + makeUuid() + ".mp4");
    std::error_code ignored;
    std::unique_ptr<MixStream> stream;
    try {
        stream = std::make_unique<MixStream>(partial, layout);
        while (stream->next(sources, false, plan.end)) {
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
            if (!fileExists(e)) throw;
            fs::remove(partial, ignored);
            // Another mix of this meeting got there first: its whole file
            // stands. Anything else there is not the meeting's.
            if (auto placed = placedMix(manifest, directory)) return placed;
            fs::remove_all(final, ignored);
            return std::nullopt;
        }
    } catch (...) {
        fs::remove(partial, ignored);
        throw;
    }
    std::vector<double> held;
    for (const auto& source : sources) held.push_back(double(source.taken) / MixStream::trackRate);
    return recordPlaced(manifest, directory, double(stream->mixedFrames()) / sampleRate, std::move(files), held);
}

// The mix made now: what was mixed while recording carried on when it can
// be, else the mix from the tracks. Throws MixError when nothing can be mixed.
MixedMeeting mixAnew(const fs::path& directory, const MeetingManifest& manifest,
                     const std::vector<LiveMix::Track>& tracks, const std::set<std::string>& names,
                     const std::shared_ptr<LiveMix>& live, const MeetingMixer::Place& place,
                     const media::ParallelEncoder::Layout& layout) {
    const fs::path final = directory / MeetingMixer::fileName;
    const MixBounds bounds{MeetingMixer::meetingSpan(manifest), manifest.spanSeconds};
    if (live) {
        std::optional<LiveMix::Mixed> mixed;
        try {
            mixed = live->complete(tracks, bounds, layout, place, final);
        } catch (const std::system_error& e) {
            if (fileExists(e)) {
                // Another mix of this meeting got there first: its whole file stands.
                if (auto placed = placedMix(manifest, directory)) return *placed;
                std::error_code ignored;
                fs::remove_all(final, ignored);
            }
        } catch (const std::exception&) {
        }
        if (mixed) return recordPlaced(manifest, directory, mixed->seconds, mixed->files, mixed->held);
        live->cancel();
    }

    // A partial file replaced while it was written is not the mix: mixed
    // again, once.
    for (int attempt = 0;; ++attempt) {
        if (auto mixed = mixTracks(directory, manifest, tracks, bounds, names, place, layout)) return *mixed;
        if (attempt > 0)
            throw std::system_error(ESTALE, std::generic_category(), "mix replaced in " + directory.string());
    }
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
