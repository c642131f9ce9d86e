// Meetings on a data folder that fills up, turns read-only or moves while
// the helper records: the built executable on virtual time, on a real small
// file system of the test's own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "common/small_disk.h"
#include "meeting_run.h"
#include "support/files.h"

namespace zelto::testing {
namespace {

class MeetingStorageBlackBox : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk.unavailable().empty())
            GTEST_SKIP() << "no small file system to fill: mounting a tmpfs was refused (" << disk.unavailable()
                         << "); these tests need root";
    }
    test::SmallDisk disk;
    const fs::path data = disk.root() / "data";
};

// The ids of the meetings the status events said began, in order.
std::vector<std::string> begun(const std::vector<Json>& events) {
    std::vector<std::string> ids;
    for (auto& e : ofType(events, "status"))
        if (e["active"].is_object()) ids.push_back(e["active"]["meetingId"]);
    return ids;
}

// A Zoom call counted down and recorded for `seconds`: its meeting's id
// ("" when none began).
std::string zoomMeeting(HelperRun& run, double seconds) {
    run.enableMeetings(false);
    run.control(kCall);
    run.advance(5.1);
    auto ids = begun(run.events());
    EXPECT_EQ(ids.size(), 1u);
    run.advance(seconds);
    return ids.size() == 1 ? ids[0] : "";
}

// What keeps the data folder from taking a meeting, and when it comes.
struct Outage {
    const char* name;
    bool readOnly; // else full
    bool midCall;  // filled 10 s into the meeting; else before the call starts
};

void PrintTo(const Outage& outage, std::ostream* out) { *out << outage.name; }

class StorageOutage : public MeetingStorageBlackBox, public ::testing::WithParamInterface<Outage> {
protected:
    void outage(bool on) {
        if (GetParam().readOnly)
            ASSERT_TRUE(disk.setReadOnly(data, on)) << std::strerror(errno);
        else if (on)
            disk.fill();
        else
            disk.release();
    }
    // A call of Zoom (set to `always`) that comes to no meeting, or to one
    // that fails: the meeting tried.
    std::string failedCall(HelperRun& run) {
        if (!GetParam().midCall) outage(true);
        run.control(kCall);
        run.advance(5.1);
        auto events = run.events();
        auto ids = begun(events);
        EXPECT_EQ(ids.size(), 1u) << dumpJson(events);
        if (GetParam().midCall) {
            run.advance(10);
            outage(true);
            run.advance(4); // the next fragment, and the tick that finds it failed
            events = run.events();
        } else {
            auto errors = ofType(events, "error");
            EXPECT_EQ(errors.size(), 1u) << dumpJson(events);
            if (!errors.empty()) {
                EXPECT_EQ(errors[0]["message"], "the meeting could not be recorded: the data folder " + data.string() +
                                                    (GetParam().readOnly ? " is read-only" : " has no space left"));
            }
        }
        auto status = ofType(events, "status");
        EXPECT_TRUE(!status.empty() && status.back()["active"].is_null()) << "the attempt ended: " << dumpJson(events);
        return ids.empty() ? "" : ids[0];
    }
};

// A failure to record ends that attempt only: the same call still going is
// counted down again once the folder can take a meeting, and the next call
// is counted down as any call, not held back by the one that failed.
TEST_P(StorageOutage, AFailedRecordingCostsNoLaterOne) {
    HelperRun run(data);
    run.enableMeetings(false);
    const std::string first = failedCall(run);
    run.advance(20);
    EXPECT_TRUE(begun(run.events()).empty()) << "nothing is tried while the folder cannot take it";
    outage(false);
    run.advance(2 + 5 + 0.5); // the folder looked at, then the countdown
    auto again = begun(run.events());
    ASSERT_EQ(again.size(), 1u) << "the same call is recorded once the folder can take it";
    EXPECT_NE(again[0], first);

    // The next call, after one that failed and was hung up while the folder
    // still could not take it.
    run.control(R"({"op":"set","processes":[]})");
    run.advance(6);
    run.events();
    failedCall(run);
    run.control(R"({"op":"set","processes":[]})");
    run.advance(10);
    outage(false);
    run.advance(80);
    run.events();
    run.control(kCall);
    run.advance(5.1);
    EXPECT_EQ(begun(run.events()).size(), 1u) << "the next call is counted down and recorded";
    EXPECT_EQ(run.shutdown(), 0);
}

INSTANTIATE_TEST_SUITE_P(Outages, StorageOutage,
                         ::testing::Values(Outage{"FullAsTheCallStarts", false, false},
                                           Outage{"ReadOnlyAsTheCallStarts", true, false},
                                           Outage{"FilledMidCall", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that fills mid-meeting: the meeting ends, waits for room, and goes
// to the parent incomplete. Its record then says what the parent was told
// (its status, its span, what each track lost, the silence where a track
// holds nothing counted), so that the next helper on the folder, the parent
// having confirmed nothing, delivers the very same meeting again.
TEST_F(MeetingStorageBlackBox, AMeetingCutByAFullDiskIsRecordedAsItWasDelivered) {
    Json delivered;
    std::string id;
    auto deliveredOf = [&id](const std::vector<Json>& events) {
        std::vector<Json> out;
        for (auto& e : ofType(events, "meeting"))
            if (e["meetingId"] == id) out.push_back(e);
        return out;
    };
    {
        HelperRun run(data);
        id = zoomMeeting(run, 10);
        ASSERT_FALSE(id.empty());
        disk.fill();
        auto events = run.until("meetingDeferred", 30);
        auto deferred = ofType(events, "meetingDeferred");
        ASSERT_EQ(deferred.size(), 1u) << dumpJson(events);
        EXPECT_EQ(deferred[0]["reason"], "no_space");
        disk.release();
        auto meetings = deliveredOf(run.until("meeting", 120));
        ASSERT_EQ(meetings.size(), 1u);
        delivered = meetings[0];
        EXPECT_EQ(run.shutdown(), 0);
    }
    EXPECT_EQ(delivered["status"], "incomplete");
    ASSERT_TRUE(delivered["audio"].is_object());
    const double seconds = delivered["audio"]["durationSeconds"];
    auto record = manifestOf(data, id);
    EXPECT_EQ(record["status"], delivered["status"]) << dumpJson(record);
    EXPECT_NEAR(record.value("spanSeconds", 0.0), seconds, 0.05) << dumpJson(record);
    ASSERT_EQ(record["tracks"].size(), 2u) << dumpJson(record);
    for (auto& track : record["tracks"]) {
        SCOPED_TRACE(track["file"].get<std::string>());
        ASSERT_TRUE(track["durationSeconds"].is_number()) << dumpJson(track);
        EXPECT_LT(track["durationSeconds"].get<double>(), seconds - 1) << "the track stops where the disk filled";
        // What the tracks do not hold of the mix is lost (but the last second).
        EXPECT_GE(track.value("startOffsetSeconds", 0.0) + track["durationSeconds"].get<double>() +
                      track["droppedSeconds"].get<double>(),
                  seconds - 1);
    }

    HelperRun again(data);
    auto meetings = deliveredOf(again.until("meeting", 60));
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0], delivered);
    EXPECT_EQ(again.shutdown(), 0);
}

// The data folder moved away while a meeting records, and a fresh one made
// at its old path, where a second helper starts: the helper recording the
// meeting still holds its folder, and delivers the meeting whole from where
// the folder went.
TEST_F(MeetingBlackBox, AMeetingWhoseDataFolderMovesIsDeliveredWholeFromWhereItWent) {
    const fs::path moved = folder / "moved";
    HelperRun run(data);
    const std::string id = zoomMeeting(run, 10);
    ASSERT_FALSE(id.empty());
    fs::rename(data, moved);
    fs::create_directories(data);
    {
        HelperRun second(data);
        EXPECT_TRUE(ofType(second.early, "error").empty()) << dumpJson(second.early);
        EXPECT_EQ(second.shutdown(), 0);
    }
    run.advance(10);
    run.control(R"({"op":"set","processes":[]})");
    auto events = run.until("meeting", 60);
    EXPECT_TRUE(ofType(events, "meetingDeferred").empty()) << dumpJson(events);
    auto meetings = ofType(events, "meeting");
    ASSERT_EQ(meetings.size(), 1u) << dumpJson(events);
    EXPECT_EQ(meetings[0]["meetingId"], id);
    EXPECT_EQ(meetings[0]["status"], "complete");
    ASSERT_TRUE(meetings[0]["audio"].is_object());
    const fs::path file = meetings[0]["audio"]["file"].get<std::string>();
    EXPECT_EQ(file, moved / "Meetings" / id / "meeting.mp4");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_NEAR(meetings[0]["audio"]["durationSeconds"].get<double>(), 25, 3) << "the whole meeting";
    auto manifest = manifestOf(moved, id);
    EXPECT_EQ(manifest.value("status", ""), "complete") << dumpJson(manifest);
    EXPECT_FALSE(fs::exists(data / "Meetings" / id)) << "nothing of it in the fresh folder";

    run.send({{"type", "done"}, {"meetingId", id}});
    run.events();
    EXPECT_FALSE(fs::exists(moved / "Meetings" / id)) << "done removes it where it was delivered from";
    EXPECT_EQ(run.shutdown(), 0);
}

} // namespace
} // namespace zelto::testing
