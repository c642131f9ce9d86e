// Mixes the track files of a finished meeting into meeting.mp4 (Opus, 16 kHz,
// mono, 24 kbit/s VBR): each track read back at 16 kHz, placed at its start
// offset, summed and clamped, one second at a time so memory stays flat
// whatever the meeting's length, and encoded in stretches on several cores.
// The mix covers the meeting's span, from its start to its end with the
// pauses out (as its record gives it): audio recorded after the end is not
// the meeting's. The mix is written as a partial file, synced and renamed
// without replacing: meeting.mp4 is whole or absent. Only the file the mix
// wrote is placed, and the record keeps which file that is: a meeting.mp4
// that is not that very file is no mix of this meeting, and is made again;
// a plain file there stands until the new mix takes its place in one step,
// and where nothing can be mixed anew it is the meeting's only audio.
// A track file that is no plain file of ours is left out as a missing one.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/media/parallel_encoder.h"
#include "capture/mix_frontier.h"
#include "records/manifest.h"

namespace zelto {

struct MixedMeeting {
    std::filesystem::path file;
    double durationSeconds = 0;
    // Track files of the meeting that hold audio the mix could not take
    // (missing, replaced, unreadable): a meeting without them is incomplete.
    std::vector<std::string> leftOut;
    // The seconds of each track file mixed that the mix found in it, as far
    // as the mix reaches; known only for a mix made now.
    std::map<std::string, double> heldSeconds;
    // What the parent is told alike: the file, its length and the tracks left out.
    bool operator==(const MixedMeeting& other) const {
        return file == other.file && durationSeconds == other.durationSeconds && leftOut == other.leftOut;
    }
};

struct MeetingMixer {
    MeetingMixer() = delete;

    static constexpr const char* fileName = "meeting.mp4";
    // Each mix writes "meeting.partial.<unique>.mp4"; a leftover of any
    // partial name (the plain "meeting.partial.mp4" too) is removed by the
    // next mix once no writer holds it.
    static constexpr const char* partialPrefix = "meeting.partial";
    static constexpr const char* partialFileName = "meeting.partial.mp4";
    // How far a mix reaches (MixReach): a minute past the longest track (as
    // its packets say), or the meeting's span as its record gives it, when
    // that is no more than a day and no longer than its dates say. A track
    // starting beyond is not mixed, and the mix ends there at the latest:
    // only a damaged or planted manifest puts anything so far.
    static constexpr double offsetSlackSeconds = MixReach::slackSeconds;
    static constexpr double maxSpanSeconds = 24 * 3600.0;
    static constexpr int sampleRate = 16000;
    static constexpr int blockLength = 16000;

    class MixError : public std::exception {
    public:
        enum class Kind { nothingToMix };
        explicit MixError(Kind kind = Kind::nothingToMix) : kind_(kind) {}
        Kind kind() const { return kind_; }
        const char* what() const noexcept override { return "nothingToMix"; }
        bool operator==(const MixError& other) const { return kind_ == other.kind_; }

    private:
        Kind kind_;
    };

    // Moves the finished partial file to its final name; may throw.
    using Place = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

    // Blocking: run it on a worker, never on the main queue. Throws MixError,
    // std::system_error or std::filesystem::filesystem_error.
    static MixedMeeting mix(const MeetingManifest& manifest, const std::filesystem::path& directory);
    static MixedMeeting mix(const MeetingManifest& manifest, const std::filesystem::path& directory,
                            const Place& place);
    static MixedMeeting mix(const MeetingManifest& manifest, const std::filesystem::path& directory,
                            const Place& place, const media::ParallelEncoder::Layout& layout);

    // How the mix is encoded: stretches of 30 s, each with a pre-roll, on as
    // many threads as there are cores, up to four (see ParallelEncoder).
    static media::ParallelEncoder::Layout encoderLayout();

    // The default place step: a rename that fails (EEXIST) rather than
    // replace an existing file, then a sync of the directory.
    static void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
    // The same with the file system's no-replace rename given (0, or -1 and
    // errno): where it is not supported (EINVAL, ENOSYS) a hard link, which
    // fails on an existing name too, takes its place.
    using RenameNoReplace = int (*)(const char* from, const char* to);
    static void moveWithoutReplacingBy(const std::filesystem::path& from, const std::filesystem::path& to,
                                       RenameNoReplace rename);

    // The record of a meeting whose mix left out these track files (gone,
    // replaced, unreadable): each lost all of the meeting's span, and the
    // meeting is no longer complete. What the mix records on disk and what
    // the hand-off reports alike.
    static void leaveOut(MeetingManifest& manifest, const std::vector<std::string>& files);
    // The record of a meeting as its mix makes it: the tracks it left out
    // lost (leaveOut), and what a track file was to hold but does not (the
    // writer failed before it reached the file: the mix has silence there)
    // lost too, its duration what the file holds. What the mix records on
    // disk and what the hand-off reports alike.
    static void asMixed(MeetingManifest& manifest, const MixedMeeting& mixed);
    // Less than this missing from a track file is no loss (the reach of the
    // last packet).
    static constexpr double heldTolerance = 0.25;

    // The meeting's span as its record gives it (the capture's span, else
    // its dates), when believable: see offsetSlackSeconds.
    static std::optional<double> meetingSpan(const MeetingManifest& manifest);

    // True only when the file is known to hold no usable audio: it can be
    // read but not parsed, or it holds no audio stream. Never throws.
    static bool holdsNoAudio(const std::filesystem::path& file);
};

} // namespace zelto
