// Whole meetings through the built executable on virtual time: the parent's
// commands on stdin, the person and the computer through the control socket.
#include <gtest/gtest.h>

#include <signal.h>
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

// A second helper on a data folder in use says so and leaves every meeting
// to the first: the one being recorded is neither interrupted nor handed over.
TEST_F(MeetingBlackBox, ASecondHelperOnTheDataFolderSaysSoAndTouchesNoMeeting) {
    HelperRun first(data);
    first.enableMeetings(false);
    first.send({{"type", "startManually"}});
    auto status = ofType(first.events(), "status");
    ASSERT_EQ(status.size(), 1u);
    const std::string id = status[0]["active"]["meetingId"];
    first.advance(20);
    const fs::path manifest = data / "Meetings" / id / "manifest.json";
    {
        HelperProcess second({.env = {{"ZELTO_MEETING_DATA", data.string()}},
                              .scenario = kScenario,
                              .captureStderr = true});
        std::vector<Json> lines;
        while (auto line = second.readLine()) {
            lines.push_back(*parseJson(*line));
            if (lines.back().value("type", "") == "ready") break;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["type"], "error");
        const std::string message = lines[0]["message"];
        EXPECT_NE(message.find(data.string()), std::string::npos) << message;
        EXPECT_EQ(second.wait(), 3);
        EXPECT_NE(second.stderrText().find(message), std::string::npos);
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
    EXPECT_EQ(next.shutdown(), 0);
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
