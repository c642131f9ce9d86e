#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "capture/capture_track.h"
#include "capture/media/audio_file_reader.h"
#include "capture/host_time.h"
#include "media_probe.h"
#include "runtime/sim_runtime.h"
#include "common/temp_dir.h"

namespace zelto {
namespace {

using test::TempDir;

// A sink that keeps what it is given and can be told to stall or fail.
class FakeSink final : public SampleSink {
public:
    bool ready = true;
    bool failAppend = false;
    bool finishOk = true;
    Status state = Status::writing;
    std::vector<SampleBuffer> appended;
    std::function<void()> whenReady;
    bool finished = false;
    bool cancelled = false;

    bool isReadyForMoreMediaData() const override { return ready && state == Status::writing; }
    bool append(const SampleBuffer& buffer) override {
        if (failAppend) {
            state = Status::failed;
            return false;
        }
        appended.push_back(buffer);
        return true;
    }
    Status status() const override { return state; }
    std::optional<AnyError> error() const override {
        if (state == Status::failed) return AnyError(std::make_error_code(std::errc::no_space_on_device));
        return std::nullopt;
    }
    void requestMediaDataWhenReady(Executor& queue, std::function<void()> block) override {
        whenReady = [&queue, block] { queue.post(block); };
    }
    void finish(int64_t, std::function<void(bool)> completion) override {
        finished = true;
        whenReady = nullptr;
        state = finishOk ? Status::completed : Status::failed;
        completion(finishOk);
    }
    void cancelWriting() override {
        cancelled = true;
        whenReady = nullptr;
        state = Status::cancelled;
    }
    size_t frames() const {
        size_t n = 0;
        for (auto& b : appended) n += b.samples.size();
        return n;
    }
};

AudioChunk chunkAt(double hostSeconds, std::vector<float> samples, double rate = 48000) {
    return AudioChunk{std::move(samples), rate, hostTicks(hostSeconds)};
}

struct TrackTest : ::testing::Test {
    SimRuntime rt;
    std::shared_ptr<Executor> queue = rt.makeQueue("capture");
    std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
    std::shared_ptr<CaptureTrack> track = std::make_shared<CaptureTrack>("t.mp4", sink);

    std::optional<CaptureTrack::Outcome> finish(double timeout = 10) {
        std::optional<CaptureTrack::Outcome> outcome;
        queue->post([&] { track->finish(*queue, timeout, [&](auto o) { outcome = o; }); });
        rt.runUntilIdle();
        return outcome;
    }
};

TEST_F(TrackTest, GapsOfMoreThanAQuarterSecondBecomeSilence) {
    track->process(chunkAt(100.0, std::vector<float>(4800, 0.1f)), 1);
    // Arrives 0.2 s after the previous chunk ended: placed right after it.
    track->process(chunkAt(100.3, std::vector<float>(4800, 0.1f)), 2);
    EXPECT_EQ(track->timeline().framesPlaced, 9600);
    // 0.4 s later than where the second chunk ended: that much silence comes first.
    track->process(chunkAt(100.6, std::vector<float>(4800, 0.1f)), 3);
    ASSERT_EQ(sink->appended.size(), 4u);
    EXPECT_EQ(sink->appended[2].samples.size(), 19200u);
    EXPECT_EQ(sink->appended[2].samples[0], 0.0f);
    EXPECT_EQ(sink->appended[3].presentationFrame, 28800);
}

// Exactly a quarter second late is not late enough for silence; an empty
// chunk places nothing, not even the time line's start.
TEST_F(TrackTest, AQuarterSecondLateIsNoGapAndAnEmptyChunkIsNothing) {
    track->process(chunkAt(9, {}), 1);
    EXPECT_FALSE(track->timeline().firstHostSeconds);
    EXPECT_TRUE(sink->appended.empty());
    track->process(chunkAt(10.0, std::vector<float>(48000, 0.1f)), 2);
    track->process(chunkAt(11.25, std::vector<float>(480, 0.1f)), 3);
    ASSERT_EQ(sink->appended.size(), 2u);
    EXPECT_EQ(sink->appended[1].presentationFrame, 48000);
    EXPECT_EQ(track->timeline().firstHostSeconds, 10.0);
}

TEST_F(TrackTest, GapFromEndOfPreviousChunk) {
    track->process(chunkAt(10.0, std::vector<float>(48000, 0.1f)), 1);
    track->process(chunkAt(11.3, std::vector<float>(480, 0.1f)), 2); // 0.3 s late
    ASSERT_EQ(sink->appended.size(), 3u);
    EXPECT_EQ(sink->appended[1].samples.size(), 14400u);
    track->process(chunkAt(11.31 + 0.2, std::vector<float>(480, 0.1f)), 3); // 0.2 s late: no silence
    EXPECT_EQ(sink->appended.size(), 4u);
}

// A source started again (a resume): its first chunk sits at its time
// however little late it is; the ones after it keep the tolerance.
TEST_F(TrackTest, TheFirstChunkOfASourceStartedAgainSitsAtItsTime) {
    track->process(chunkAt(10.0, std::vector<float>(48000, 0.1f)), 1);
    track->placeNextAtItsTime();
    track->process(chunkAt(11.1, std::vector<float>(4800, 0.1f)), 2); // 0.1 s of start-up
    ASSERT_EQ(sink->appended.size(), 3u);
    EXPECT_EQ(sink->appended[1].samples.size(), 4800u);
    EXPECT_EQ(sink->appended[2].presentationFrame, 52800);
    track->process(chunkAt(11.3, std::vector<float>(480, 0.1f)), 3); // 0.1 s late again: follows on
    ASSERT_EQ(sink->appended.size(), 4u);
    EXPECT_EQ(sink->appended[3].presentationFrame, 57600);
    // Early: follows on all the same, never over what came before.
    track->placeNextAtItsTime();
    track->process(chunkAt(11.0, std::vector<float>(480, 0.1f)), 4);
    ASSERT_EQ(sink->appended.size(), 5u);
    EXPECT_EQ(sink->appended[4].presentationFrame, 58080);
}

// A source's very first chunk starts the time line: the one after it keeps
// the tolerance.
TEST_F(TrackTest, TheFirstChunkOfATrackTakesTheStartUpsMark) {
    track->placeNextAtItsTime();
    track->process(chunkAt(9.0, std::vector<float>(43200, 0.1f)), 1);
    track->process(chunkAt(9.95, std::vector<float>(2400, 0.1f)), 2); // 0.05 s late: follows on
    ASSERT_EQ(sink->appended.size(), 2u);
    EXPECT_EQ(sink->appended[1].presentationFrame, 43200);
}

// A stalled source's time line is filled with silence as time passes: the
// silence its next chunk would get anyway, written early and never dropped,
// so the source's return lands where it always did.
TEST_F(TrackTest, PaddingAStalledSourceWritesTheSilenceItsNextChunkWouldGet) {
    track->padSilenceUntil(50, 0);
    EXPECT_EQ(track->timeline().framesPlaced, 0) << "nothing before the first sample";
    track->process(chunkAt(100, std::vector<float>(48000, 0.1f)), 1);
    track->padSilenceUntil(103, 0);
    track->padSilenceUntil(102, 0); // never back
    EXPECT_EQ(track->timeline().framesPlaced, 3 * 48000);
    ASSERT_EQ(sink->appended.size(), 3u);
    EXPECT_EQ(sink->appended[1].samples, std::vector<float>(48000, 0.0f));
    // The source comes back at 104.5: silence up to there, then its audio.
    track->process(chunkAt(104.5, std::vector<float>(480, 0.1f)), 2);
    EXPECT_EQ(sink->appended.back().presentationFrame, 4 * 48000 + 24000);
    EXPECT_EQ(track->droppedFrames(), 0);
    EXPECT_EQ(finish(), (CaptureTrack::Outcome{4.51, 0, true}));
}

// A source that says its audio waits to be placed (an empty chunk: a reader
// back from being held off reads seconds of backlog) is not padded while it
// keeps saying so, however old that audio: the backlog sits at its time.
// One that stops saying so is padded again once it has been quiet a while.
TEST_F(TrackTest, ASourceWhoseAudioWaitsToBePlacedIsNotPadded) {
    track->process(chunkAt(100, std::vector<float>(48000, 0.1f)), 1); // [0, 1)
    track->process(chunkAt(120, {}), 21);                             // back after 20 s; its backlog waits
    track->padSilenceUntil(112, 22);
    track->process(chunkAt(121, {}), 23.5);
    track->padSilenceUntil(113, 26);
    EXPECT_EQ(track->timeline().framesPlaced, 48000) << "nothing stands in for the backlog";
    track->process(chunkAt(101, std::vector<float>(20 * 48000, 0.1f)), 26.5);
    EXPECT_EQ(sink->appended.back().presentationFrame, 48000) << "the backlog at its time";
    track->process(chunkAt(122, {}), 27);
    track->padSilenceUntil(125, 29.9);
    EXPECT_EQ(track->timeline().framesPlaced, 21 * 48000);
    track->padSilenceUntil(125, 30.1);
    EXPECT_EQ(track->timeline().framesPlaced, 25 * 48000) << "quiet for 3 s since it said so";
    // Its audio came after it said so: nothing waits any more.
    track->process(chunkAt(125.5, {}), 30.5);
    track->process(chunkAt(125, std::vector<float>(24000, 0.1f)), 31);
    track->padSilenceUntil(127, 31.5);
    EXPECT_EQ(track->timeline().framesPlaced, 27 * 48000) << "padded at once once its audio came";
    EXPECT_EQ(track->droppedFrames(), 0);
}

// Padding never adds to a backlog, never counts as dropped, and ends with the track.
TEST_F(TrackTest, PaddingWaitsForTheSinkAndStopsWithTheTrack) {
    track->process(chunkAt(1, std::vector<float>(480, 0.1f)), 1);
    sink->ready = false;
    track->padSilenceUntil(5, 0);
    EXPECT_EQ(track->timeline().framesPlaced, 480);
    EXPECT_EQ(track->pendingCount(), 0u);
    sink->ready = true;
    track->process(chunkAt(1.01, std::vector<float>(480, 0.1f)), 2);
    sink->failAppend = true;
    track->process(chunkAt(1.02, std::vector<float>(480, 0.1f)), 3);
    ASSERT_TRUE(track->failure());
    const int64_t dropped = track->droppedFrames();
    track->padSilenceUntil(9, 0);
    EXPECT_EQ(track->droppedFrames(), dropped) << "a failed track pads nothing";
}

// The track converts into buffers it reuses: each buffer the sink gets holds
// that chunk's samples alone, whatever the chunks before it held.
TEST_F(TrackTest, EachBufferHoldsItsOwnChunkOnly) {
    track->process(chunkAt(1, std::vector<float>(960, 0.5f)), 1);
    track->process(chunkAt(1.02, std::vector<float>(480, -0.25f)), 2);
    track->process(chunkAt(1.03, std::vector<float>(1440, 0.125f)), 3);
    ASSERT_EQ(sink->appended.size(), 3u);
    const std::pair<size_t, float> expected[] = {{960, 0.5f}, {480, -0.25f}, {1440, 0.125f}};
    int64_t at = 0;
    for (size_t i = 0; i < 3; ++i) {
        auto& b = sink->appended[i];
        ASSERT_EQ(b.samples.size(), expected[i].first) << "buffer " << i;
        EXPECT_EQ(std::count(b.samples.begin(), b.samples.end(), expected[i].second), int64_t(b.samples.size()))
            << "buffer " << i;
        EXPECT_EQ(b.presentationFrame, at);
        at += int64_t(b.samples.size());
    }
    EXPECT_EQ(track->writtenFrames(), at);
}

TEST_F(TrackTest, ResamplesFrom44100KeepingFilterState) {
    size_t perChunk = 0;
    for (int i = 0; i < 100; ++i) {
        track->process(chunkAt(50.0 + i * 0.01, test::tone(441, 44100, 440, 0.3f, size_t(i) * 441), 44100),
                       i);
        if (i == 50) perChunk = sink->appended.back().samples.size();
    }
    // One second in: a second out, less what the filter still holds.
    EXPECT_EQ(sink->appended.size(), 100u);
    EXPECT_NEAR(double(perChunk), 480, 1);
    EXPECT_NEAR(double(track->timeline().framesPlaced), 48000, 64);
    EXPECT_LE(track->timeline().framesPlaced, 48000);
    EXPECT_NEAR(track->speechSeconds(), double(track->timeline().framesPlaced) / 48000, 0.011);
}

TEST_F(TrackTest, MetersFollowPeakAndTreatNonFiniteSamplesAsSilence) {
    track->process(chunkAt(1, std::vector<float>(480, 1.0f)), 10);
    EXPECT_FLOAT_EQ(track->level(), 1.0f);
    EXPECT_EQ(track->lastSoundAt(), 10);
    track->process(chunkAt(1.01, std::vector<float>(480, 0.001f)), 11);
    EXPECT_FLOAT_EQ(track->level(), 0.7f);
    EXPECT_EQ(track->lastNonZeroAt(), 11);
    EXPECT_EQ(track->lastSoundAt(), 11);
    double speech = track->speechSeconds();
    EXPECT_DOUBLE_EQ(speech, 0.01);

    std::vector<float> broken(480, std::numeric_limits<float>::quiet_NaN());
    broken[3] = std::numeric_limits<float>::infinity();
    broken[4] = -std::numeric_limits<float>::infinity();
    track->process(chunkAt(1.02, broken), 12);
    track->process(chunkAt(1.03, std::vector<float>(480, 0.0f)), 13);
    EXPECT_EQ(track->lastNonZeroAt(), 11);
    EXPECT_EQ(track->lastSoundAt(), 11);
    EXPECT_DOUBLE_EQ(track->speechSeconds(), speech);
    EXPECT_FLOAT_EQ(track->level(), 0.7f * 0.7f * 0.7f);
    for (float s : sink->appended[2].samples) EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(track->lastCallbackAt(), 13);
}

TEST_F(TrackTest, StalledSinkOverflowsAfterAThousandBuffers) {
    sink->ready = false;
    for (int i = 0; i < 1000; ++i) track->process(chunkAt(1 + i * 0.01, std::vector<float>(480, 0.1f)), i);
    EXPECT_EQ(track->pendingCount(), 1000u);
    EXPECT_FALSE(track->failure());
    track->process(chunkAt(11, std::vector<float>(480, 0.1f)), 1000);
    ASSERT_TRUE(track->failure());
    EXPECT_EQ(std::get<CaptureError>(*track->failure()), CaptureError::backlogOverflow());
    track->process(chunkAt(11.01, std::vector<float>(480, 0.1f)), 1001);
    EXPECT_EQ(track->droppedFrames(), 960);
    EXPECT_EQ(track->pendingCount(), 1000u);

    // The writer catches up while finishing: what waited is written, the rest stays dropped.
    std::optional<CaptureTrack::Outcome> outcome;
    queue->post([&] { track->finish(*queue, 10, [&](auto o) { outcome = o; }); });
    rt.runUntilIdle();
    EXPECT_FALSE(outcome);
    sink->ready = true;
    auto ready = sink->whenReady;
    ready();
    rt.runUntilIdle();
    ASSERT_TRUE(outcome);
    EXPECT_DOUBLE_EQ(outcome->writtenSeconds, 10.0);
    EXPECT_DOUBLE_EQ(outcome->droppedSeconds, 0.02);
    EXPECT_FALSE(outcome->complete);
}

TEST_F(TrackTest, FinishTimesOutAndDropsWhatIsLeft) {
    sink->ready = false;
    for (int i = 0; i < 10; ++i) track->process(chunkAt(1 + i * 0.01, std::vector<float>(480, 0.1f)), i);
    std::optional<CaptureTrack::Outcome> outcome;
    queue->post([&] { track->finish(*queue, 10, [&](auto o) { outcome = o; }); });
    rt.advance(9.9);
    EXPECT_FALSE(outcome);
    rt.advance(0.2);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (CaptureTrack::Outcome{0, 0.1, false}));
    EXPECT_TRUE(sink->cancelled);
}

TEST_F(TrackTest, OutcomesAtTheEnd) {
    // Nothing received: complete with nothing written.
    EXPECT_EQ(finish(), (CaptureTrack::Outcome{0, 0, true}));
    // Later chunks count as dropped, rounded to track frames.
    track->process(chunkAt(1, std::vector<float>(441, 0.1f), 44100), 1);
    EXPECT_EQ(track->droppedFrames(), 480);
    EXPECT_EQ(track->lastCallbackAt(), 1);
}

// What the file holds of the source is its coverage: never the silence that
// fills a gap in host time or pads a stalled source, never audio the source
// said it lost (silence stands in for it), never a buffer that did not reach
// the file. Written audio alone decides the outcome; the holes are left to
// the owner, who knows the meeting's span.
TEST_F(TrackTest, CoverageIsTheSourcesAudioThatReachedTheFile) {
    std::vector<float> second(48000, 0.1f), half(24000, 0.1f);
    track->process(chunkAt(10, second), 1);   // [0, 1)
    track->process(chunkAt(11.5, half), 2);   // a gap of 0.5 s, then [1.5, 2)
    track->padSilenceUntil(14, 0);               // the source stalls: silence to 4
    track->process(chunkAt(14, second), 3);   // [4, 5)
    std::vector<float> samples(4800, 0.1f);
    // The next buffer says 0.25 s before it were lost: silence stood in for
    // them in the audio already delivered.
    auto lost = AudioChunk::mono({AudioBuffer{1, uint32_t(samples.size() * 4), samples.data(), 12000}},
                                 StreamFormat::float32(48000, 1, true), hostTicks(15));
    ASSERT_TRUE(lost);
    EXPECT_DOUBLE_EQ(lost->lostSeconds, 0.25);
    track->process(*lost, 4);                 // [5, 5.1)
    sink->ready = false;
    track->process(chunkAt(15.1, half), 5);   // placed at [5.1, 5.6), never written
    const auto heard = track->coverage().stretches(100, 48000);
    EXPECT_EQ(heard, (std::vector<Stretch>{{100, 101}, {101.5, 102}, {104, 104.75}, {105, 105.1}}));
    std::optional<CaptureTrack::Outcome> outcome;
    queue->post([&] { track->finish(*queue, 0.5, [&](auto o) { outcome = o; }); });
    rt.advance(0.6);
    ASSERT_TRUE(outcome);
    EXPECT_NEAR(outcome->writtenSeconds, 5.1, 1e-9) << "audio and silence alike";
    EXPECT_NEAR(outcome->droppedSeconds, 0.5, 1e-9) << "the buffer the sink never took";
    EXPECT_FALSE(outcome->complete);
    EXPECT_EQ(track->coverage().stretches(100, 48000), heard);
}

TEST_F(TrackTest, WrittenTrackCompletesUnlessTheWriterFails) {
    track->process(chunkAt(1, std::vector<float>(48000, 0.1f)), 1);
    EXPECT_EQ(finish(), (CaptureTrack::Outcome{1, 0, true}));

    auto failing = std::make_shared<FakeSink>();
    failing->finishOk = false;
    track = std::make_shared<CaptureTrack>("u.mp4", failing);
    track->process(chunkAt(1, std::vector<float>(24000, 0.1f)), 1);
    EXPECT_EQ(finish(), (CaptureTrack::Outcome{0.5, 0, false}));
}

TEST_F(TrackTest, WriterFailureStopsTheTrack) {
    track->process(chunkAt(1, std::vector<float>(480, 0.1f)), 1);
    sink->failAppend = true;
    track->process(chunkAt(1.01, std::vector<float>(480, 0.1f)), 2);
    ASSERT_TRUE(track->failure());
    EXPECT_EQ(std::get<std::error_code>(*track->failure()), std::errc::no_space_on_device);
    track->process(chunkAt(1.02, std::vector<float>(480, 0.1f)), 3);
    EXPECT_EQ(track->droppedFrames(), 960);
    EXPECT_EQ(finish(), (CaptureTrack::Outcome{0.01, 0.02, false}));
}

// ---- Real files ----

// `seconds` of 10 ms chunks, the first one `from` seconds into the track.
void writeTone(CaptureTrack& track, double seconds, double from = 0) {
    const size_t chunk = 480;
    auto first = size_t(std::llround(from * 100));
    auto chunks = first + size_t(std::llround(seconds * 100));
    for (size_t i = first; i < chunks; ++i)
        track.process(AudioChunk{test::tone(chunk, 48000, 440, 0.3f, i * chunk), 48000,
                                 hostTicks(500.0 + double(i) * 0.01)},
                      double(i) * 0.01);
}

std::vector<float> readBack(const std::filesystem::path& path) {
    std::vector<float> out;
    auto reader = media::AudioFileReader::open(path, 48000);
    while (reader && reader->read(out)) {
    }
    return out;
}

std::shared_ptr<CaptureTrack> fileTrack(const std::filesystem::path& path) {
    return std::make_shared<CaptureTrack>(path, std::make_shared<AssetWriterSink>(path, 48000, 48000, 2.0));
}

std::optional<CaptureTrack::Outcome> finishOnQueue(SimRuntime& rt, const std::shared_ptr<CaptureTrack>& track) {
    auto queue = rt.makeQueue("capture");
    std::optional<CaptureTrack::Outcome> outcome;
    queue->post([&] { track->finish(*queue, 10, [&](auto o) { outcome = o; }); });
    rt.runUntilIdle();
    return outcome;
}

TEST(TrackFile, TenSecondsOfToneProbeAsOneAacMonoStream) {
    TempDir dir;
    SimRuntime rt;
    auto path = dir / "microphone.mp4";
    auto track = fileTrack(path);
    writeTone(*track, 10);
    auto outcome = finishOnQueue(rt, track);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (CaptureTrack::Outcome{10, 0, true}));

    auto facts = test::probeStreams(path);
    EXPECT_EQ(facts.streams, 1);
    EXPECT_EQ(facts.codec, "aac");
    EXPECT_EQ(facts.profile, "LC");
    EXPECT_EQ(facts.sampleRate, 48000);
    EXPECT_EQ(facts.channels, 1);
    // A plain decode also returns the encoder's priming and the last frame's padding.
    auto samples = test::decodeAll(path);
    EXPECT_GE(samples.size(), 480000u);
    EXPECT_LT(samples.size(), 480000u + 2048);
}

TEST(TrackFile, ReadsBackWholeAcrossManyFragments) {
    // Long enough that the reader takes the fragments in more than one window.
    TempDir dir;
    auto path = dir / "long.mp4";
    test::writeTrackFile(path, 65.01);
    auto plain = test::decodeAll(path);
    auto read = readBack(path);
    ASSERT_EQ(read.size(), 3120480u);
    ASSERT_GE(plain.size(), read.size() + 1024);
    // The same samples as a plain decode, without the encoder's priming.
    for (size_t i = 0; i < read.size(); ++i) ASSERT_EQ(read[i], plain[i + 1024]) << i;
}

TEST(TrackFile, RefusesToWriteOverAnExistingFile) {
    TempDir dir;
    auto path = dir / "system.mp4";
    { std::ofstream(path) << "x"; }
    EXPECT_THROW(AssetWriterSink(path, 48000, 48000, 2.0), std::system_error);
}

TEST(TrackFile, KilledWriterLeavesEveryFinishedFragment) {
    TempDir dir;
    auto path = dir / "microphone.mp4";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        {
            auto track = std::make_shared<CaptureTrack>(
                path, std::make_shared<AssetWriterSink>(path, 48000, 48000, 2.0));
            writeTone(*track, 9);
            char one = 1;
            (void)!::write(ready[1], &one, 1);
            for (;;) ::pause();
        }
    }
    ::close(ready[1]);
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Fragments close every two seconds: the four finished ones hold 8 s.
    for (const auto& samples : {test::decodeAll(path), readBack(path)}) {
        double seconds = double(samples.size()) / 48000;
        EXPECT_GT(seconds, 7.9);
        EXPECT_LT(seconds, 8.1);
    }
    auto facts = test::probeStreams(path);
    EXPECT_EQ(facts.codec, "aac");
}

TEST(TrackFile, DroppedTrackKeepsItsFinishedFragments) {
    TempDir dir;
    auto dropped = dir / "microphone.mp4";
    auto cancelled = dir / "system.mp4";
    {
        auto track = fileTrack(dropped);
        writeTone(*track, 5);
        auto other = fileTrack(cancelled);
        writeTone(*other, 5);
        other->cancel();
    }
    // Neither finished nor cancelled: what a killed process would leave.
    ASSERT_TRUE(std::filesystem::exists(dropped));
    double seconds = double(readBack(dropped).size()) / 48000;
    EXPECT_GT(seconds, 3.9);
    EXPECT_FALSE(std::filesystem::exists(cancelled));
}

TEST(TrackFile, WriterFailureKeepsTheAudioAlreadyWritten) {
    TempDir dir;
    SimRuntime rt;
    auto path = dir / "system.mp4";
    auto track = fileTrack(path);
    writeTone(*track, 5);
    // The disk fills up: nothing more fits into the file.
    auto before = std::filesystem::file_size(path);
    ASSERT_GT(before, 0u);
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto savedHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit full = saved;
    full.rlim_cur = rlim_t(before);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    writeTone(*track, 3, 5);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, savedHandler);
    ASSERT_TRUE(track->failure());

    auto outcome = finishOnQueue(rt, track);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->complete);
    track.reset();

    // The fragments finished before the failure are still there to be mixed.
    ASSERT_TRUE(std::filesystem::exists(path));
    double seconds = double(readBack(path).size()) / 48000;
    EXPECT_GT(seconds, 3.9);
}

} // namespace
} // namespace zelto
