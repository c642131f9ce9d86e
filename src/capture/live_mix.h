// A meeting's mix made while the meeting goes on: every few seconds, what
// every track has written for good is read back, summed and encoded into the
// meeting's partial file, so that at the end only the last part is left.
// The tracks are read a whole window of fragments at a time, as the finished
// files are, so the mix is the one the tracks alone would give; whenever that
// cannot be shown at the end (another manifest, a failure), the hand-off
// drops it and mixes from the tracks as before.
//
// Steps run on the worker pool, one at a time; the capture only posts what
// it knows of the tracks' starts. A partial file left by a killed process is
// unlocked, so the next mix of the meeting removes it.
//
// The track files are held open from the start, and read through those
// descriptors, so that a track whose name is taken by something else after
// the end is still the meeting's, at the end and in a mix from the tracks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/media/parallel_encoder.h"
#include "capture/mix_stream.h"
#include "runtime/runtime.h"

namespace zelto {

class LiveMix : public std::enable_shared_from_this<LiveMix> {
public:
    using Place = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

    // A track of the finished meeting as its record names it, with a start
    // that is a number; `usable`: its file is there now, a plain file of
    // ours (one the mix opened while recording is read on regardless);
    // `held`: the descriptor this mix holds for it, read in its place.
    struct Track {
        std::string file;
        int64_t offset16 = 0; // mix frames
        bool usable = true;
        int held = -1;
    };
    // The mix placed: its length in seconds, the track files it holds and
    // the seconds of each (in that order) that it found in the file.
    struct Mixed {
        double seconds = 0;
        std::vector<std::string> files;
        std::vector<double> held;
    };

    // `files`: the track files, in the manifest's order; `partial`: the file
    // the mix is written to, made at the first block; `layout`: the mix's
    // stretches (its threads are the hand-off's, at the end).
    static std::shared_ptr<LiveMix> make(Executor& pool, std::filesystem::path directory,
                                         std::vector<std::string> files, std::filesystem::path partial,
                                         const media::ParallelEncoder::Layout& layout);
    ~LiveMix();

    // From the capture: each track's start offset in seconds once it has a
    // first sample (as the manifest will say), and the earliest second a track
    // without one can start. Starts a step unless one runs.
    void advance(std::vector<std::optional<double>> startOffsets, double earliestStart);
    // Stops, waits for a running step and removes the partial file.
    void cancel();

    // The finished meeting's mix, carrying on from what was mixed while it
    // went on, placed at `final`, ending where `bounds` say. Nothing when
    // that mix is not the one the tracks give (the caller then mixes from
    // them): other tracks or starts than it took, a track starting beyond
    // the mix's reach, an end before what it summed, a failure. A track is
    // read through the descriptor held for it, else by its name while that
    // is usable, else left out. The rest is encoded with
    // `layout` (its stretches must be those given at the start). Blocking; a
    // failure of `place` is passed on, the partial file removed.
    std::optional<Mixed> complete(const std::vector<Track>& tracks, const MixBounds& bounds,
                                  const media::ParallelEncoder::Layout& layout, const Place& place,
                                  const std::filesystem::path& final);

    // A reader of the track from the start: through its held descriptor
    // when it has one, else by its name in `directory`. Throws.
    static std::unique_ptr<media::AudioFileReader> openTrack(const std::filesystem::path& directory,
                                                             const Track& track);

    // Mixes of meetings being recorded, by directory, for the hand-off: a
    // directory moved since the mix was made is known by what it is.
    static void publish(const std::shared_ptr<LiveMix>& mix);
    static std::shared_ptr<LiveMix> take(const std::filesystem::path& directory);
    // Unpublishes this mix, wherever its directory is.
    static void withdraw(const std::shared_ptr<LiveMix>& mix);

    // Mix frames encoded so far, and the tracks' frames summed into them
    // (while no step runs).
    int64_t mixedFrames() const;
    int64_t summedFrames() const;
    // The descriptor held open on a track file since the mix was made; -1
    // when it could not be opened then. Valid while the mix lives.
    int held(const std::string& file) const;

private:
    struct Slot {
        std::string file;
        std::optional<int64_t> offset16; // mix frames
        bool open = false;               // its source is in sources_
    };
    LiveMix(Executor& pool, std::filesystem::path directory, std::vector<std::string> files,
            std::filesystem::path partial, const media::ParallelEncoder::Layout& layout);
    void run();
    bool stepBlock();
    void stopAndWait();

    Executor& pool_;
    const std::filesystem::path directory_;
    const std::optional<std::pair<uint64_t, uint64_t>> folder_; // its device and inode, as made
    const std::filesystem::path partial_;
    const media::ParallelEncoder::Layout layout_; // without threads
    std::vector<int> held_;                        // per slot, set at creation

    mutable std::mutex mu_;
    std::condition_variable idle_;
    bool posted_ = false;  // a step is queued or running
    bool running_ = false; // a step is running
    bool stopped_ = false;
    std::vector<std::optional<double>> offsets_; // under mu_
    double earliestStart_ = 0;                  // under mu_

    // Touched only by the one step running, or after stopAndWait().
    std::vector<Slot> slots_;
    std::vector<MixSource> sources_; // in the slots' order
    std::vector<size_t> sourceSlots_;
    std::unique_ptr<MixStream> stream_;
    bool broken_ = false;
    int64_t earliest48_ = 0;
};

} // namespace zelto
