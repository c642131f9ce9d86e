/*
 * Drives HandoffTask and the MeetingHandoff functions through the end of a recorded meeting's
 * life: whether its audio is mixed, delivered, put off, retried, expired or removed. The fixture's
 * tests write a manifest into a temporary directory, start a task on a simulated runtime and move
 * its clocks by hand, so waits of minutes or hours take no real time. Outcomes collect in the
 * fixture's reports and are mostly compared as one-line texts, while ended counts the tasks that
 * finished. Many tests inject a mix that throws or returns made-up audio, and the last ones mix
 * real track files. The HandoffFiles tests need no runtime and work on directories and errors
 * alone.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"
#include "capture/handoff_task.h"
#include "capture/meeting_mixer.h"
#include "media_probe.h"
#include "records/manifest_store.h"
#include "runtime/sim_runtime.h"
#include "support/overloaded.h"
#include "support/raw_enum.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using Status = MeetingManifest::Status;
using Audio = MixedMeeting;
using Deferral = MeetingHandoff::Deferral;

// A report in one line: "meeting <id> <status>[ <file> <seconds>]" or
// "deferred <id> <reason>".
std::string describe(const HandoffTask::Outcome& outcome) {
    return std::visit(Overloaded{
                          [](const HandoffTask::Delivered& d) {
                              std::string text = "meeting " + d.meeting.meetingID + " " + rawValue(d.meeting.status);
                              // Audio is optional, so a text that stops after the status also
                              // asserts that none was delivered. std::to_string prints six
                              // decimals (42 gives "42.000000"), which is why expected texts build
                              // their seconds with it too.
                              if (d.audio)
                                  text += " " + d.audio->file.string() + " " + std::to_string(d.audio->durationSeconds);
                              return text;
                          },
                          [](const HandoffTask::Deferred& d) {
                              return "deferred " + d.meetingID + " " + rawValue(d.reason);
                          },
                      },
                      outcome);
}

// Members are initialised in order: root and ledger are built from data, so data must stay
// declared above them. The ledger lives outside root, so deleting a meeting's directory does not
// forget its discard.
struct HandoffTest : ::testing::Test {
    SimRuntime rt;
    test::TempDir data;
    fs::path root = data / "Meetings";
    DiscardLedger ledger{data / "MeetingHelper" / "discarded-meetings"};
    std::vector<HandoffTask::Outcome> reports;
    // Counts whenEnded callbacks across the tasks of a test, so a test that runs three tasks
    // expects 3. A test that loops over cases must reset it itself.
    int ended = 0;

    // The callback holds the fixture's this, so a task must not report after its test is over.
    HandoffTask::Report report() {
        return [this](const HandoffTask::Outcome& o) { reports.push_back(o); };
    }
    std::vector<std::string> described() const {
        std::vector<std::string> texts;
        for (const auto& o : reports) texts.push_back(describe(o));
        return texts;
    }

    // Writes the manifest but no track file: a test that wants a real mix to succeed must add
    // microphone.mp4 itself. The start time is age seconds before the simulated wall clock, so
    // expiry can be tested without advancing it. The returned copy equals what is on disk until
    // the test changes one of them.
    MeetingManifest stored(const std::string& id, Status status, bool withTrack = true, double age = 60) {
        MeetingManifest m(Meeting{id, MeetingApp{"us.zoom.xos", "Zoom"}, rt.now().wall - age, std::nullopt}, {});
        if (withTrack) {
            MeetingManifest::Track t;
            t.file = "microphone.mp4";
            t.sampleRate = 48000;
            t.channels = 1;
            m.tracks.push_back(t);
        }
        m.status = status;
        fs::create_directories(root / id);
        ManifestStore::write(m, root / id);
        return m;
    }
    // Runs the work that is due now and leaves the clocks where they are, so a retry wait is still
    // pending on return. Callers may drop the returned task and still see its retries; they keep
    // it only to cancel. Without a mix argument the task really mixes the track files.
    std::shared_ptr<HandoffTask> run(const MeetingManifest& m, HandoffTask::Mix mix = {}) {
        auto task = std::make_shared<HandoffTask>(
            rt, m, root / m.meetingID, ledger, report(), std::move(mix));
        // Registered before start() so that a task which finishes at once is still counted.
        task->whenEnded([this] { ++ended; });
        task->start();
        rt.runUntilIdle();
        return task;
    }
};

// Three ways to need no mix: the manifest says discarded, the ledger says so, or there are no
// tracks. The first two also delete the directory.
TEST_F(HandoffTest, DiscardedOrTracklessMeetingsAreDeliveredWithoutAMix) {
    int mixes = 0;
    auto mix = [&](const MeetingManifest&, const fs::path&) -> Audio {
        ++mixes;
        return {};
    };
    run(stored("D", Status::discarded), mix);
    // The manifest of L says complete, so the discard is known from the ledger alone, and the
    // ledger has to win.
    ledger.record("L");
    run(stored("L", Status::complete), mix);
    run(stored("E", Status::interrupted, false), mix);
    EXPECT_EQ(mixes, 0);
    EXPECT_FALSE(fs::exists(root / "D"));
    EXPECT_FALSE(fs::exists(root / "L"));
    EXPECT_TRUE(fs::exists(root / "E")); // kept until the parent's done
    EXPECT_EQ(described(), (std::vector<std::string>{"meeting D discarded", "meeting L discarded",
                                                     "meeting E interrupted"}));
    EXPECT_TRUE(std::get<HandoffTask::Delivered>(reports[0]).meeting.events.empty());
    EXPECT_EQ(ended, 3);
}

// Tracks that all wrote nothing (a meeting started while no source was
// there and ended before one came) hold no audio: the meeting goes over with
// its status and no audio at every start, and is never expired for want of
// it. A meeting is unreadable only when audio it holds cannot be read: a
// track with audio in a file that cannot be read, or one whose record never
// said how much it wrote (an interrupted meeting).
TEST_F(HandoffTest, AMeetingWhoseTracksWroteNothingIsDeliveredWithoutAudio) {
    struct Case {
        const char* id;
        Status status;
        // 0 means the system track wrote nothing, a positive value means it holds audio, and
        // nullopt means the record does not say, which must count as possible audio.
        std::optional<double> systemWritten; // the microphone wrote nothing
        double age;
        bool delivered;
    };
    // Old enough to expire if the meeting were judged unreadable, so the "nothing-old" row shows
    // that age does not matter when there is no audio to lose.
    const double old = MeetingHandoff::maxAge + 1;
    const Case cases[] = {
        {"nothing", Status::incomplete, 0.0, 60, true},
        {"nothing-old", Status::incomplete, 0.0, old, true},
        {"nothing-interrupted", Status::interrupted, 0.0, 60, true},
        {"unreadable-audio", Status::incomplete, 5.0, 60, false},
        {"unknown-length", Status::interrupted, std::nullopt, 60, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        reports.clear();
        auto m = stored(c.id, c.status, true, c.age);
        // Dropped time is not audio: 0 seconds written with 20 dropped still counts as an empty
        // track. Both values are set before the copy below, so the system track inherits the 20.
        m.tracks[0].durationSeconds = 0;
        m.tracks[0].droppedSeconds = 20;
        auto system = m.tracks[0];
        system.role = MeetingManifest::TrackRole::system;
        system.file = "system.mp4";
        system.durationSeconds = c.systemWritten;
        m.tracks.push_back(system);
        // stored() wrote the manifest before the second track existed, so it is written again to
        // keep disk and argument the same.
        ManifestStore::write(m, root / c.id);
        // The rows with nothing written get no file at all. The others get one that cannot be
        // parsed, so the real mixer is called and fails.
        if (!c.systemWritten || *c.systemWritten > 0) std::ofstream(root / c.id / "system.mp4") << "not a media file";
        int mixes = 0;
        auto mix = [&](const MeetingManifest& manifest, const fs::path& d) {
            ++mixes;
            return MeetingMixer::mix(manifest, d);
        };
        // Handed over at one start and at the next.
        run(m, mix);
        run(m, mix);
        const std::string delivered = "meeting " + std::string(c.id) + " " + rawValue(c.status);
        const std::string deferred = "deferred " + std::string(c.id) + " unreadable";
        // Reports of both runs add up, hence the same text twice. With "unknown-length" each run
        // calls the mix once and defers as unreadable, giving two reports and two mixes.
        EXPECT_EQ(described(), std::vector<std::string>(2, c.delivered ? delivered : deferred));
        EXPECT_EQ(mixes, c.delivered ? 0 : 2);
        EXPECT_TRUE(fs::exists(root / c.id / "manifest.json")) << "kept until the parent's done";
        EXPECT_FALSE(fs::exists(root / c.id / "meeting.mp4"));
    }
}

TEST_F(HandoffTest, ADiscardDuringTheMixWins) {
    auto m = stored("M", Status::complete);
    run(m, [&](const MeetingManifest&, const fs::path& d) {
        // Recorded after the task has already decided to mix, so the ledger must be consulted
        // again once the mix returns. Without that second look the audio below would be delivered.
        ledger.record("M");
        return Audio{(d / "meeting.mp4").string(), 12};
    });
    EXPECT_EQ(described(), (std::vector<std::string>{"meeting M discarded"}));
    EXPECT_FALSE(fs::exists(root / "M"));

    // Discarded, then a crash: a new hand-off over the same root never delivers it.
    reports.clear();
    // Creates the directory and a complete manifest anew while the ledger still lists M, which is
    // the state a crash before the deletion would leave.
    auto again = stored("M", Status::complete);
    run(again, [](const MeetingManifest&, const fs::path& d) { return Audio{(d / "meeting.mp4").string(), 12}; });
    EXPECT_EQ(described(), (std::vector<std::string>{"meeting M discarded"}));
}

TEST_F(HandoffTest, FullDiskIsDeferredOnceAndRetriedAfterSixtyAndThreeHundredSeconds) {
    auto m = stored("M", Status::complete);
    std::vector<double> attempts;
    // Retry times are measured on the boot clock, which also runs during sleep.
    const double start = rt.now().boot;
    run(m, [&](const MeetingManifest&, const fs::path& d) -> Audio {
        attempts.push_back(rt.now().boot - start);
        // The attempt is counted before the check, so the first and second throw and the third
        // succeeds.
        if (attempts.size() < 3) throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write");
        return Audio{(d / "meeting.mp4").string(), 42};
    });
    EXPECT_EQ(described(), (std::vector<std::string>{"deferred M no_space"}));
    // Stops one second short of the wait, then steps onto it, to pin the exact moment. The waits
    // run one after the other: 60, then 300 more, which puts the attempts at 0, 60 and 360.
    rt.advance(59);
    EXPECT_EQ(attempts.size(), 1u);
    rt.advance(1);
    EXPECT_EQ(attempts.size(), 2u);
    rt.advance(299);
    EXPECT_EQ(attempts.size(), 2u);
    rt.advance(1);
    ASSERT_EQ(attempts, (std::vector<double>{0, 60, 360}));
    // No second deferral.
    EXPECT_EQ(described(), (std::vector<std::string>{"deferred M no_space", "meeting M complete " +
                                                         (root / "M" / "meeting.mp4").string() + " " +
                                                         std::to_string(42.0)}));
    EXPECT_EQ(ended, 1);
}

TEST_F(HandoffTest, TimeAsleepCountsTowardsTheRetryWait) {
    auto m = stored("M", Status::complete);
    int attempts = 0;
    run(m, [&](const MeetingManifest&, const fs::path&) -> Audio {
        ++attempts;
        throw std::runtime_error("broken");
    });
    EXPECT_EQ(described(), (std::vector<std::string>{"deferred M failed"}));
    rt.sleepFor(3600); // the host clock stands still, the boot clock runs on
    // The wait is slept in slices, and the boot clock is looked at again after each. One slice
    // after waking, the 3600 seconds asleep have long covered the first wait of 60. The next wait
    // starts from this attempt, so exactly one retry is expected.
    rt.advance(HandoffTask::waitSlice);
    EXPECT_EQ(attempts, 2);
}

TEST_F(HandoffTest, CancellingDuringAWaitEndsWithoutAnotherEvent) {
    auto m = stored("M", Status::complete);
    int attempts = 0;
    auto task = run(m, [&](const MeetingManifest&, const fs::path&) -> Audio {
        ++attempts;
        throw std::system_error(std::make_error_code(std::errc::no_space_on_device));
    });
    // Halfway through the first wait of 60 seconds. After the cancel no time passes before ended
    // is checked, so the task must end at once and not when the wait runs out.
    rt.advance(30);
    task->cancel();
    rt.runUntilIdle();
    EXPECT_EQ(ended, 1);
    rt.advance(3000);
    EXPECT_EQ(attempts, 1);
    // The one report is the deferral from the first attempt; the cancel itself reports nothing.
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(HandoffTest, GivesUpAfterThreeRetriesAndNeverRetriesUnreadable) {
    int attempts = 0;
    run(stored("M", Status::complete), [&](const MeetingManifest&, const fs::path&) -> Audio {
        ++attempts;
        throw std::runtime_error("broken");
    });
    // The first attempt plus retries after 60, 300 and 1800 seconds makes four, the last at 2160.
    // The further 10000 seconds would expose a fifth.
    rt.advance(60 + 300 + 1800 + 10000);
    EXPECT_EQ(attempts, 4);
    attempts = 0;
    run(stored("U", Status::complete), [&](const MeetingManifest&, const fs::path&) -> Audio {
        ++attempts;
        // MixError is what sets unreadable audio apart from a passing failure such as the
        // runtime_error above: it is reported as unreadable and gets no retry.
        throw MeetingMixer::MixError();
    });
    rt.advance(10000);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(describe(reports.back()), "deferred U unreadable");
    EXPECT_TRUE(fs::exists(root / "U"));
    EXPECT_EQ(ended, 2);
}

TEST_F(HandoffTest, UnreadableMeetingsExpireOnlyWhenStrictlyOlderThanSevenDays) {
    const double old = MeetingHandoff::maxAge + 1;
    struct Case {
        const char* id;
        double age;
        const char* extra; // another file in the directory
        bool expired;
        // When set, both the directory and its manifest carry this name while the task is given
        // the case's id. The mismatch must keep the directory, since it belongs to a different
        // meeting.
        const char* storedID = nullptr; // the manifest on disk names this meeting instead
        bool realAudio = false;         // `extra` holds audio
    };
    // Each row but the first is older than the limit, so what else is in the directory decides. A
    // partial mix or another readable audio file keeps it; a text file does not. "exactly" works
    // because the clock stands still between stored() and the check, leaving the age equal to
    // maxAge.
    std::vector<Case> cases = {
        {"exactly", MeetingHandoff::maxAge, nullptr, false},
        {"older", old, nullptr, true},
        {"partial", old, "meeting.partial.mp4", false},
        {"notes beside it", old, "notes.txt", true},
        {"audio beside it", old, "system.mp4", false, nullptr, true},
        {"stored manifest of another meeting", old, nullptr, false, "Other"},
    };
    for (const auto& c : cases) {
        reports.clear();
        auto m = stored(c.storedID ? c.storedID : c.id, Status::complete, true, c.age);
        const fs::path directory = root / (c.storedID ? c.storedID : c.id);
        { std::ofstream(directory / "microphone.mp4") << "not a media file"; }
        if (c.extra && c.realAudio) test::writeTrackFile(directory / c.extra, 1);
        else if (c.extra) std::ofstream(directory / c.extra) << "x";
        // Changes the manifest in memory only, and matters just for the row with a storedID.
        m.meetingID = c.id;
        auto task = std::make_shared<HandoffTask>(rt, m, directory, ledger, report());
        task->start();
        rt.runUntilIdle();
        std::string reason = c.expired ? "expired" : "unreadable";
        EXPECT_EQ(described(), (std::vector<std::string>{"deferred " + std::string(c.id) + " " + reason}));
        EXPECT_EQ(fs::exists(directory), !c.expired) << c.id;
        // Expiry renames the directory to this name before deleting it, so both names must be gone
        // afterwards.
        EXPECT_FALSE(fs::exists(root / (".expired-" + directory.filename().string()))) << c.id;
    }
}

TEST_F(HandoffTest, CancellingDuringAFailingMixEndsWithoutARetry) {
    auto m = stored("M", Status::complete);
    int attempts = 0;
    // Declared ahead of its assignment because the mix captures it by reference and cancels the
    // very task that is running it.
    std::shared_ptr<HandoffTask> task;
    task = std::make_shared<HandoffTask>(
        rt, m, root / "M", ledger, report(), [&](const MeetingManifest&, const fs::path&) -> Audio {
            ++attempts;
            task->cancel();
            throw std::runtime_error("broken");
        });
    task->whenEnded([this] { ++ended; });
    task->start();
    rt.runUntilIdle();
    EXPECT_EQ(ended, 1);
    rt.advance(3000);
    EXPECT_EQ(attempts, 1);
    // Leaves open whether the failed mix is still reported; the next test settles that for a full
    // disk.
    EXPECT_LE(reports.size(), 1u);
    task.reset();
}

// A cancel while a mix runs (its meeting reported again, or a shutdown) lets
// the mix finish and report, and ends the task only then: a successor waits
// for that end, so two hand-offs never write one meeting at once. Nothing is
// tried again after it, even when the mix failed.
TEST_F(HandoffTest, CancellingDuringAMixEndsTheTaskOnlyOnceTheMixHasReported) {
    struct Case {
        const char* id;
        int failures;        // attempts that fail before the one the cancel comes in
        bool cancelledFails; // that one fails too
        bool delivered;
    };
    const Case cases[] = {
        {"first", 0, false, true},
        {"first-failing", 0, true, false},
        {"retry", 1, false, true},
        {"retry-failing", 1, true, false},
    };
    const auto noSpace = std::system_error(std::make_error_code(std::errc::no_space_on_device), "write");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        reports.clear();
        ended = 0;
        // Starts at -1 so that a mix which never reaches the cancel fails the check for 0 instead
        // of passing unnoticed.
        int attempts = 0, endedDuringTheMix = -1;
        std::shared_ptr<HandoffTask> task;
        task = std::make_shared<HandoffTask>(
            rt, stored(c.id, Status::complete), root / c.id, ledger, report(),
            [&](const MeetingManifest&, const fs::path& d) -> Audio {
                if (++attempts <= c.failures) throw noSpace;
                // Comes from inside the running mix. The task must still count as unfinished after
                // the queues have run, which endedDuringTheMix records.
                task->cancel();
                // The pool's other threads and the main queue run on meanwhile.
                rt.runUntilIdle();
                endedDuringTheMix = ended;
                if (c.cancelledFails) throw noSpace;
                return Audio{(d / "meeting.mp4").string(), 7};
            });
        task->whenEnded([this] { ++ended; });
        task->start();
        rt.runUntilIdle();
        // Lets the retry rows reach their second attempt, where the cancel happens. In the other
        // rows the task has already ended and nothing more runs.
        rt.advance(MeetingHandoff::retryDelays[0]);
        EXPECT_EQ(endedDuringTheMix, 0);
        EXPECT_EQ(ended, 1);
        rt.advance(3000);
        EXPECT_EQ(attempts, c.failures + 1);
        std::vector<std::string> expected;
        // One deferral at most, however many attempts fail: "retry-failing" fails at 0 and again
        // after the first delay, yet expects a single line. "retry" expects the deferral and then
        // the delivery.
        if (c.failures > 0 || c.cancelledFails) expected.push_back("deferred " + std::string(c.id) + " no_space");
        if (c.delivered)
            expected.push_back("meeting " + std::string(c.id) + " complete " + (root / c.id / "meeting.mp4").string() +
                               " " + std::to_string(7.0));
        EXPECT_EQ(described(), expected);
    }
}

TEST(HandoffFiles, ExpireReportsAFailedRenameAndLeavesTheDirectory) {
    test::TempDir data;
    EXPECT_FALSE(MeetingHandoff::expire(data / "missing"));
    // ".expired-" and this name are longer than a file name may be.
    const fs::path longName = data / std::string(250, 'm');
    fs::create_directories(longName);
    // The prefix has 9 characters, so the target name would have 259, over the usual limit of 255,
    // while the 250 of the directory itself still fit. The rename fails, and nothing may be
    // deleted then.
    EXPECT_FALSE(MeetingHandoff::expire(longName));
    EXPECT_TRUE(fs::exists(longName));
    fs::create_directories(data / "M");
    EXPECT_TRUE(MeetingHandoff::expire(data / "M"));
    EXPECT_FALSE(fs::exists(data / "M"));
    EXPECT_FALSE(fs::exists(data / ".expired-M"));
}

TEST(HandoffFiles, UnconfirmedListsFinishedMeetingsInNameOrder) {
    test::TempDir data;
    auto root = data / "Meetings";
    // Directory and id are passed separately so that a manifest can name a meeting other than its
    // directory, as W does.
    auto write = [&](const std::string& dir, const std::string& id, Status status) {
        MeetingManifest m(Meeting{id, std::nullopt, 1741078800, std::nullopt}, {});
        m.status = status;
        fs::create_directories(root / dir);
        ManifestStore::write(m, root / dir);
    };
    // Written out of order, so that the sorted result is not just the order of creation. X is
    // still capturing and Y is discarded, so neither is listed.
    write("C", "C", Status::complete);
    write("A", "A", Status::interrupted);
    write("B", "B", Status::incomplete);
    write("X", "X", Status::capturing);
    write("Y", "Y", Status::discarded);
    write("Z", "Z", Status::complete);
    write("W", "A", Status::complete); // names another meeting
    fs::create_directories(root / ".expired-Q");
    fs::create_directory_symlink(root / "C", root / "D");
    // A link to a meeting of that name outside the root.
    fs::create_directories(data / "Elsewhere");
    {
        // This manifest names E, matching the link, so being a link is the sole reason to leave it
        // out. D differs from its manifest's id as well.
        MeetingManifest e(Meeting{"E", std::nullopt, 1741078800, std::nullopt}, {});
        e.status = Status::complete;
        fs::create_directories(data / "Elsewhere" / "E");
        ManifestStore::write(e, data / "Elsewhere" / "E");
    }
    fs::create_directory_symlink(data / "Elsewhere" / "E", root / "E");
    // Z is finished too, but its id is in the set passed here, and ids in that set are left out.
    auto found = MeetingHandoff::unconfirmed(root, {"Z"});
    std::vector<std::string> ids;
    for (auto& [m, dir] : found) {
        EXPECT_EQ(dir, root / m.meetingID);
        ids.push_back(m.meetingID);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "C"}));
    // Listing also clears away what an interrupted expiry left behind.
    EXPECT_FALSE(fs::exists(root / ".expired-Q"));
    EXPECT_TRUE(MeetingHandoff::unconfirmed(data / "missing", {}).empty());
}

TEST(HandoffFiles, RemoveRefusesAnythingButAMeetingDirectory) {
    test::TempDir data;
    fs::create_directories(data / "Meetings" / "M");
    fs::create_directories(data / "Other");
    // Joined to the root, "" and "." would mean the root itself, ".." its parent and "../Other" a
    // sibling that exists, so a plain recursive delete would destroy more than one meeting.
    for (const char* id : {"", ".", "..", "../Other", "a/b"})
        EXPECT_FALSE(MeetingHandoff::remove(id, data / "Meetings")) << id;
    EXPECT_FALSE(MeetingHandoff::remove("missing", data / "Meetings"));
    EXPECT_TRUE(fs::exists(data / "Other"));
    EXPECT_TRUE(MeetingHandoff::remove("M", data / "Meetings"));
    EXPECT_FALSE(fs::exists(data / "Meetings" / "M"));
}

TEST(HandoffFiles, OutOfSpaceIsFoundInNestedErrors) {
    auto full = std::system_error(std::make_error_code(std::errc::no_space_on_device));
    EXPECT_TRUE(MeetingHandoff::isOutOfSpace(full));
    EXPECT_FALSE(MeetingHandoff::isOutOfSpace(std::system_error(std::make_error_code(std::errc::io_error))));
    try {
        try {
            throw full;
        } catch (...) {
            // Wraps the full-disk error inside an unrelated one, so the check has to walk down the
            // nested exceptions.
            std::throw_with_nested(std::runtime_error("mix failed"));
        }
    } catch (const std::exception& outer) {
        // outer must be caught by reference: a copy as std::exception would lose the nested error.
        EXPECT_TRUE(MeetingHandoff::isOutOfSpace(outer));
    }
}

TEST_F(HandoffTest, ARealMixIsDeliveredWithTheAbsolutePathOfItsFile) {
    auto m = stored("M", Status::complete);
    test::writeTrackFile(root / "M" / "microphone.mp4", 2);
    run(m);
    ASSERT_EQ(reports.size(), 1u);
    auto* delivered = std::get_if<HandoffTask::Delivered>(&reports[0]);
    ASSERT_TRUE(delivered);
    ASSERT_TRUE(delivered->audio);
    EXPECT_EQ(delivered->audio->file, fs::absolute(root / "M" / "meeting.mp4"));
    // The length is compared with a tolerance because it comes from an encoded file and need not
    // be exactly 2.
    EXPECT_NEAR(delivered->audio->durationSeconds, 2.0, 0.01);
    ASSERT_TRUE(delivered->meeting.app);
    EXPECT_EQ(delivered->meeting.app->name, "Zoom");
}

// A meeting whose only audio is its mix, one that no record vouches for (a
// peer's, whose track files are gone), is delivered with it.
TEST_F(HandoffTest, AMeetingWhoseOnlyAudioIsAMixOfAPeersIsDeliveredWithIt) {
    auto m = stored("M", Status::complete);
    test::writeTrackFile(root / "M" / "microphone.mp4", 2);
    MeetingMixer::mix(m, root / "M");
    // mix() takes the manifest without changing it, so m has no record of the mix. Writing it back
    // replaces whatever the mixer stored on disk.
    ManifestStore::write(m, root / "M"); // as a peer leaves it
    // With the track gone there is nothing left to mix from, so the existing meeting.mp4 has to be
    // delivered as it is.
    fs::remove(root / "M" / "microphone.mp4");
    run(m);
    EXPECT_EQ(described(), std::vector<std::string>{"meeting M complete " + fs::absolute(root / "M" / "meeting.mp4").string() +
                                                    " " + std::to_string(2.0)});
    EXPECT_TRUE(fs::exists(root / "M" / "meeting.mp4"));
}

// A meeting an older helper mixed has no record of its mix: it is mixed
// again and delivered, and from then on its mix is known.
TEST_F(HandoffTest, AMeetingMixedByAnOlderHelperIsMixedAgainAndDelivered) {
    auto m = stored("M", Status::complete);
    test::writeTrackFile(root / "M" / "microphone.mp4", 2);
    MeetingMixer::mix(m, root / "M");
    ManifestStore::write(m, root / "M"); // as an older helper left it
    // Unlike in the test above, microphone.mp4 is still there, so mixing again is possible.
    run(m);
    ASSERT_EQ(reports.size(), 1u);
    auto* delivered = std::get_if<HandoffTask::Delivered>(&reports[0]);
    ASSERT_TRUE(delivered && delivered->audio);
    EXPECT_NEAR(delivered->audio->durationSeconds, 2.0, 0.01);
    EXPECT_EQ(delivered->meeting.status, Status::complete);
    // Read back from disk, because m was passed in before the new mix. The record lists the track
    // files that went into it.
    auto record = ManifestStore::read(root / "M");
    ASSERT_TRUE(record.mix);
    EXPECT_EQ(record.mix->tracks, std::vector<std::string>{"microphone.mp4"});
}

} // namespace
} // namespace zelto
