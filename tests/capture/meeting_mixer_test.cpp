#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "common/temp_dir.h"
#include "capture/media/audio_file_reader.h"
#include "capture/meeting_mixer.h"
#include "media_probe.h"
#include "records/manifest_store.h"
#include "support/file_faults.h"
#include "support/files.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using Role = MeetingManifest::TrackRole;

MeetingManifest::Track track(Role role, std::string file, std::optional<double> offset) {
    MeetingManifest::Track t;
    t.role = role;
    t.file = std::move(file);
    t.sampleRate = 48000;
    t.channels = 1;
    t.startOffsetSeconds = offset;
    return t;
}

MeetingManifest manifestWith(std::vector<MeetingManifest::Track> tracks) {
    MeetingManifest m(Meeting{"M", std::nullopt, 1741078800, std::nullopt}, std::move(tracks));
    m.status = MeetingManifest::Status::complete;
    return m;
}

// The mix as the mixer's own reader returns it, at 16 kHz.
std::vector<float> readMix(const fs::path& file) {
    auto reader = media::AudioFileReader::open(file, 16000);
    std::vector<float> out;
    while (reader && reader->read(out)) {
    }
    return out;
}

ino_t inodeOf(const fs::path& file) {
    struct stat st{};
    return ::lstat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct MixerTest : ::testing::Test {
    test::TempDir dir;
    bool exists(const char* name) const { return fs::exists(dir / name); }
};

TEST_F(MixerTest, TracksWithStartOffsetsMixToTheirSpan) {
    test::writeTrackFile(dir / "microphone.mp4", 10, 440, 0.3f);
    test::writeTrackFile(dir / "system.mp4", 10, 1000, 0.2f);
    { std::ofstream(dir / "meeting.partial.mp4") << "stale"; }
    auto m = manifestWith({track(Role::microphone, "microphone.mp4", 0), track(Role::system, "system.mp4", 2)});

    auto mixed = MeetingMixer::mix(m, dir.path());
    EXPECT_EQ(mixed.file, dir / "meeting.mp4");
    EXPECT_NEAR(mixed.durationSeconds, 12.0, 0.002);
    EXPECT_FALSE(exists("meeting.partial.mp4"));

    auto facts = test::probeStreams(mixed.file);
    EXPECT_EQ(facts.streams, 1);
    EXPECT_EQ(facts.codec, "opus");
    EXPECT_EQ(facts.channels, 1);
    EXPECT_NEAR(media::audioDurationSeconds(mixed.file), mixed.durationSeconds, 0.002);

    auto samples = readMix(mixed.file);
    EXPECT_NEAR(double(samples.size()) / 16000, 12.0, 0.002);
    double micOnly = test::rms(samples, 8000, 24000);
    double both = test::rms(samples, 48000, 144000);
    double systemOnly = test::rms(samples, 168000, 184000);
    EXPECT_NEAR(micOnly, 0.3 / std::sqrt(2), 0.03);
    EXPECT_NEAR(systemOnly, 0.2 / std::sqrt(2), 0.03);
    EXPECT_NEAR(both, std::sqrt(0.3 * 0.3 + 0.2 * 0.2) / std::sqrt(2), 0.03);
}

// The same meeting encoded in stretches of a second and a half on three
// threads: the same span to the sample, and the same sound in each part.
TEST_F(MixerTest, AMixEncodedInStretchesKeepsItsSpanAndSound) {
    test::writeTrackFile(dir / "microphone.mp4", 6, 440, 0.3f);
    test::writeTrackFile(dir / "system.mp4", 6, 1000, 0.2f);
    auto m = manifestWith({track(Role::microphone, "microphone.mp4", 0), track(Role::system, "system.mp4", 1.5)});

    auto mixed = MeetingMixer::mix(m, dir.path(), MeetingMixer::moveWithoutReplacing, {1.5, 0.2, 3});
    EXPECT_NEAR(mixed.durationSeconds, 7.5, 1e-9);
    EXPECT_NEAR(media::audioDurationSeconds(mixed.file), 7.5, 1e-9);
    auto samples = readMix(mixed.file);
    EXPECT_EQ(samples.size(), 7.5 * 16000);
    EXPECT_NEAR(test::rms(samples, 4000, 20000), 0.3 / std::sqrt(2), 0.03);
    EXPECT_NEAR(test::rms(samples, 28000, 92000), std::sqrt(0.3 * 0.3 + 0.2 * 0.2) / std::sqrt(2), 0.03);
    EXPECT_NEAR(test::rms(samples, 100000, 118000), 0.2 / std::sqrt(2), 0.03);
}

TEST_F(MixerTest, ExistingMixIsReturnedAsItIs) {
    test::writeTrackFile(dir / "system.mp4", 1);
    auto first = MeetingMixer::mix(manifestWith({track(Role::system, "system.mp4", 0)}), dir.path());
    auto bytes = readFile(first.file);
    fs::remove(dir / "system.mp4");

    auto again = MeetingMixer::mix(manifestWith({}), dir.path());
    EXPECT_EQ(again.file, first.file);
    EXPECT_NEAR(again.durationSeconds, first.durationSeconds, 0.001);
    EXPECT_EQ(readFile(first.file), bytes);
}

TEST_F(MixerTest, LateTrackStartsAfterSilentBlocks) {
    test::writeTrackFile(dir / "microphone.mp4", 1);
    auto mixed = MeetingMixer::mix(manifestWith({track(Role::microphone, "microphone.mp4", 5)}), dir.path());
    EXPECT_NEAR(mixed.durationSeconds, 6.0, 0.002);
    auto samples = readMix(mixed.file);
    EXPECT_LT(test::rms(samples, 0, 78000), 0.001);
    EXPECT_GT(test::rms(samples, 82000, 94000), 0.15);
}

TEST_F(MixerTest, OffsetsRoundToWholeFrames) {
    test::writeTrackFile(dir / "microphone.mp4", 1);
    struct Case {
        std::optional<double> offset;
        double frames;
    };
    for (Case c : {Case{std::nullopt, 0}, Case{0.5, 8000}, Case{1.23456, 19753}, Case{-3, 0}}) {
        fs::remove(dir / "meeting.mp4");
        auto mixed = MeetingMixer::mix(manifestWith({track(Role::microphone, "microphone.mp4", c.offset)}),
                                       dir.path());
        EXPECT_NEAR(mixed.durationSeconds * 16000, c.frames + 16000, 2) << c.offset.value_or(-1);
    }
}

TEST_F(MixerTest, LoudTracksAreClamped) {
    test::writeTrackFile(dir / "microphone.mp4", 2, 440, 0.95f);
    test::writeTrackFile(dir / "system.mp4", 2, 440, 0.95f);
    auto mixed = MeetingMixer::mix(manifestWith({track(Role::microphone, "microphone.mp4", 0),
                                                 track(Role::system, "system.mp4", 0)}),
                                   dir.path());
    float peak = 0;
    for (float s : readMix(mixed.file)) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.9f);
    EXPECT_LT(peak, 1.15f); // unclamped, the sum would reach 1.9
}

TEST_F(MixerTest, NothingToMixCreatesNoFile) {
    { std::ofstream(dir / "microphone.mp4") << "not a media file"; }
    test::writeFileWithoutAudio(dir / "system.mp4");
    struct Case {
        const char* name;
        std::vector<MeetingManifest::Track> tracks;
    };
    std::vector<Case> cases = {
        {"no tracks", {}},
        {"files absent", {track(Role::microphone, "gone.mp4", 0)}},
        {"unparseable and without audio",
         {track(Role::microphone, "microphone.mp4", 0), track(Role::system, "system.mp4", 0)}},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(MeetingMixer::mix(manifestWith(c.tracks), dir.path()), MeetingMixer::MixError) << c.name;
        EXPECT_FALSE(exists("meeting.mp4")) << c.name;
        EXPECT_FALSE(exists("meeting.partial.mp4")) << c.name;
    }
}

TEST_F(MixerTest, FailuresLeaveNoPartialFile) {
    test::writeTrackFile(dir / "microphone.mp4", 1);
    auto m = manifestWith({track(Role::microphone, "microphone.mp4", 0)});
    auto refuse = [](const fs::path& from, const fs::path&) {
        // What is moved into place is already a whole file.
        EXPECT_NEAR(media::audioDurationSeconds(from), 1.0, 0.002);
        throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "move");
    };
    try {
        MeetingMixer::mix(m, dir.path(), refuse);
        FAIL() << "the move failed";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_space_on_device);
    }
    EXPECT_FALSE(exists("meeting.partial.mp4"));
    EXPECT_FALSE(exists("meeting.mp4"));

    EXPECT_THROW(MeetingMixer::mix(m, dir / "missing"), std::filesystem::filesystem_error);
}

// Two mixes of one meeting at once: the file the first to finish placed
// stands, and it is what both return; each wrote its own partial file, and
// none is left.
TEST_F(MixerTest, AMixNeverReplacesTheMixAnotherPlacedForTheMeeting) {
    test::writeTrackFile(dir / "microphone.mp4", 2);
    auto m = manifestWith({track(Role::microphone, "microphone.mp4", 0)});
    std::vector<fs::path> partials;
    ino_t placedBySecond = 0;
    // A second mix of the same directory runs to its end while the first one
    // is about to move its file into place.
    auto first = MeetingMixer::mix(m, dir.path(), [&](const fs::path& from, const fs::path& to) {
        partials.push_back(from);
        auto second = MeetingMixer::mix(m, dir.path(), [&](const fs::path& f, const fs::path& t) {
            partials.push_back(f);
            // The first mix's partial file is still there: not shared, not removed.
            EXPECT_TRUE(fs::exists(from));
            MeetingMixer::moveWithoutReplacing(f, t);
        });
        placedBySecond = inodeOf(second.file);
        MeetingMixer::moveWithoutReplacing(from, to);
    });
    ASSERT_EQ(partials.size(), 2u);
    EXPECT_NE(partials[0], partials[1]);
    for (const auto& p : partials) {
        EXPECT_EQ(p.parent_path(), dir.path());
        EXPECT_EQ(p.filename().string().rfind("meeting.partial", 0), 0u) << p;
    }
    EXPECT_NE(placedBySecond, 0u);
    EXPECT_EQ(inodeOf(first.file), placedBySecond);
    EXPECT_NEAR(first.durationSeconds, 2.0, 0.01);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos) << entry.path();
}

TEST_F(MixerTest, StalePartialFilesOfAnyNameAreRemovedByTheNextMix) {
    test::writeTrackFile(dir / "microphone.mp4", 1);
    { std::ofstream(dir / "meeting.partial.mp4") << "stale"; }
    { std::ofstream(dir / "meeting.partial.0A1B.mp4") << "stale"; }
    MeetingMixer::mix(manifestWith({track(Role::microphone, "microphone.mp4", 0)}), dir.path());
    EXPECT_FALSE(exists("meeting.partial.mp4"));
    EXPECT_FALSE(exists("meeting.partial.0A1B.mp4"));
    EXPECT_TRUE(exists("meeting.mp4"));
}

// Every second a mix reaches is a block to write: a start is taken up to a
// minute past what the tracks hold, or up to the meeting's own span when its
// record gives a believable one (no more than a day, nor more than its
// dates say). Beyond that only a damaged or planted record puts a track.
TEST_F(MixerTest, AStartIsTakenWithinWhatTheTracksHoldOrTheMeetingsOwnSpan) {
    test::writeTrackFile(dir / "microphone.mp4", 1);
    test::writeTrackFile(dir / "system.mp4", 90);
    const double start = 1741078800;
    const double farFuture = 253402300799; // 9999-12-31T23:59:59Z
    struct Case {
        const char* name;
        double offset;
        std::optional<double> endedAt;
        std::optional<double> duration; // none: nothing to mix
        bool withLongTrack = false;
        std::optional<double> span;     // as the capture gives it
    };
    std::vector<Case> cases = {
        {"a billion seconds, no end", 1e9, std::nullopt, std::nullopt},
        {"a billion seconds, an end in the year 9999", 1e9, farFuture, std::nullopt},
        {"a billion seconds, a span of as many", 1e9, farFuture, std::nullopt, false, 1e9},
        {"past the track and the slack, an end more than a day later", 62, start + 86400, std::nullopt},
        {"not a number", std::nan(""), start + 10, std::nullopt},
        {"infinite", INFINITY, std::nullopt, std::nullopt},
        {"inside the slack", 5, start + 10, 6.0},
        {"no end, a few seconds", 2, std::nullopt, 3.0},
        {"inside a longer track", 120, std::nullopt, 121.0, true},
        {"past a longer track and the slack", 160, farFuture, 90.0, true},
        // Started while the sound server was away: the meeting's own dates say it.
        {"three minutes into a meeting of four", 180, start + 240, 181.0},
        {"three minutes into a span of four", 180, start + 240, 240.0, false, 240},
        {"past a span its dates deny", 180, start + 100, std::nullopt, false, 240},
    };
    for (const auto& c : cases) {
        std::vector<MeetingManifest::Track> tracks = {track(Role::microphone, "microphone.mp4", c.offset)};
        if (c.withLongTrack) tracks.push_back(track(Role::system, "system.mp4", 0));
        auto m = manifestWith(tracks);
        m.startedAt = start;
        m.endedAt = c.endedAt;
        m.spanSeconds = c.span;
        std::error_code ignored;
        fs::remove(dir / "meeting.mp4", ignored);
        if (!c.duration) {
            EXPECT_THROW(MeetingMixer::mix(m, dir.path()), MeetingMixer::MixError) << c.name;
            EXPECT_FALSE(exists("meeting.mp4")) << c.name;
        } else {
            auto mixed = MeetingMixer::mix(m, dir.path());
            EXPECT_NEAR(mixed.durationSeconds, *c.duration, 0.01) << c.name;
            // A track beyond the reach is not the meeting's: left out.
            const bool beyond = c.withLongTrack && c.offset > 90 + 60;
            EXPECT_EQ(mixed.leftOut, beyond ? std::vector<std::string>{"microphone.mp4"} : std::vector<std::string>{})
                << c.name;
        }
    }
}

// The mix is the meeting's span: audio after the end (recorded once the
// sound server was back, with no call) is left out, and where the tracks end
// early the rest of the span is silence.
TEST_F(MixerTest, TheMixCoversTheMeetingsSpan) {
    test::writeTrackFile(dir / "microphone.mp4", 10, 440, 0.3f);
    test::writeTrackFile(dir / "system.mp4", 10, 1000, 0.2f);
    for (double span : {4.5, 12.0, 0.25}) {
        SCOPED_TRACE(span);
        auto m = manifestWith({track(Role::microphone, "microphone.mp4", 0), track(Role::system, "system.mp4", 1)});
        m.endedAt = m.startedAt + 20;
        m.spanSeconds = span;
        std::error_code ignored;
        fs::remove(dir / "meeting.mp4", ignored);
        auto mixed = MeetingMixer::mix(m, dir.path());
        EXPECT_NEAR(mixed.durationSeconds, span, 0.001);
        auto samples = readMix(mixed.file);
        EXPECT_NEAR(double(samples.size()) / 16000, span, 0.002);
        if (span > 11) {
            EXPECT_LT(test::rms(samples, 176000, size_t(span * 16000) - 800), 0.001) << "silence after the tracks";
        }
    }
}

// The record a mix writes is the meeting as the parent is told of it, also
// where the one on disk is older (the final write failed). A track file
// that holds less than its record says was written (its writer failed
// before the rest reached the file) has silence in the mix there: the record
// counts it lost, the track's duration what the file holds, the meeting
// incomplete.
TEST_F(MixerTest, TheRecordAMixWritesIsWhatTheParentIsToldWithWhatATrackFileLacksCounted) {
    struct Case {
        double written; // as the record says
        double held;    // in the file
        double dropped; // the record's after the mix
        const char* status;
    } cases[] = {
        {6, 6, 0, "complete"},
        {6.2, 6, 0, "complete"}, // within a packet's reach
        {6, 2.5, 3.5, "incomplete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written - c.held);
        test::TempDir meeting;
        test::writeTrackFile(meeting / "microphone.mp4", c.held);
        test::writeTrackFile(meeting / "system.mp4", 6);
        auto m = manifestWith({track(Role::microphone, "microphone.mp4", 0), track(Role::system, "system.mp4", 0)});
        m.endedAt = m.startedAt + 7;
        m.spanSeconds = 6.5;
        m.status = MeetingManifest::Status::complete;
        for (auto& t : m.tracks) {
            t.durationSeconds = t.role == Role::microphone ? c.written : 6;
        }
        // On disk, the record as the journal left it: the final write failed.
        ManifestStore::write(MeetingManifest(Meeting{"M", std::nullopt, m.startedAt, std::nullopt}, m.tracks),
                             meeting.path());
        auto mixed = MeetingMixer::mix(m, meeting.path());
        EXPECT_NEAR(mixed.durationSeconds, 6.5, 0.002);
        auto record = ManifestStore::read(meeting.path());
        EXPECT_EQ(rawValue(record.status), c.status);
        EXPECT_NEAR(record.tracks[0].droppedSeconds, c.dropped, 0.05);
        EXPECT_NEAR(*record.tracks[0].durationSeconds, c.dropped > 1 ? c.held : c.written, 0.05);
        EXPECT_EQ(record.tracks[1].droppedSeconds, 0) << "the other track holds what it says";
        EXPECT_EQ(*record.tracks[1].durationSeconds, 6);
        MeetingMixer::asMixed(m, mixed);
        record.mix.reset();
        EXPECT_EQ(m, record) << "the parent is told what the record says";
    }
}

// What a planted file can be: none of these is a file the helper wrote.
struct Planted {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& elsewhere)> plant;
};

std::vector<Planted> plantedFiles() {
    return {
        {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a link to a FIFO", [](const fs::path& at, const fs::path& elsewhere) {
             ::mkfifo((elsewhere / "fifo").c_str(), 0600);
             fs::create_symlink(elsewhere / "fifo", at);
         }},
        {"a link to a real file", [](const fs::path& at, const fs::path& elsewhere) {
             if (!fs::exists(elsewhere / "real.mp4")) test::writeTrackFile(elsewhere / "real.mp4", 1);
             fs::create_symlink(elsewhere / "real.mp4", at);
         }},
        {"a directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
        {"larger than any track", [](const fs::path& at, const fs::path&) {
             std::ofstream(at) << "x";
             fs::resize_file(at, media::maxFileBytes + 1); // sparse
         }},
    };
}

// A track file that is no track of ours is left out as a missing one is:
// the other track is still mixed, and alone it leaves nothing to mix.
TEST_F(MixerTest, TrackFilesThatAreNotPlainFilesAreLeftOutAtOnce) {
    test::TempDir elsewhere;
    test::writeTrackFile(dir / "microphone.mp4", 2);
    for (const auto& c : plantedFiles()) {
        std::error_code ignored;
        fs::remove(dir / "meeting.mp4", ignored);
        fs::remove(dir / "system.mp4", ignored);
        c.plant(dir / "system.mp4", elsewhere.path());
        auto alone = manifestWith({track(Role::system, "system.mp4", 0)});
        EXPECT_THROW(MeetingMixer::mix(alone, dir.path()), MeetingMixer::MixError) << c.name;
        EXPECT_FALSE(exists("meeting.mp4")) << c.name;
        auto both = manifestWith({track(Role::microphone, "microphone.mp4", 0), track(Role::system, "system.mp4", 0)});
        auto mixed = MeetingMixer::mix(both, dir.path());
        EXPECT_NEAR(mixed.durationSeconds, 2.0, 0.01) << c.name;
        // A track left out is a loss of the meeting, and its record says so.
        EXPECT_EQ(mixed.leftOut, std::vector<std::string>{"system.mp4"}) << c.name;
        EXPECT_EQ(ManifestStore::read(dir.path()).status, MeetingManifest::Status::incomplete) << c.name;
    }
}

// A meeting.mp4 that no mix placed for this meeting (another meeting's mix
// put there between the end and the hand-off, one left in a killed
// meeting's folder, a copy, a link) is never handed over as the meeting
// while its tracks are there: the mix made again from them takes its place,
// and what a link points at is left alone. Only the very file a mix placed,
// as the record says, stands.
TEST_F(MixerTest, OnlyAMixPlacedForTheMeetingIsTakenForIt) {
    test::TempDir elsewhere, other;
    test::writeTrackFile(dir / "microphone.mp4", 2);
    auto m = manifestWith({track(Role::microphone, "microphone.mp4", 0)});
    // Another meeting's mix, whole and decodable: 3 s where this one is 2 s.
    test::writeTrackFile(other / "microphone.mp4", 3);
    const auto another = MeetingMixer::mix(manifestWith({track(Role::microphone, "microphone.mp4", 0)}), other.path());
    auto cases = plantedFiles();
    cases.push_back({"a WAV file", [](const fs::path& at, const fs::path&) { test::writeWavFile(at, 1); }});
    cases.push_back({"a file without audio", [](const fs::path& at, const fs::path&) { test::writeFileWithoutAudio(at); }});
    cases.push_back({"audio in a form no mix writes", [](const fs::path& at, const fs::path&) {
                         test::writePcmMovFile(at, 1);
                     }});
    cases.push_back({"another meeting's mix", [&](const fs::path& at, const fs::path&) {
                         fs::copy_file(another.file, at);
                     }});
    cases.push_back({"a copy of its own mix", [&](const fs::path& at, const fs::path& elsewhere) {
                         fs::rename(at, elsewhere / "own.mp4");
                         fs::copy_file(elsewhere / "own.mp4", at);
                     }});
    for (const auto& c : cases) {
        std::error_code ignored;
        if (c.name != std::string("a copy of its own mix")) fs::remove(dir / "meeting.mp4", ignored);
        c.plant(dir / "meeting.mp4", elsewhere.path());
        MixedMeeting mixed;
        ASSERT_NO_THROW(mixed = MeetingMixer::mix(m, dir.path())) << c.name;
        EXPECT_NEAR(mixed.durationSeconds, 2.0, 0.01) << c.name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "meeting.mp4"))) << c.name;
        EXPECT_NEAR(media::audioDurationSeconds(dir / "meeting.mp4"), 2.0, 0.01) << c.name;
        // Now it is the meeting's: taken as it is, and so it stays.
        const auto placed = inodeOf(dir / "meeting.mp4");
        fs::remove(dir / "microphone.mp4.gone", ignored);
        fs::rename(dir / "microphone.mp4", dir / "microphone.mp4.gone");
        EXPECT_EQ(MeetingMixer::mix(m, dir.path()), mixed) << c.name;
        EXPECT_EQ(inodeOf(dir / "meeting.mp4"), placed) << c.name;
        fs::rename(dir / "microphone.mp4.gone", dir / "microphone.mp4");
    }
    EXPECT_NEAR(media::audioDurationSeconds(elsewhere / "real.mp4"), 1.0, 0.01);
    EXPECT_NEAR(media::audioDurationSeconds(another.file), 3.0, 0.01);

    // Its own mix written over where it stands, the same bytes: no longer
    // the file the mix placed, so made again.
    const auto before = inodeOf(dir / "meeting.mp4");
    // Linked elsewhere, so that its inode number stays taken.
    fs::create_hard_link(dir / "meeting.mp4", elsewhere / "held.mp4");
    const auto bytes = readFile(dir / "meeting.mp4").value_or("");
    std::fstream(dir / "meeting.mp4", std::ios::in | std::ios::out | std::ios::binary).write(bytes.data(), 16);
    EXPECT_NEAR(MeetingMixer::mix(m, dir.path()).durationSeconds, 2.0, 0.01);
    EXPECT_NE(inodeOf(dir / "meeting.mp4"), before);
}

// A meeting.mp4 that no record vouches for (a peer's mix, one whose record
// was lost) may be the meeting's only audio: it stands until a new mix takes
// its place, in one step, and where nothing can be mixed anew it is taken as
// the meeting's mix. Only a file that provably holds no audio goes.
TEST_F(MixerTest, AMixNoRecordVouchesForStandsUntilANewMixTakesItsPlace) {
    test::TempDir other;
    test::writeTrackFile(other / "microphone.mp4", 3);
    const auto peers = MeetingMixer::mix(manifestWith({track(Role::microphone, "microphone.mp4", 0)}), other.path());
    const auto m = manifestWith({track(Role::microphone, "microphone.mp4", 0)});
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        bool tracks;                 // the track file is there
        bool diskFull;               // writing a new mix fails
        std::optional<double> mixed; // what the mix returns; none: it throws
        bool stands;                 // the planted file is still meeting.mp4
    };
    auto peersMix = [&](const fs::path& at) { fs::copy_file(peers.file, at); };
    const Case cases[] = {
        {"a peer's mix, the tracks gone", peersMix, false, false, 3.0, true},
        {"a peer's mix, the disk full", peersMix, true, true, std::nullopt, true},
        {"a peer's mix, the tracks there", peersMix, true, false, 2.0, false},
        {"audio in a form no mix writes, the tracks gone", [](const fs::path& at) { test::writePcmMovFile(at, 1); },
         false, false, std::nullopt, true},
        {"a file without audio, the tracks gone", [](const fs::path& at) { test::writeFileWithoutAudio(at); }, false,
         false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(dir / "meeting.mp4", ignored);
        fs::remove(dir / "microphone.mp4", ignored);
        if (c.tracks) test::writeTrackFile(dir / "microphone.mp4", 2);
        c.plant(dir / "meeting.mp4");
        const auto planted = inodeOf(dir / "meeting.mp4");
        if (c.diskFull) armFileWriteFault(FileWriteFault{ENOSPC, 1000, "meeting.partial"});
        std::optional<MixedMeeting> mixed;
        try {
            mixed = MeetingMixer::mix(m, dir.path());
        } catch (const MeetingMixer::MixError&) {
            EXPECT_FALSE(c.diskFull) << "nothing to mix";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ENOSPC) << e.what();
        }
        armFileWriteFault(std::nullopt);
        ASSERT_EQ(mixed.has_value(), c.mixed.has_value());
        if (mixed) {
            EXPECT_EQ(mixed->file, dir / "meeting.mp4");
            EXPECT_NEAR(mixed->durationSeconds, *c.mixed, 0.01);
            EXPECT_NEAR(media::audioDurationSeconds(mixed->file), *c.mixed, 0.01);
        }
        if (c.stands) EXPECT_EQ(inodeOf(dir / "meeting.mp4"), planted);
        else EXPECT_NE(inodeOf(dir / "meeting.mp4"), planted);
        EXPECT_EQ(exists("meeting.mp4"), c.stands || c.mixed);
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos) << entry.path();
    }
}

// What is put at meeting.mp4 while the mix is written is no mix of this
// meeting either: it goes, and the mix takes its place.
TEST_F(MixerTest, AFilePutAtTheMeetingsNameDuringTheMixGivesWayToIt) {
    test::TempDir other;
    test::writeTrackFile(dir / "microphone.mp4", 2);
    test::writeTrackFile(other / "planted.mp4", 3);
    auto m = manifestWith({track(Role::microphone, "microphone.mp4", 0)});
    int places = 0;
    auto mixed = MeetingMixer::mix(m, dir.path(), [&](const fs::path& from, const fs::path& to) {
        if (places++ == 0) fs::copy_file(other / "planted.mp4", to);
        MeetingMixer::moveWithoutReplacing(from, to);
    });
    EXPECT_EQ(places, 2);
    EXPECT_NEAR(mixed.durationSeconds, 2.0, 0.01);
    EXPECT_NEAR(media::audioDurationSeconds(dir / "meeting.mp4"), 2.0, 0.01);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos) << entry.path();
}

// Something put at the partial name while the mix was written is not the
// mix: only the file the mix wrote becomes meeting.mp4, made again if need be.
TEST_F(MixerTest, OnlyTheFileTheMixWroteIsPlaced) {
    test::TempDir elsewhere;
    test::writeTrackFile(dir / "microphone.mp4", 2);
    test::writeTrackFile(elsewhere / "outside.mp4", 3);
    auto m = manifestWith({track(Role::microphone, "microphone.mp4", 0)});
    std::vector<Planted> swaps = {
        {"a link to a file outside", [](const fs::path& at, const fs::path& outside) {
             fs::create_symlink(outside / "outside.mp4", at);
         }},
        {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"another meeting's partial file", [](const fs::path& at, const fs::path&) { test::writeTrackFile(at, 3); }},
    };
    for (const auto& c : swaps) {
        std::error_code ignored;
        fs::remove(dir / "meeting.mp4", ignored);
        int places = 0;
        auto swapOnce = [&](const fs::path& from, const fs::path& to) {
            if (places++ == 0) {
                fs::remove(from);
                c.plant(from, elsewhere.path());
            }
            MeetingMixer::moveWithoutReplacing(from, to);
        };
        MixedMeeting mixed;
        ASSERT_NO_THROW(mixed = MeetingMixer::mix(m, dir.path(), swapOnce)) << c.name;
        EXPECT_EQ(places, 2) << c.name;
        EXPECT_NEAR(mixed.durationSeconds, 2.0, 0.01) << c.name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "meeting.mp4"))) << c.name;
        EXPECT_NEAR(media::audioDurationSeconds(dir / "meeting.mp4"), 2.0, 0.01) << c.name;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos) << c.name;
    }
    EXPECT_NEAR(media::audioDurationSeconds(elsewhere / "outside.mp4"), 3.0, 0.01);

    // Replaced at every try: a failure, and nothing placed.
    fs::remove(dir / "meeting.mp4");
    auto swapAlways = [&](const fs::path& from, const fs::path& to) {
        fs::remove(from);
        test::writeTrackFile(from, 3);
        MeetingMixer::moveWithoutReplacing(from, to);
    };
    EXPECT_THROW(MeetingMixer::mix(m, dir.path(), swapAlways), std::system_error);
    EXPECT_FALSE(exists("meeting.mp4"));
}

TEST_F(MixerTest, AudioTheHelperNeverWritesIsNotDecoded) {
    test::writeWavFile(dir / "microphone.mp4", 2);
    test::writePcmMovFile(dir / "system.mp4", 2);
    auto m = manifestWith({track(Role::microphone, "microphone.mp4", 0), track(Role::system, "system.mp4", 0)});
    EXPECT_THROW(MeetingMixer::mix(m, dir.path()), MeetingMixer::MixError);
    EXPECT_FALSE(exists("meeting.mp4"));
}

TEST_F(MixerTest, HoldsNoAudioOnlyWhenProvable) {
    test::writeTrackFile(dir / "track.mp4", 1);
    test::writeFileWithoutAudio(dir / "silent.mp4");
    { std::ofstream(dir / "garbage.mp4") << "not a media file"; }
    test::writeWavFile(dir / "wave.mp4", 1);
    test::writePcmMovFile(dir / "pcm.mp4", 1);
    ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
    EXPECT_FALSE(MeetingMixer::holdsNoAudio(dir / "missing.mp4"));
    EXPECT_FALSE(MeetingMixer::holdsNoAudio(dir / "track.mp4"));
    EXPECT_TRUE(MeetingMixer::holdsNoAudio(dir / "silent.mp4"));
    EXPECT_TRUE(MeetingMixer::holdsNoAudio(dir / "garbage.mp4"));
    // Not an MPEG-4 file: nothing the mix could read.
    EXPECT_TRUE(MeetingMixer::holdsNoAudio(dir / "wave.mp4"));
    // Audio, if not ours to decode.
    EXPECT_FALSE(MeetingMixer::holdsNoAudio(dir / "pcm.mp4"));
    EXPECT_FALSE(MeetingMixer::holdsNoAudio(dir / "fifo.mp4"));
}

// An empty track file (a capture killed before its first fragment) holds
// nothing: it is left out like a missing one, not read as a failure.
TEST_F(MixerTest, AnEmptyTrackFileIsLeftOut) {
    { std::ofstream(dir / "microphone.mp4"); }
    test::writeTrackFile(dir / "system.mp4", 2);
    auto m = manifestWith({track(Role::microphone, "microphone.mp4", 0), track(Role::system, "system.mp4", 0)});
    MixedMeeting mixed;
    ASSERT_NO_THROW(mixed = MeetingMixer::mix(m, dir.path()));
    EXPECT_NEAR(mixed.durationSeconds, 2.0, 0.01);
    EXPECT_EQ(mixed.leftOut, std::vector<std::string>{"microphone.mp4"});
}

// A listed track that cannot be read, for any reason but its absence, fails
// the mix with that error, and at once: it is not taken for a missing track,
// which would leave nothing to mix and the meeting unreadable for good. Its
// status cannot be read (a path too long for the system), or its first byte
// (a plain file whose reading fails: the process's own memory, unmapped at
// its start).
TEST_F(MixerTest, ATrackThatCannotBeReadFailsTheMix) {
    // A folder whose own path the system takes, but not that of its track.
    const std::string name(100, 'm');
    fs::path deep = dir.path();
    while (deep.string().size() < 3950) deep /= std::string(200, 'd');
    fs::create_directories(deep);
    test::writeTrackFile(dir / "track.mp4", 1);
    const int folder = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::renameat(AT_FDCWD, (dir / "track.mp4").c_str(), folder, (name + ".mp4").c_str()), 0);
    struct Case {
        const char* what;
        fs::path directory;
        std::string file;
        int error;
    };
    const Case cases[] = {
        {"its status", deep, name + ".mp4", ENAMETOOLONG},
        {"its first byte", "/proc/self", "mem", EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            MeetingMixer::mix(manifestWith({track(Role::microphone, c.file, 0)}), c.directory);
            ADD_FAILURE() << "mixed";
        } catch (const MeetingMixer::MixError&) {
            ADD_FAILURE() << "taken for a missing track";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error) << e.what();
        }
    }
    ::unlinkat(folder, (name + ".mp4").c_str(), 0);
    ::close(folder);
}

// Where the file system cannot rename without replacing, a hard link does
// the same: the mix is placed, and an existing file is never replaced.
TEST_F(MixerTest, WithoutTheNoReplaceRenameALinkPlacesTheMix) {
    using Rename = MeetingMixer::RenameNoReplace;
    const std::pair<const char*, Rename> unsupported[] = {
        {"EINVAL", [](const char*, const char*) { return errno = EINVAL, -1; }},
        {"ENOSYS", [](const char*, const char*) { return errno = ENOSYS, -1; }},
    };
    for (auto [why, rename] : unsupported) {
        SCOPED_TRACE(why);
        writeFileAtomically(dir / "from", "mix");
        MeetingMixer::moveWithoutReplacingBy(dir / "from", dir / "to", rename);
        EXPECT_EQ(readFile(dir / "to"), "mix");
        EXPECT_FALSE(exists("from"));

        writeFileAtomically(dir / "from", "another mix");
        try {
            MeetingMixer::moveWithoutReplacingBy(dir / "from", dir / "to", rename);
            ADD_FAILURE() << "replaced";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::file_exists);
        }
        EXPECT_EQ(readFile(dir / "to"), "mix");
        EXPECT_EQ(readFile(dir / "from"), "another mix");
        fs::remove(dir / "from");
        fs::remove(dir / "to");
    }
    // Any other failure is the move's: nothing is linked.
    writeFileAtomically(dir / "from", "mix");
    EXPECT_THROW(MeetingMixer::moveWithoutReplacingBy(dir / "from", dir / "to",
                                                      [](const char*, const char*) { return errno = EXDEV, -1; }),
                 fs::filesystem_error);
    EXPECT_FALSE(exists("to"));
}

// Pads a track file with a `free` box to `bytes` (sparse), as a file that
// large would be: the audio is unchanged.
void padTo(const fs::path& file, unsigned long long bytes) {
    const auto at = fs::file_size(file);
    unsigned char box[16] = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
    const unsigned long long size = bytes - at;
    for (int i = 0; i < 8; ++i) box[8 + i] = (unsigned char)(size >> (56 - 8 * i));
    std::ofstream(file, std::ios::binary | std::ios::app).write(reinterpret_cast<const char*>(box), sizeof box);
    fs::resize_file(file, bytes);
}

// A track file of exactly the largest size a stored file may have is one of
// ours; a byte more and it is not.
TEST_F(MixerTest, ATrackFileOfExactlyTheLargestSizeIsMixed) {
    test::writeTrackFile(dir / "microphone.mp4", 2);
    auto m = manifestWith({track(Role::microphone, "microphone.mp4", 0), track(Role::system, "system.mp4", 0)});
    for (auto [bytes, taken] : {std::pair{media::maxFileBytes, true}, std::pair{media::maxFileBytes + 1, false}}) {
        SCOPED_TRACE(bytes);
        std::error_code ignored;
        fs::remove(dir / "meeting.mp4", ignored);
        fs::remove(dir / "system.mp4", ignored);
        test::writeTrackFile(dir / "system.mp4", 3);
        padTo(dir / "system.mp4", bytes);
        auto mixed = MeetingMixer::mix(m, dir.path());
        EXPECT_NEAR(mixed.durationSeconds, taken ? 3.0 : 2.0, 0.01);
        EXPECT_EQ(mixed.leftOut.empty(), taken);
    }
}

// A placed mix is taken as it is up to the largest size a stored file may
// have, exactly that size included (a mix that large would be weeks long):
// not mixed again. A byte more and it is no file of ours: mixed again.
TEST_F(MixerTest, APlacedMixOfExactlyTheLargestSizeIsTakenAsItIs) {
    test::writeTrackFile(dir / "microphone.mp4", 2);
    const auto m = manifestWith({track(Role::microphone, "microphone.mp4", 0)});
    for (auto [bytes, taken] : {std::pair{media::maxFileBytes, true}, std::pair{media::maxFileBytes + 1, false}}) {
        SCOPED_TRACE(bytes);
        std::error_code ignored;
        fs::remove(dir / "meeting.mp4", ignored);
        MeetingMixer::mix(m, dir.path());
        padTo(dir / "meeting.mp4", bytes);
        // The record follows the file, as if the mix had placed it so.
        auto record = ManifestStore::read(dir.path());
        ASSERT_TRUE(record.mix);
        struct stat st{};
        ASSERT_EQ(::lstat((dir / "meeting.mp4").c_str(), &st), 0);
        record.mix->size = st.st_size;
        record.mix->changedNanos = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        ManifestStore::write(record, dir.path());
        const auto placed = inodeOf(dir / "meeting.mp4");
        // Held open, so that no other file can take its inode number.
        const int held = ::open((dir / "meeting.mp4").c_str(), O_RDONLY | O_CLOEXEC);
        auto mixed = MeetingMixer::mix(m, dir.path());
        EXPECT_NEAR(mixed.durationSeconds, 2.0, 0.01);
        EXPECT_EQ(inodeOf(dir / "meeting.mp4") == placed, taken);
        EXPECT_EQ(fs::file_size(dir / "meeting.mp4") == bytes, taken);
        ::close(held);
    }
}

} // namespace
} // namespace zelto
