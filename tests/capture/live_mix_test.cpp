#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <deque>
#include <set>

#include "common/temp_dir.h"
#include "capture/live_mix.h"
#include "capture/media/audio_file_writer.h"
#include "capture/meeting_mixer.h"
#include "capture/mix_frontier.h"
#include "support/files.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using Role = MeetingManifest::TrackRole;

TEST(MixFrontier, ASumIsSettledWhereEveryTrackIsAtHandOrStartsLater) {
    struct Case {
        const char* name;
        std::vector<TrackReach> tracks;
        int64_t earliest;
        int64_t settled;
    };
    const std::vector<Case> cases{
        {"no tracks", {}, 500, 0},
        {"both read, the shorter decides", {{0, 900}, {72, 400}}, 10'000, 400},
        {"a track not open yet holds the sum at its start", {{0, 900}, {300, std::nullopt}}, 10'000, 300},
        {"a track with no sample yet may start at the earliest", {{0, 900}, {std::nullopt, std::nullopt}}, 250, 250},
        {"a track starting past what the other holds waits for none", {{0, 900}, {5000, std::nullopt}}, 0, 900},
        {"nothing read yet", {{0, 0}, {0, 0}}, 100, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(settledFrames(c.tracks, c.earliest), c.settled) << c.name;
}

TEST(MixFrontier, AnUnstartedTrackCanStartNoEarlierThanNowLessThePausesAndAMargin) {
    // 100 s into the meeting (host clock), 30 s of it paused.
    EXPECT_DOUBLE_EQ(earliestTrackStart(1100, 1000, 30), 60);
    // Paused since the start: the timeline has not moved.
    EXPECT_DOUBLE_EQ(earliestTrackStart(1100, 1000, 100), 0);
    EXPECT_DOUBLE_EQ(earliestTrackStart(1005, 1000, 0), 0);
}

TEST(MixFrontier, StartOffsetsAreMixFramesAsTheManifestsAreRead) {
    EXPECT_EQ(offsetFrames16k(0.5), 8000);
    EXPECT_EQ(offsetFrames16k(1.23456), 19753);
    EXPECT_EQ(offsetFrames16k(-3), 0);
    EXPECT_EQ(offsetFrames16k(NAN), std::nullopt);
}

// The pool, run by the test.
class ManualExecutor final : public Executor {
public:
    void post(Task task) override { tasks_.push_back(std::move(task)); }
    TimerHandle postAfter(double, Task task) override {
        post(std::move(task));
        return {};
    }
    bool isCurrent() const override { return false; }
    void sync(Task task) override { task(); }
    const std::string& label() const override { return label_; }
    void runAll() {
        while (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            task();
        }
    }

private:
    std::deque<Task> tasks_;
    std::string label_ = "pool";
};

// Mono 48 kHz speech-like sound: a tone that comes and goes, with pauses
// where the stretches are cut.
float voice(int64_t frame, double frequency, double syllable) {
    const double t = double(frame) / 48000;
    const double envelope = std::max(0.0, std::sin(2 * M_PI * t / syllable));
    return float(0.35 * envelope * std::sin(2 * M_PI * frequency * t));
}

struct Call {
    const char* name;
    double seconds;
    std::optional<double> systemStart; // none: the system track never has a sample
    // The start the manifest gives the system track in the end, when it is
    // not the one the capture saw.
    std::optional<double> manifestSystemStart;
    bool mixedWhileRecording; // most of it, before the end
    bool carriedOn;           // and what was mixed is the meeting's file
    // A pause of the recording at this second of the timeline (which
    // closes it; the host clock runs on).
    double pauseAt = 0;
    double pauseSeconds = 0;
    // The system track's audio reaches its file this long after its time.
    double systemLatency = 0;
    // The meeting's record ends it exactly where the mix made while
    // recording has summed to.
    bool endsWhereSummed = false;
};

ino_t inode(const fs::path& file) {
    struct stat st{};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

constexpr double kWindowSeconds = 15;

struct LiveMixTest : ::testing::Test {
    test::TempDir dir;
    test::TempDir reference;
    ManualExecutor pool;
    const media::ParallelEncoder::Layout layout{7.5, 0.5, 2};

    MeetingManifest manifest(const Call& c) const {
        // The mixer reads a track's file and start, nothing else.
        std::vector<MeetingManifest::Track> tracks(c.systemStart ? 2 : 1);
        tracks[0].file = "microphone.mp4";
        tracks[0].startOffsetSeconds = 0.0;
        if (c.systemStart) {
            tracks[1].role = Role::system;
            tracks[1].file = "system.mp4";
            tracks[1].startOffsetSeconds = c.manifestSystemStart.value_or(*c.systemStart);
        }
        MeetingManifest m(Meeting{"M", std::nullopt, 1741078800, std::nullopt}, std::move(tracks));
        m.status = MeetingManifest::Status::complete;
        return m;
    }

    // Records the call into both track files as the capture does, a second
    // at a time, telling the live mix every five seconds what it knows.
    std::shared_ptr<LiveMix> record(const Call& c, int64_t* mixedBeforeEnd) {
        // Fragments of half a second: a window of the reader is 15 s.
        auto settings = media::EncoderSettings::aacTrack(48000, kWindowSeconds / media::fragmentsPerWindow);
        media::AudioFileWriter mic(dir / "microphone.mp4", settings);
        std::unique_ptr<media::AudioFileWriter> system;
        auto live = LiveMix::make(pool, dir.path(), {"microphone.mp4", "system.mp4"},
                                  dir / "meeting.partial.live.mp4", layout);
        LiveMix::publish(live);
        const int64_t total = std::llround(c.seconds * 48000);
        const int64_t systemFrom = c.systemStart ? std::llround(*c.systemStart * 48000) : total;
        const int64_t latency = std::llround(c.systemLatency * 48000);
        int64_t systemAt = systemFrom;
        std::vector<float> chunk;
        auto writeSystem = [&](int64_t upTo) {
            if (upTo <= systemAt) return;
            if (!system) system = std::make_unique<media::AudioFileWriter>(dir / "system.mp4", settings);
            chunk.resize(size_t(upTo - systemAt));
            for (int64_t i = systemAt; i < upTo; ++i) chunk[size_t(i - systemAt)] = voice(i - systemFrom, 330, 1.3);
            system->write(chunk.data(), chunk.size());
            systemAt = upTo;
        };
        // What the capture tells the mix: the host clock runs through a
        // pause, and the time paused is taken off it once.
        auto tell = [&](double hostNow, double paused) {
            std::optional<double> systemOffset;
            if (system) systemOffset = *c.systemStart;
            live->advance({0.0, systemOffset}, earliestTrackStart(hostNow, 0, paused));
            pool.runAll();
        };
        for (int64_t at = 0; at < total; at += 48000) {
            const int64_t n = std::min<int64_t>(48000, total - at);
            chunk.resize(size_t(n));
            for (int64_t i = 0; i < n; ++i) chunk[size_t(i)] = voice(at + i, 220, 0.9);
            mic.write(chunk.data(), chunk.size());
            writeSystem(std::min(at + n, total) - latency);
            const double now = double(at + n) / 48000;
            const double paused = c.pauseSeconds > 0 && now > c.pauseAt ? c.pauseSeconds : 0;
            if (int64_t(now) % 5 == 0) tell(now + paused, paused);
            if (c.pauseSeconds > 0 && now == c.pauseAt)
                for (double p = 5; p <= c.pauseSeconds; p += 5) tell(now + p, p);
        }
        writeSystem(total);
        *mixedBeforeEnd = live->mixedFrames();
        mic.finish(false);
        if (system) system->finish(false);
        return live;
    }

    // Records the call, mixes it at its end with `finalLayout` and `place`,
    // and mixes a copy of its tracks alone with the same layout.
    void expectTheMixOfTheTracks(const Call& c, const media::ParallelEncoder::Layout& finalLayout,
                                 const MeetingMixer::Place& place = MeetingMixer::moveWithoutReplacing) {
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        for (const auto& entry : fs::directory_iterator(reference.path())) fs::remove_all(entry.path());
        int64_t mixedBeforeEnd = 0;
        auto live = record(c, &mixedBeforeEnd);
        if (c.mixedWhileRecording)
            EXPECT_GT(mixedBeforeEnd, int64_t(c.seconds - 2 * kWindowSeconds) * 16000);
        else
            EXPECT_EQ(mixedBeforeEnd, 0);
        for (const auto* file : {"microphone.mp4", "system.mp4"})
            if (fs::exists(dir / file)) fs::copy_file(dir / file, reference / file);
        if (fs::exists(dir / "meeting.partial.live.mp4")) {
            // What a helper killed during the meeting leaves: unlocked, torn.
            auto bytes = readFile(dir / "meeting.partial.live.mp4").value_or("");
            ASSERT_TRUE(writeFileAtomically(reference / "meeting.partial.killed.mp4", bytes.substr(0, bytes.size() / 2)));
    }
        // Held open, so that no other file can take its inode number.
        const int held = ::open((dir / "meeting.partial.live.mp4").c_str(), O_RDONLY | O_CLOEXEC);
        const auto partial = inode(dir / "meeting.partial.live.mp4");
        auto m = manifest(c);
        if (c.endsWhereSummed) m.spanSeconds = double(live->summedFrames()) / MixStream::trackRate;
        auto mixed = MeetingMixer::mix(m, dir.path(), place, finalLayout);
        auto fromTracks = MeetingMixer::mix(m, reference.path(), MeetingMixer::moveWithoutReplacing, finalLayout);
        EXPECT_EQ(mixed.durationSeconds, fromTracks.durationSeconds);
        const double systemEnd = c.systemStart ? c.manifestSystemStart.value_or(*c.systemStart) - *c.systemStart : 0;
        EXPECT_NEAR(mixed.durationSeconds, m.spanSeconds.value_or(c.seconds + systemEnd), 0.01);
        auto a = readFile(mixed.file), b = readFile(fromTracks.file);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(*a == *b) << a->size() << " bytes against " << b->size();
        // Carried on, not mixed again: the partial file became the meeting's.
        EXPECT_EQ(inode(mixed.file) == partial, c.carriedOn);
        if (held >= 0) ::close(held);
        // The record of the meeting says which file its mix is.
        std::set<std::string> expected{"manifest.json", "meeting.mp4", "microphone.mp4"};
        if (c.systemStart) expected.insert("system.mp4");
        EXPECT_EQ(names(dir.path()), expected);
        EXPECT_EQ(names(reference.path()), expected);
        EXPECT_EQ(LiveMix::take(dir.path()), nullptr);
    }

    std::set<std::string> names(const fs::path& directory) const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(directory)) out.insert(entry.path().filename().string());
        return out;
    }
};

// What was mixed while the meeting went on, carried on at its end, is the
// file the tracks alone give: the same bytes, whatever the tracks' starts,
// and a partial file a killed helper left half-written changes nothing. A
// meeting that ends right where that mix has summed to is that mix as it
// is, not mixed again.
TEST_F(LiveMixTest, AMixMadeWhileRecordingIsTheMixOfTheTracks) {
    const std::vector<Call> calls{
        {"both tracks from the start", 36, 1.5, std::nullopt, true, true},
        {"the system track starts late", 36, 17.25, std::nullopt, true, true},
        {"the system track never starts", 34, std::nullopt, std::nullopt, true, true},
        {"the manifest moves a start: mixed from the tracks", 34, 1.5, 2.0, true, false},
        {"too short to mix before the end", 12, 1.5, std::nullopt, false, false},
        {"ended exactly where it was summed", 36, 1.5, std::nullopt, true, true, 0, 0, 0, true},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        expectTheMixOfTheTracks(c, layout);
    }
}

// A pause closes the timeline while the host clock runs on: taken off once,
// a track that starts after the resume and reaches its file late is still
// waited for, and what was mixed while recording is the meeting's file.
TEST_F(LiveMixTest, APausedMeetingMixedWhileRecordingIsTheMixOfItsTracks) {
    expectTheMixOfTheTracks({"paused 30 s at 20 s, the system track from 42 s, 8 s late", 60, 42, std::nullopt, true,
                             true, 20, 30, 8},
                            layout);
}

// The end's layout makes the file: a mix made in other stretches or with
// another pre-roll is dropped for the mix from the tracks; other threads
// alone change nothing.
TEST_F(LiveMixTest, AnotherLayoutAtTheEndMixesFromTheTracks) {
    using Layout = media::ParallelEncoder::Layout;
    const struct {
        Layout end;
        bool carriedOn;
    } cases[] = {{Layout{10, 0.5, 2}, false}, {Layout{7.5, 0.25, 2}, false}, {Layout{7.5, 0.5, 4}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.end.stretchSeconds << " s stretches, " << c.end.preRollSeconds
                                        << " s pre-roll, " << c.end.threads << " threads");
        expectTheMixOfTheTracks({"both tracks from the start", 36, 1.5, std::nullopt, true, c.carriedOn}, c.end);
    }
}

// Something put at the live mix's partial name before it is placed: the
// meeting's file is made from the tracks, and nothing else stays.
TEST_F(LiveMixTest, AReplacedLiveMixIsMadeAgainFromTheTracks) {
    test::TempDir elsewhere;
    writeFileAtomically(elsewhere / "outside.mp4", "not a mix");
    int places = 0;
    auto swapOnce = [&](const fs::path& from, const fs::path& to) {
        if (places++ == 0) {
            fs::remove(from);
            fs::create_symlink(elsewhere / "outside.mp4", from);
        }
        MeetingMixer::moveWithoutReplacing(from, to);
    };
    expectTheMixOfTheTracks({"both tracks from the start", 36, 1.5, std::nullopt, true, false}, layout, swapOnce);
    EXPECT_EQ(places, 2);
    EXPECT_EQ(readFile(elsewhere / "outside.mp4"), "not a mix");
}

// Placing the mix made while recording fails (a passing error of the disk):
// the meeting is mixed from its tracks, and that mix is placed.
TEST_F(LiveMixTest, ALiveMixThatFailsToBePlacedLeavesTheMixToTheTracks) {
    int places = 0;
    auto failOnce = [&](const fs::path& from, const fs::path& to) {
        if (places++ == 0) throw std::system_error(EIO, std::generic_category(), "move");
        MeetingMixer::moveWithoutReplacing(from, to);
    };
    expectTheMixOfTheTracks({"both tracks from the start", 36, 1.5, std::nullopt, true, false}, layout, failOnce);
    EXPECT_EQ(places, 2);
}

// A record that names one track file for both tracks (damaged, or planted)
// is not the one the mix while recording took: the meeting is mixed from
// its tracks, as the record says.
TEST_F(LiveMixTest, ARecordNamingOneFileTwiceIsMixedFromTheTracks) {
    int64_t mixed = 0;
    const Call call{"call", 36, 1.5, std::nullopt, true, false};
    auto live = record(call, &mixed);
    ASSERT_GT(mixed, 0);
    auto m = manifest(call);
    m.tracks[1].file = "microphone.mp4";
    m.tracks[1].startOffsetSeconds = 0.0;
    auto result = MeetingMixer::mix(m, dir.path(), MeetingMixer::moveWithoutReplacing, layout);
    EXPECT_NEAR(result.durationSeconds, 36, 0.01);
    EXPECT_FALSE(fs::exists(dir / "meeting.partial.live.mp4"));
}

// The hand-off finds a meeting's mix by its folder, also where the folder
// was moved to while the meeting was recorded; a fresh folder at the old
// path is not the meeting's.
TEST_F(LiveMixTest, AMixIsFoundByItsFolderWhereverTheFolderWent) {
    test::TempDir elsewhere;
    const fs::path moved = elsewhere / "moved";
    auto live = LiveMix::make(pool, dir.path(), {"microphone.mp4"}, dir / "meeting.partial.live.mp4", layout);
    LiveMix::publish(live);
    fs::rename(dir.path(), moved);
    fs::create_directories(dir.path());
    EXPECT_EQ(LiveMix::take(dir.path()), nullptr);
    EXPECT_EQ(LiveMix::take(moved), live);
    EXPECT_EQ(LiveMix::take(moved), nullptr) << "taken once";
    // Withdrawn by the capture, wherever its folder is.
    LiveMix::publish(live);
    LiveMix::withdraw(live);
    EXPECT_EQ(LiveMix::take(moved), nullptr);
    live->cancel();
}

// A discarded meeting's mix stops and takes its partial file with it, without
// waiting for a step that has not begun.
TEST_F(LiveMixTest, ACancelledMixLeavesNothing) {
    int64_t mixed = 0;
    auto live = record({"call", 30, 1.5, std::nullopt, true, false}, &mixed);
    ASSERT_GT(mixed, 0);
    ASSERT_TRUE(fs::exists(dir / "meeting.partial.live.mp4"));
    // A step still queued on the pool (behind the caller, maybe) holds nothing up.
    live->advance({0.0, 1.5}, 100);
    LiveMix::take(dir.path())->cancel();
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"microphone.mp4", "system.mp4"}));
    // Nothing more happens once cancelled.
    live->advance({0.0, 1.5}, 100);
    pool.runAll();
    EXPECT_FALSE(fs::exists(dir / "meeting.partial.live.mp4"));
}

} // namespace
} // namespace zelto
