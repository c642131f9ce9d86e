// Whole meetings through the built executable on virtual time: the parent's
// commands on stdin, the person and the computer through the control socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "meeting_run.h"
#include "support/files.h"

namespace zelto::testing {
namespace {

TEST_F(MeetingBlackBox, ACallIsCountedDownRecordedStreamedAndHandedOverOnce) {
    HelperRun run(data);
    run.enableMeetings(true);
    run.control(kCall);
    run.advance(4.9);
    EXPECT_TRUE(ofType(run.events(), "status").empty()) << "still counting down";
    run.advance(0.2);
    auto status = ofType(run.events(), "status");
    ASSERT_EQ(status.size(), 1u);
    const std::string id = status[0]["active"]["meetingId"];
    EXPECT_EQ(status[0]["active"]["appName"], "Zoom");

    run.advance(20);
    auto pcm = ofType(run.events(), "pcm");
    ASSERT_FALSE(pcm.empty());
    std::set<std::string> sources;
    for (auto& frame : pcm) {
        EXPECT_EQ(frame["meetingId"], id);
        EXPECT_EQ(frame["data"].get<std::string>().size(), 4268u) << "3200 bytes in base64";
        sources.insert(frame["source"]);
    }
    EXPECT_EQ(sources, (std::set<std::string>{"mic", "system"}));

    run.control(R"({"op":"set","processes":[]})");
    run.advance(4.9);
    EXPECT_TRUE(ofType(run.events(), "status").empty()) << "within the grace";
    run.advance(0.2);
    status = ofType(run.events(), "status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_TRUE(status[0]["active"].is_null());
    auto meetings = ofType(run.until("meeting", 60), "meeting");
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0]["meetingId"], id);
    EXPECT_EQ(meetings[0]["status"], "complete");
    ASSERT_TRUE(meetings[0]["audio"].is_object());
    EXPECT_TRUE(fs::exists(meetings[0]["audio"]["file"].get<std::string>()));
    EXPECT_NEAR(meetings[0]["audio"]["durationSeconds"].get<double>(), 25, 3);
    auto manifest = parseJson(*readFile(data / "Meetings" / id / "manifest.json"));
    EXPECT_EQ((*manifest)["tracks"].size(), 2u);

    run.advance(30);
    EXPECT_TRUE(ofType(run.events(), "meeting").empty()) << "exactly one meeting event";
    run.send({{"type", "done"}, {"meetingId", id}});
    run.events();
    EXPECT_FALSE(fs::exists(data / "Meetings" / id)) << "confirmed: the capture let it go";
    run.send({{"type", "shutdown"}});
    EXPECT_EQ(run.h.wait(), 0);
}

TEST_F(MeetingBlackBox, CommandsInTheWrongStateChangeNothing) {
    HelperRun run(data);
    run.enableMeetings(false);
    for (const char* line : {R"({"type":"endMeeting"})", R"({"type":"endMeeting","meetingId":"X"})",
                             R"({"type":"pause"})", R"({"type":"resume"})",
                             R"({"type":"done","meetingId":"X"})"})
        run.h.sendLine(line);
    EXPECT_TRUE(run.events().empty());
    // A manual meeting, paused twice, then ended by id.
    run.send({{"type", "startManually"}});
    auto status = ofType(run.events(), "status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["active"]["appName"], "Meeting") << "named from the word table";
    const std::string id = status[0]["active"]["meetingId"];
    run.send({{"type", "pause"}});
    run.send({{"type", "pause"}});
    status = ofType(run.events(), "status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["active"]["paused"], true);
    run.send({{"type", "done"}, {"meetingId", id}}); // still recording: nothing
    run.send({{"type", "resume"}});
    run.advance(70);
    run.send({{"type", "endMeeting"}, {"meetingId", id}});
    auto events = run.until("meeting", 60);
    EXPECT_EQ(ofType(events, "status").size(), 2u); // resumed, then none
    EXPECT_EQ(ofType(events, "meeting").size(), 1u);
    EXPECT_TRUE(fs::exists(data / "Meetings" / id));
    run.send({{"type", "shutdown"}});
    EXPECT_EQ(run.h.wait(), 0);
}

// The parent going away mid-meeting ends the meeting the orderly way, which
// takes time: the clock must still answer once standard input has ended.
TEST_F(MeetingBlackBox, EndOfInputMidMeetingStillLetsTheClockRun) {
    HelperRun run(data);
    run.enableMeetings(false);
    run.send({{"type", "startManually"}});
    ASSERT_EQ(ofType(run.events(), "status").size(), 1u);
    run.advance(10);
    run.h.closeStdin();
    EXPECT_EQ(run.untilExit(), 0);
}

// Meetings on, and one started by hand: its id ("" when none started).
std::string startByHand(HelperRun& run) {
    run.enableMeetings(false);
    run.send({{"type", "startManually"}});
    auto status = ofType(run.events(), "status");
    EXPECT_EQ(status.size(), 1u);
    return status.size() == 1 ? status[0]["active"]["meetingId"].get<std::string>() : "";
}

// What a second helper on a data folder in use writes before it exits: the
// error event, nothing else; its standard error says the same.
void expectRefused(HelperProcess& second, const fs::path& data) {
    std::vector<Json> lines;
    while (auto line = second.readLine(30)) lines.push_back(*parseJson(*line));
    ASSERT_EQ(lines.size(), 1u) << dumpJson(lines);
    EXPECT_EQ(lines[0]["type"], "error");
    const std::string message = lines[0]["message"];
    EXPECT_EQ(message, "another helper is running on the data folder " + data.string());
    EXPECT_EQ(second.wait(), 3);
    EXPECT_NE(second.stderrText().find("zelto-helper: " + message + "\n"), std::string::npos) << second.stderrText();
}

// What stands at the lock path before the first helper starts.
struct LockPathCase {
    const char* name;
    void (*make)(const fs::path& lockFile, const fs::path& elsewhere);
};

class HeldDataFolder : public MeetingBlackBox, public ::testing::WithParamInterface<LockPathCase> {};

// A second helper on a data folder in use says so and leaves every meeting
// to the first: the one being recorded is neither interrupted nor handed
// over, whatever stands at the lock path.
TEST_P(HeldDataFolder, ASecondHelperSaysSoAndTouchesNoMeeting) {
    fs::create_directories(data / "MeetingHelper");
    GetParam().make(data / "MeetingHelper" / "helper.lock", folder / "elsewhere");
    HelperRun first(data);
    const std::string id = startByHand(first);
    ASSERT_FALSE(id.empty());
    first.advance(20);
    const fs::path manifest = data / "Meetings" / id / "manifest.json";
    {
        HelperProcess second({.env = {{"ZELTO_MEETING_DATA", data.string()}},
                              .scenario = kScenario,
                              .captureStderr = true});
        expectRefused(second, data);
    }
    EXPECT_EQ((*parseJson(*readFile(manifest)))["status"], "capturing");

    first.advance(10);
    first.send({{"type", "endMeeting"}});
    auto meetings = ofType(first.until("meeting", 60), "meeting");
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0]["status"], "complete");
    EXPECT_NEAR(meetings[0]["audio"]["durationSeconds"].get<double>(), 30, 3);
    EXPECT_EQ(first.shutdown(), 0);

    // Free again once the first has gone.
    HelperRun next(data);
    EXPECT_TRUE(ofType(next.early, "error").empty());
    EXPECT_EQ(next.shutdown(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    MeetingBlackBox, HeldDataFolder,
    ::testing::Values(LockPathCase{"nothing", [](const fs::path&, const fs::path&) {}},
                      LockPathCase{"link", [](const fs::path& f, const fs::path& e) { fs::create_symlink(e, f); }},
                      LockPathCase{"folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The lock path deleted or replaced while a helper records: a helper started
// then still finds the folder in use and leaves the meeting to the first.
// The cases run side by side, so that their second helpers wait together.
TEST_F(MeetingBlackBox, ALockPathDeletedOrReplacedMidMeetingStillKeepsOneWriter) {
    const LockPathCase cases[] = {
        {"deleted", [](const fs::path& f, const fs::path&) { fs::remove(f); }},
        {"link",
         [](const fs::path& f, const fs::path& e) {
             fs::remove(f);
             fs::create_symlink(e, f);
         }},
        {"FIFO",
         [](const fs::path& f, const fs::path&) {
             fs::remove(f);
             ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
         }},
    };
    struct Pair {
        fs::path data;
        std::unique_ptr<HelperRun> first;
        std::string id;
        std::unique_ptr<HelperProcess> second;
    };
    std::vector<Pair> pairs;
    for (auto& c : cases) {
        Pair& p = pairs.emplace_back();
        p.data = folder / c.name;
        p.first = std::make_unique<HelperRun>(p.data);
        p.id = startByHand(*p.first);
        ASSERT_FALSE(p.id.empty()) << c.name;
        p.first->advance(5);
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        auto& p = pairs[i];
        cases[i].make(p.data / "MeetingHelper" / "helper.lock", folder / "elsewhere");
        p.second = std::make_unique<HelperProcess>(HelperProcess::Options{
            .env = {{"ZELTO_MEETING_DATA", p.data.string()}}, .scenario = kScenario, .captureStderr = true});
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto& p = pairs[i];
        expectRefused(*p.second, p.data);
        EXPECT_EQ((*parseJson(*readFile(p.data / "Meetings" / p.id / "manifest.json")))["status"], "capturing");
        p.first->advance(5);
        p.first->send({{"type", "endMeeting"}});
        // The question a short meeting opens holds it back that long.
        p.first->advance(15);
    }
    // Each one's clock moves in turn until all have handed their meeting over.
    std::vector<std::vector<Json>> meetings(pairs.size());
    for (double t = 0; t < 60; t += 0.5) {
        bool all = true;
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (!meetings[i].empty()) continue;
            all = false;
            pairs[i].first->advance(0.5);
            meetings[i] = ofType(pairs[i].first->events(), "meeting");
        }
        if (all) break;
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(meetings[i].size(), 1u);
        EXPECT_EQ(meetings[i][0]["meetingId"], pairs[i].id);
        EXPECT_EQ(meetings[i][0]["status"], "complete");
        EXPECT_NEAR(meetings[i][0]["audio"]["durationSeconds"].get<double>(), 10, 3);
        EXPECT_EQ(pairs[i].first->shutdown(), 0);
    }
}

// Behind the folder's lock: two helpers whose data folders share one meetings
// folder (a link) each leave alone the meeting the other is recording. It is
// neither recovered, handed over nor deleted by the other, and the one
// recording it hands it over whole.
TEST_F(MeetingBlackBox, AMeetingBeingRecordedIsLeftToItsCaptureByAnyOtherHelper) {
    HelperRun first(data);
    const std::string id = startByHand(first);
    ASSERT_FALSE(id.empty());
    first.advance(5);

    const fs::path other = folder / "other";
    fs::create_directories(other);
    fs::create_directory_symlink(data / "Meetings", other / "Meetings");
    {
        HelperRun second(other);
        auto events = second.early;
        auto later = second.until("meeting", 5);
        events.insert(events.end(), later.begin(), later.end());
        for (auto& e : events) EXPECT_NE(e.value("meetingId", ""), id) << dumpJson(e);
        second.send({{"type", "done"}, {"meetingId", id}});
        second.events();
        EXPECT_EQ((*parseJson(*readFile(data / "Meetings" / id / "manifest.json")))["status"], "capturing");
        EXPECT_EQ(second.shutdown(), 0);
    }

    first.advance(5);
    first.send({{"type", "endMeeting"}});
    first.advance(15); // the question a short meeting opens
    auto meetings = ofType(first.until("meeting", 60), "meeting");
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0]["meetingId"], id);
    EXPECT_EQ(meetings[0]["status"], "complete");
    EXPECT_NEAR(meetings[0]["audio"]["durationSeconds"].get<double>(), 10, 3);
    EXPECT_EQ(first.shutdown(), 0);
}

// A parent that starts a new helper as soon as it told the old one to shut
// down: the old one holds the folder until it has exited, and the new one
// waits for it instead of giving up.
TEST_F(MeetingBlackBox, AHelperStartedWhileTheLastOneShutsDownWaitsForTheFolder) {
    HelperRun first(data);
    HelperProcess second({.env = {{"ZELTO_MEETING_DATA", data.string()}},
                          .scenario = kScenario,
                          .captureStderr = true});
    const std::string waiting = "zelto-helper: waiting for the data folder " + data.string() +
                                ": another helper is running on it\n";
    // Only once the new one has found the folder held.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (second.stderrText().find(waiting) == std::string::npos && second.wait(0.05) == -1 &&
           std::chrono::steady_clock::now() < deadline) {}
    ASSERT_NE(second.stderrText().find(waiting), std::string::npos) << second.stderrText();
    EXPECT_EQ(first.shutdown(), 0);
    auto early = second.untilReady(30);
    EXPECT_TRUE(ofType(early, "error").empty()) << dumpJson(early);
    second.sendLine(R"({"type":"shutdown"})");
    EXPECT_EQ(second.wait(), 0);
}

// A data folder no lock can be made in: the helper still answers (dictation
// and the ring do not need the folder) and says that meetings are off; no
// meeting starts, by hand or from a call.
TEST_F(MeetingBlackBox, AFolderThatCannotBeLockedTurnsMeetingsOff) {
    writeFileAtomically(folder / "file", "");
    const fs::path unusable = folder / "file" / "data";
    HelperRun run(unusable, {}, true);
    auto errors = ofType(run.early, "error");
    ASSERT_EQ(errors.size(), 1u) << dumpJson(run.early);
    EXPECT_EQ(errors[0]["message"],
              "meetings are off: the data folder " + unusable.string() + " cannot be locked (Not a directory)");
    EXPECT_NE(run.h.stderrText().find(errors[0]["message"].get<std::string>()), std::string::npos);
    EXPECT_EQ(run.h.stderrText().find("waiting"), std::string::npos) << "nothing to wait for";
    run.enableMeetings(false);
    run.send({{"type", "startManually"}});
    run.control(kCall);
    run.advance(10);
    run.send({{"type", "startHeld"}, {"bundleId", "us.zoom.xos"}});
    run.advance(10);
    auto events = run.events();
    EXPECT_TRUE(ofType(events, "status").empty()) << dumpJson(events);
    EXPECT_EQ(run.kinds(), std::vector<std::string>{}) << "no prompt, no pill";
    EXPECT_EQ(run.shutdown(), 0);
}

// How to run a helper with the data folder read-only: in a mount namespace
// of its own, where the folder is a read-only view of itself. Nothing when
// this machine allows no such namespace.
std::optional<std::vector<std::string>> readOnlyLauncher(const fs::path& data) {
    const std::vector<std::string> tail = {"--propagation", "private", "sh", "-c",
                                           "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"", data.string()};
    for (const char* flags : {"-m", "-rm"}) {
        std::vector<std::string> launcher = {"unshare", flags};
        launcher.insert(launcher.end(), tail.begin(), tail.end());
        std::string probe;
        for (auto& word : launcher) probe += "'" + word + "' ";
        probe += "sh -c '! touch \"$0\"/probe' '" + data.string() + "' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return launcher;
    }
    return std::nullopt;
}

// A read-only data folder still has one helper at a time: the first hands
// over the meeting an earlier run left unconfirmed, the second touches none,
// and neither does one that sees the same folder writable. The first records
// no new meeting there, and says so.
TEST_F(MeetingBlackBox, AReadOnlyFolderStillHasOneHelperAtATime) {
    std::string id;
    {
        HelperRun earlier(data);
        id = startByHand(earlier);
        ASSERT_FALSE(id.empty());
        earlier.advance(10);
        earlier.send({{"type", "endMeeting"}});
        ASSERT_EQ(ofType(earlier.until("meeting", 60), "meeting").size(), 1u);
        EXPECT_EQ(earlier.shutdown(), 0);
    }
    auto launcher = readOnlyLauncher(data);
    if (!launcher) GTEST_SKIP() << "no mount namespace here to make the folder read-only";
    HelperRun first(data, {}, false, *launcher);
    auto handedOver = [&](const std::vector<Json>& events) {
        size_t n = 0;
        for (auto& e : events)
            n += (e.value("type", "") == "meeting" || e.value("type", "") == "meetingDeferred") &&
                 e.value("meetingId", "") == id;
        return n;
    };
    EXPECT_EQ(handedOver(first.until("meeting", 30)), 1u) << "the first hands it over";
    {
        // The lock file too, where earlier helpers look for it.
        const int file = ::open((data / "MeetingHelper" / "helper.lock").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        EXPECT_NE(::flock(file, LOCK_EX | LOCK_NB), 0);
        ::close(file);
    }
    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        HelperProcess second({.launcher = readOnly ? *launcher : std::vector<std::string>{},
                              .env = {{"ZELTO_MEETING_DATA", data.string()}},
                              .scenario = kScenario,
                              .captureStderr = true});
        expectRefused(second, data);
    }
    // No meeting can be recorded there: one started ends at once, and the
    // parent hears why.
    first.enableMeetings(false);
    first.send({{"type", "startManually"}});
    auto events = first.events();
    EXPECT_EQ(ofType(events, "status").size(), 2u) << dumpJson(events);
    auto errors = ofType(events, "error");
    ASSERT_EQ(errors.size(), 1u) << dumpJson(events);
    EXPECT_EQ(errors[0]["message"],
              "the meeting could not be recorded: the data folder " + data.string() + " is read-only");
    EXPECT_EQ(first.shutdown(), 0);
}

// Killed at a moment of a meeting, then started again on the same data.
struct KillCase {
    const char* name;
    double recorded;    // seconds of call before the kill (0: during the countdown)
    bool hangUp;        // the call ended and the grace runs
    const char* status; // what the next start delivers; nothing for ""
};

// One test per moment of the kill: each runs several helpers and mixes, so
// each gets the whole per-test time on a busy machine.
class KilledHelper : public MeetingBlackBox, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledHelper, LosesNothingButTheOpenFragment) {
    const KillCase& c = GetParam();
    {
        fs::remove_all(data);
        {
            HelperRun run(data);
            run.enableMeetings(false);
            run.control(kCall);
            run.advance(c.recorded > 0 ? 5 + c.recorded : 2);
            if (c.hangUp) {
                run.control(R"({"op":"set","processes":[]})");
                run.advance(2);
            }
            run.events();
            run.h.signal(SIGKILL);
            run.h.wait();
        }
        for (int start = 0; start < 2; ++start) {
            HelperRun again(data);
            auto meetings = ofType(again.until("meeting", *c.status ? 60 : 5), "meeting");
            EXPECT_TRUE(ofType(again.early, "meeting").empty()) << "only after ready";
            if (!*c.status) {
                EXPECT_TRUE(meetings.empty());
                break;
            }
            ASSERT_EQ(meetings.size(), 1u) << "again at every start until done";
            EXPECT_EQ(meetings[0]["status"], c.status);
            ASSERT_TRUE(meetings[0]["audio"].is_object());
            // Two-second fragments: at most the open one is lost.
            EXPECT_GE(meetings[0]["audio"]["durationSeconds"].get<double>(), c.recorded - 2.5);
            if (start == 1) {
                again.send({{"type", "done"}, {"meetingId", meetings[0]["meetingId"]}});
                again.events();
                EXPECT_FALSE(fs::exists(data / "Meetings" / meetings[0]["meetingId"].get<std::string>()));
            }
        }
        HelperRun last(data);
        EXPECT_TRUE(ofType(last.until("meeting", 5), "meeting").empty()) << "done removed it";
    }
}

INSTANTIATE_TEST_SUITE_P(MeetingBlackBox, KilledHelper,
                         ::testing::Values(KillCase{"countdown", 0, false, ""},
                                           KillCase{"recording", 30, false, "interrupted"},
                                           KillCase{"grace", 30, true, "interrupted"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zelto::testing
