/*
 * Grows a mix from track files while they are still being written, then completes it from the
 * finished ones. advance() stores the known starts and posts run(), which sums block after block
 * until one is not settled yet, the mix breaks or it is stopped. mu_ guards the flags and the
 * starts handed in; slots, sources and stream belong to the running step and pass to complete() or
 * cancel() once stopAndWait() returns. A separate registry with its own mutex lets the hand-off
 * find the mix by directory, and taking it removes the entry.
 */
#include "capture/live_mix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "capture/mix_frontier.h"
#include "support/files.h"

namespace zelto {

namespace fs = std::filesystem;

namespace {

// Turns mix frames into track frames. With 48 kHz tracks and a 16 kHz mix it is 3, so an offset of
// 24000 mix frames (1.5 s) is 72000 track frames.
constexpr int kTrackFramesPerMixFrame = MixStream::trackRate / MixStream::mixRate;

std::mutex registryMutex;
std::map<fs::path, std::shared_ptr<LiveMix>>& registry() {
    // Allocated and not freed, so the map stays usable while other statics are destroyed at exit.
    // Callers hold registryMutex.
    static auto* mixes = new std::map<fs::path, std::shared_ptr<LiveMix>>;
    return *mixes;
}

// Device and inode stay the same when a directory is renamed within its file system, which is what
// lets take() find a moved one.
std::optional<std::pair<uint64_t, uint64_t>> identityOf(const fs::path& directory) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(uint64_t(st.st_dev), uint64_t(st.st_ino));
}

} // namespace

std::unique_ptr<media::AudioFileReader> LiveMix::openTrack(const fs::path& directory, const Track& track) {
    if (track.held >= 0) return media::AudioFileReader::open(track.held, directory / track.file, MixStream::trackRate);
    return media::AudioFileReader::open(directory / track.file, MixStream::trackRate);
}

void LiveMix::publish(const std::shared_ptr<LiveMix>& mix) {
    std::lock_guard lock(registryMutex);
    registry()[mix->directory_] = mix;
}

std::shared_ptr<LiveMix> LiveMix::take(const fs::path& directory) {
    std::lock_guard lock(registryMutex);
    const auto folder = identityOf(directory);
    // By its name, unless another folder stands there now; else by what it is.
    auto it = registry().find(directory);
    // A name match is rejected only when both identities are known and differ; if the directory
    // cannot be examined now, the name alone decides.
    if (it != registry().end() && folder && it->second->folder_ && it->second->folder_ != folder)
        it = registry().end();
    if (it == registry().end() && folder)
        it = std::find_if(registry().begin(), registry().end(),
                          [&](const auto& entry) { return entry.second->folder_ == folder; });
    if (it == registry().end()) return nullptr;
    auto mix = std::move(it->second);
    registry().erase(it);
    return mix;
}

void LiveMix::withdraw(const std::shared_ptr<LiveMix>& mix) {
    std::lock_guard lock(registryMutex);
    // Compares the mix itself, so a newer mix published under the same directory stays.
    std::erase_if(registry(), [&](const auto& entry) { return entry.second == mix; });
}

std::shared_ptr<LiveMix> LiveMix::make(Executor& pool, fs::path directory, std::vector<std::string> files,
                                       fs::path partial, const media::ParallelEncoder::Layout& layout) {
    return std::shared_ptr<LiveMix>(
        new LiveMix(pool, std::move(directory), std::move(files), std::move(partial), layout));
}

// folder_ is computed from directory_, not from the moved-from parameter, which relies on
// directory_ being declared first in the class.
LiveMix::LiveMix(Executor& pool, fs::path directory, std::vector<std::string> files, fs::path partial,
                 const media::ParallelEncoder::Layout& layout)
    : pool_(pool), directory_(std::move(directory)), folder_(identityOf(directory_)), partial_(std::move(partial)),
      layout_{layout.stretchSeconds, layout.preRollSeconds, 0} {
    for (auto& file : files) {
        // held_ and slots_ share their index, so a file that cannot be opened still takes a place,
        // with a negative descriptor.
        held_.push_back(openStoredFile(directory_ / file, media::maxFileBytes));
        slots_.push_back(Slot{std::move(file), std::nullopt, false});
    }
    offsets_.resize(slots_.size());
}

LiveMix::~LiveMix() {
    for (int fd : held_)
        if (fd >= 0) ::close(fd);
}

// Needs no lock: file names and descriptors do not change after construction.
int LiveMix::held(const std::string& file) const {
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].file == file) return held_[i];
    return -1;
}

void LiveMix::advance(std::vector<std::optional<double>> startOffsets, double earliestStart) {
    {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        // Fills a short list with empty starts, so run() can index it by slot.
        startOffsets.resize(slots_.size());
        offsets_ = std::move(startOffsets);
        earliestStart_ = earliestStart;
        // A step still in the queue reads the starts just stored when it runs, so a second post
        // would add nothing.
        if (posted_) return;
        posted_ = true;
    }
    pool_.post([self = shared_from_this()] { self->run(); });
}

void LiveMix::stopAndWait() {
    std::unique_lock lock(mu_);
    // stopped_ is not reset, so a mix that was stopped takes no further steps.
    stopped_ = true;
    idle_.wait(lock, [&] { return !running_; });
}

void LiveMix::cancel() {
    stopAndWait();
    // Its partial file goes with it.
    stream_.reset();
    sources_.clear();
}

int64_t LiveMix::mixedFrames() const {
    std::lock_guard lock(mu_);
    return stream_ ? stream_->mixedFrames() : 0;
}

int64_t LiveMix::summedFrames() const {
    std::lock_guard lock(mu_);
    return stream_ ? stream_->summedFrames() : 0;
}

void LiveMix::run() {
    {
        // Waited for only once it runs: a step still queued behind the
        // hand-off on the pool must not hold the hand-off up.
        std::lock_guard lock(mu_);
        if (stopped_) {
            posted_ = false;
            return;
        }
        running_ = true;
    }
    for (;;) {
        {
            std::lock_guard lock(mu_);
            // The lock is free during stepBlock(), so a stop takes effect after the current block
            // rather than after the whole backlog.
            if (stopped_) break;
            for (size_t i = 0; i < slots_.size(); ++i) {
                if (!offsets_[i]) continue;
                auto offset = offsetFrames16k(*offsets_[i]);
                // A start is given once and stays: one that moves is not what
                // was mixed.
                if (!offset || (slots_[i].offset16 && *slots_[i].offset16 != *offset)) broken_ = true;
                slots_[i].offset16 = offset;
            }
            auto earliest = offsetFrames16k(earliestStart_).value_or(0);
            earliest48_ = earliest * kTrackFramesPerMixFrame;
        }
        if (broken_) break;
        bool more = false;
        try {
            more = stepBlock();
        } catch (const std::exception&) {
            // Left to the mix from the tracks at the end.
            broken_ = true;
        }
        if (!more) break;
    }
    std::lock_guard lock(mu_);
    running_ = false;
    posted_ = false;
    idle_.notify_all();
}

// Sums one block, from what is summed so far to blockFrames further on, in track frames. False
// means some track has not settled up to the block's end; nothing is summed then, and the next
// step tries the same block again.
bool LiveMix::stepBlock() {
    const int64_t start = stream_ ? stream_->summedFrames() : 0;
    const int64_t end = start + MixStream::blockFrames;
    for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        if (slot.open || !slot.offset16) continue;
        const fs::path file = directory_ / slot.file;
        const int held = held_[i];
        const size_t fragments = held >= 0 ? media::fragmentsWritten(held) : media::fragmentsWritten(file);
        // A track is opened once a whole window of fragments is there; until then it has a start
        // but no reach in the settling below.
        if (fragments < media::fragmentsPerWindow) continue;
        auto reader = held >= 0 ? media::AudioFileReader::open(held, file, MixStream::trackRate, true)
                                : media::AudioFileReader::open(file, MixStream::trackRate, true);
        if (!reader) throw std::system_error(ENODATA, std::generic_category(), "no audio in " + file.string());
        MixSource source;
        source.reader = std::move(reader);
        source.offsetFrames = *slot.offset16 * kTrackFramesPerMixFrame;
        // A track whose start was summed already without it is not this mix's.
        if (source.offsetFrames < start) throw std::system_error(ERANGE, std::generic_category(), "late track");
        // Keeps sourceSlots_ ascending and sources_ parallel to it. If slots 0 and 2 are open and
        // 1 joins, it goes in at index 1. The index is taken first because the insertion
        // invalidates the iterator.
        auto at = std::upper_bound(sourceSlots_.begin(), sourceSlots_.end(), i);
        auto index = at - sourceSlots_.begin();
        sourceSlots_.insert(at, i);
        sources_.insert(sources_.begin() + index, std::move(source));
        slot.open = true;
    }
    std::vector<TrackReach> reaches(slots_.size());
    for (size_t k = 0; k < sources_.size(); ++k) {
        MixSource& source = sources_[k];
        if (source.reader->waiting()) source.reader->refresh(false);
        source.pullTo(end);
        if (source.exhausted) {
            // A growing file does not end; a reader that stops has failed.
            throw std::system_error(source.reader->error().value_or(std::make_error_code(std::errc::io_error)),
                                    "track ended early");
        }
        reaches[sourceSlots_[k]].reach = source.reach();
    }
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].offset16) reaches[i].start = *slots_[i].offset16 * kTrackFramesPerMixFrame;
    if (settledFrames(reaches, earliest48_) < end) return false;
    // Made at the first settled block, so a meeting too short for one leaves no partial file.
    if (!stream_) stream_ = std::make_unique<MixStream>(partial_, layout_);
    stream_->next(sources_, true);
    return true;
}

// Can be used once, since live sources are moved out and the steps are stopped for good. Early
// returns leave the stream in place, so the partial file goes when the mix is dropped.
std::optional<LiveMix::Mixed> LiveMix::complete(const std::vector<Track>& tracks, const MixBounds& bounds,
                                                const media::ParallelEncoder::Layout& layout, const Place& place,
                                                const fs::path& final) {
    stopAndWait();
    // Nothing mixed yet: the mix from the tracks is the same, on all threads from the start.
    if (broken_ || !stream_) return std::nullopt;
    if (layout.stretchSeconds != layout_.stretchSeconds || layout.preRollSeconds != layout_.preRollSeconds)
        return std::nullopt;
    const int64_t summed = stream_->summedFrames();
    std::vector<MixSource> sources;
    Mixed mixed;
    std::vector<bool> used(slots_.size(), false);
    std::optional<size_t> lastLiveSlot;
    for (const auto& track : tracks) {
        auto slot = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.file == track.file; });
        if (slot == slots_.end()) {
            if (track.usable) return std::nullopt;
            continue; // left out, as the mix from the tracks leaves it
        }
        const auto i = size_t(slot - slots_.begin());
        // The same file listed twice would need its one source twice.
        if (used[i]) return std::nullopt;
        used[i] = true;
        MixSource source;
        if (slot->open) {
            // Summed in the order the tracks are listed.
            if (slot->offset16 != track.offset16 || (lastLiveSlot && *lastLiveSlot > i)) return std::nullopt;
            // If slots 0 and 2 were summed live and the manifest lists 2 before 0, the second
            // finds 2 > 0 and the mix is given up.
            lastLiveSlot = i;
            auto k = size_t(std::find(sourceSlots_.begin(), sourceSlots_.end(), i) - sourceSlots_.begin());
            source = std::move(sources_[k]);
            source.reader->refresh(true);
        } else {
            if (!track.usable && track.held < 0) continue;
            // What is summed already lacks this track, so it must start at or after that point.
            // With 20 s summed (960000 frames at 48 kHz), a track starting at 15 s (720000) rules
            // the mix out.
            if (track.offset16 * kTrackFramesPerMixFrame < summed) return std::nullopt;
            try {
                source.reader = openTrack(directory_, track);
            } catch (const std::exception&) {
            }
            // A track that cannot be opened is left out of both the sum and mixed.files, which
            // keeps that list parallel to sources.
            if (!source.reader) continue;
            source.offsetFrames = track.offset16 * kTrackFramesPerMixFrame;
        }
        sources.push_back(std::move(source));
        mixed.files.push_back(track.file);
    }
    // Audio summed from a track the manifest does not list cannot be taken out again. Sources
    // moved out above have no reader left, and one with no frames taken did no harm.
    for (size_t k = 0; k < sourceSlots_.size(); ++k)
        if (!used[sourceSlots_[k]] && sources_[k].reader && sources_[k].taken > 0) return std::nullopt;
    if (sources.empty()) return std::nullopt;
    // What the mix from the tracks would do: leave out a track beyond the
    // reach (then it is mixed from the tracks), end where the meeting ends.
    const MixPlan plan = planMix(sources, bounds);
    if (std::find(plan.within.begin(), plan.within.end(), false) != plan.within.end()) return std::nullopt;
    // The meeting ends before what is already summed, and frames cannot be withdrawn from the
    // stream.
    if (plan.end && summed > *plan.end) return std::nullopt;
    stream_->addThreads(layout.threads);
    while (stream_->next(sources, false, plan.end)) {
    }
    // Checked after the loop, because a reader that fails midway could otherwise pass for a track
    // that simply ended.
    for (auto& source : sources)
        if (source.reader->error()) return std::nullopt;
    if (stream_->summedFrames() == 0) return std::nullopt;
    stream_->finish();
    mixed.seconds = double(stream_->mixedFrames()) / MixStream::mixRate;
    // Follows the order of mixed.files. A source with 1440000 frames taken at 48 kHz counts as 30
    // s.
    for (const auto& source : sources) mixed.held.push_back(double(source.taken) / MixStream::trackRate);
    bool placed = false;
    try {
        placed = stream_->placeAt(final, place);
    } catch (...) {
        std::error_code ignored;
        fs::remove(partial_, ignored);
        stream_->release();
        throw;
    }
    stream_->release();
    if (!placed) {
        // Not the file this mix wrote: the caller mixes from the tracks.
        std::error_code ignored;
        fs::remove(partial_, ignored);
        return std::nullopt;
    }
    return mixed;
}

} // namespace zelto
