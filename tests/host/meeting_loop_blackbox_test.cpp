// The meeting loop through the built executable as the person and the
// computer drive it: the prompt's and cards' buttons, sleep, the parent
// turning meetings off or quitting, devices that come and go, and a kill
// while the meeting is mixed.
#include <gtest/gtest.h>

#include <signal.h>

#include <set>

#include "meeting_run.h"
#include "support/files.h"

namespace zelto::testing {
namespace {

// Empties the simulated process list, which ends the call; kCall puts one there.
constexpr const char* kHangUp = R"({"op":"set","processes":[]})";

bool hasKind(HelperRun& run, const std::string& kind) {
    // Kept in a local so that begin and end belong to the same vector.
    auto kinds = run.kinds();
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::set<std::string> controlsOf(HelperRun& run, const std::string& kind) {
    // The union of the control names on the panels of one kind. It is empty when no such panel is
    // shown, so comparing it with an exact set checks both that the panel is there and that it has
    // no extra button.
    std::set<std::string> out;
    for (auto& p : run.panels())
        if (p["kind"] == kind)
            for (auto& c : p["controls"]) out.insert(c["name"].get<std::string>());
    return out;
}

TEST_F(MeetingBlackBox, ThePromptsButtonsDecideAboutTheCall) {
    struct Case {
        const char* name;
        // Pressed in order: "always" and "never" sit in a menu that the prompt's "more" opens, so
        // those cases need two presses on two different panels.
        std::vector<std::pair<const char*, const char*>> presses; // panel, control
        const char* setting;                                      // appSetting sent; "" none
        bool records;
    };
    const Case cases[] = {
        {"start", {{"prompt", "start"}}, "", true},
        {"not now", {{"prompt", "notNow"}}, "", false},
        {"always", {{"prompt", "more"}, {"menu", "always"}}, "always", true},
        {"never", {{"prompt", "more"}, {"menu", "never"}}, "never", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty data folder, so a meeting recorded by the case before
        // cannot be delivered into this one.
        fs::remove_all(data);
        HelperRun run(data);
        // With "ask" the call brings up a prompt and waits for a button, where the other tests let
        // the countdown start the recording by itself.
        run.enableMeetings(false, "ask");
        run.control(kCall);
        run.advance(0.3);
        EXPECT_EQ(controlsOf(run, "prompt"), (std::set<std::string>{"start", "notNow", "more"}));
        for (auto& [panel, control] : c.presses) {
            ASSERT_EQ(run.press(panel, control), "");
            // A moment of virtual time between presses lets the menu come up before its own
            // control is pressed.
            run.advance(0.05);
        }
        run.advance(0.3);
        auto events = run.events();
        EXPECT_FALSE(hasKind(run, "prompt")) << "the prompt went";
        EXPECT_FALSE(hasKind(run, "menu"));
        auto settings = ofType(events, "appSetting");
        if (*c.setting) {
            ASSERT_EQ(settings.size(), 1u);
            EXPECT_EQ(settings[0]["bundleId"], "us.zoom.xos");
            EXPECT_EQ(settings[0]["setting"], c.setting);
        } else {
            EXPECT_TRUE(settings.empty());
        }
        // A status event marks the start of a recording, so exactly one is due for "start" and
        // "always" and none for the other two.
        EXPECT_EQ(ofType(events, "status").size(), c.records ? 1u : 0u);
        // The call is still running during these 20 seconds: a recording must go on without a new
        // status, and a refused call must not bring the prompt back.
        run.advance(20);
        EXPECT_TRUE(ofType(run.events(), "status").empty());
        if (c.records) {
            EXPECT_TRUE(hasKind(run, "pill"));
        } else {
            EXPECT_FALSE(hasKind(run, "pill"));
            EXPECT_FALSE(hasKind(run, "prompt")) << "asked once for this call";
        }
        EXPECT_EQ(run.shutdown(), 0);
    }
}

TEST_F(MeetingBlackBox, ThePromptWaitsWhileItsMenuIsOpen) {
    HelperRun run(data);
    run.enableMeetings(false, "ask");
    run.control(kCall);
    run.advance(0.3);
    ASSERT_EQ(run.press("prompt", "more"), "");
    // Far longer than the prompt lasts by itself: once the menu is closed, 20 seconds below are
    // enough for it to expire.
    run.advance(60);
    EXPECT_TRUE(hasKind(run, "prompt")) << "held while its menu is open";
    // A click outside the helper closes the menu; the prompt's question runs again.
    run.h.control({{"op", "mouse"}, {"action", "click"}, {"x", 300}, {"y", 300}});
    run.advance(0.1);
    EXPECT_FALSE(hasKind(run, "menu"));
    EXPECT_TRUE(hasKind(run, "prompt"));
    EXPECT_TRUE(ofType(run.events(), "appSetting").empty());
    run.advance(20);
    EXPECT_FALSE(hasKind(run, "prompt")) << "the question expired";
    EXPECT_TRUE(ofType(run.events(), "status").empty());
    EXPECT_EQ(run.shutdown(), 0);
}

// A short meeting ends; the person answers the question on its card.
TEST_F(MeetingBlackBox, TheStartedByMistakeCardDiscardsOrKeeps) {
    for (bool discard : {true, false}) {
        SCOPED_TRACE(discard ? "discard" : "keep");
        fs::remove_all(data);
        // Outlives the first helper, because the second one's deliveries are compared with it.
        std::string id;
        {
            HelperRun run(data);
            run.enableMeetings(false);
            run.control(kCall);
            // Just past the five-second countdown, so recording has begun.
            run.advance(5.1);
            auto status = ofType(run.events(), "status");
            ASSERT_EQ(status.size(), 1u);
            id = status[0]["active"]["meetingId"];
            run.advance(20);
            run.control(kHangUp);
            // The hang-up is followed by a grace of five seconds; 5.5 passes it, so the meeting
            // has ended and its card is up.
            run.advance(5.5);
            EXPECT_EQ(controlsOf(run, "card"), (std::set<std::string>{"discard", "keep", "close"}));
            EXPECT_TRUE(ofType(run.events(), "meeting").empty()) << "held while asked";
            ASSERT_EQ(run.press("card", discard ? "discard" : "keep"), "");
            // The answer releases the meeting either way: a discarded one is still reported once,
            // with no audio, so the parent learns how it ended.
            auto meetings = ofType(run.until("meeting", 30), "meeting");
            ASSERT_EQ(meetings.size(), 1u);
            EXPECT_EQ(meetings[0]["meetingId"], id);
            EXPECT_FALSE(hasKind(run, "card"));
            if (discard) {
                EXPECT_EQ(meetings[0]["status"], "discarded");
                EXPECT_TRUE(meetings[0]["audio"].is_null());
                EXPECT_FALSE(fs::exists(data / "Meetings" / id));
            } else {
                EXPECT_EQ(meetings[0]["status"], "complete");
                EXPECT_TRUE(meetings[0]["audio"].is_object());
            }
            EXPECT_EQ(run.shutdown(), 0);
        }
        // The next start: a discarded meeting stays away; a kept one comes again until done.
        HelperRun again(data);
        // No "done" was sent in the first run, so a kept meeting is still unconfirmed and is
        // delivered again here.
        auto meetings = ofType(again.until("meeting", 5), "meeting");
        if (discard) {
            EXPECT_TRUE(meetings.empty());
        } else {
            ASSERT_EQ(meetings.size(), 1u);
            EXPECT_EQ(meetings[0]["meetingId"], id);
        }
        EXPECT_EQ(again.shutdown(), 0);
    }
}

TEST_F(MeetingBlackBox, SleepEndsTheMeetingAndWakingOffersToContinueIt) {
    HelperRun run(data);
    run.enableMeetings(false);
    run.control(kCall);
    // Five seconds of countdown and about 65 of recording.
    run.advance(70);
    auto status = ofType(run.events(), "status");
    ASSERT_EQ(status.size(), 1u);
    const std::string first = status[0]["active"]["meetingId"];

    run.control(R"({"op":"set","power":"sleep"})");
    // Sleep ends the meeting at once, with no hang-up and no grace; the process list still holds
    // the call, which is why waking finds something to continue.
    auto events = run.until("meeting", 30);
    status = ofType(events, "status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_TRUE(status[0]["active"].is_null());
    auto meetings = ofType(events, "meeting");
    ASSERT_EQ(meetings.size(), 1u) << "no question after sleep";
    EXPECT_EQ(meetings[0]["meetingId"], first);
    EXPECT_EQ(manifestOf(data, first)["endReason"], "sleep");

    run.control(R"({"op":"set","power":"wake"})");
    run.advance(1);
    // "continue" is offered here beside the usual start and notNow, in place of "more".
    EXPECT_EQ(controlsOf(run, "prompt"), (std::set<std::string>{"start", "continue", "notNow"}));
    ASSERT_EQ(run.press("prompt", "continue"), "");
    status = ofType(run.events(), "status");
    ASSERT_EQ(status.size(), 1u);
    const std::string second = status[0]["active"]["meetingId"];
    // Continuing does not reopen the ended meeting. It starts a new one with its own id, and the
    // new manifest names the earlier meeting.
    EXPECT_NE(second, first);
    EXPECT_EQ(manifestOf(data, second)["continuesMeetingID"], first);
    EXPECT_EQ(run.shutdown(), 0);
}

TEST_F(MeetingBlackBox, TurningMeetingsOffEndsTheMeetingAndStopsDetection) {
    HelperRun run(data);
    run.enableMeetings(false);
    run.control(kCall);
    run.advance(30);
    ASSERT_EQ(ofType(run.events(), "status").size(), 1u);
    run.send({{"type", "meetings"}, {"enabled", false}});
    auto events = run.until("meeting", 30);
    // The one status belongs to the meeting's end; the one for its start was already read above.
    ASSERT_EQ(ofType(events, "status").size(), 1u);
    auto meetings = ofType(events, "meeting");
    ASSERT_EQ(meetings.size(), 1u) << "handed over without a question";
    EXPECT_EQ(meetings[0]["status"], "complete");
    EXPECT_EQ(manifestOf(data, meetings[0]["meetingId"])["endReason"], "meetingsOff");
    // Only the ending capsule of the meeting just ended stays: no pill, no prompt.
    const std::vector<std::string> ending{"capsule"};
    EXPECT_EQ(run.kinds(), ending);
    // The call goes on and another starts: nothing is detected while off.
    run.control(kHangUp);
    // The gap between hanging up and calling again makes the second call a new one, which would be
    // detected if detection were still on.
    run.advance(1);
    run.control(kCall);
    run.advance(30);
    EXPECT_TRUE(run.events().empty());
    EXPECT_EQ(run.kinds(), ending);
    EXPECT_EQ(run.shutdown(), 0);
}

TEST_F(MeetingBlackBox, AMeetingCutByShutdownIsDeliveredAtTheNextStart) {
    std::string id;
    {
        HelperRun run(data);
        run.enableMeetings(false);
        run.control(kCall);
        run.advance(40);
        auto status = ofType(run.events(), "status");
        ASSERT_EQ(status.size(), 1u);
        id = status[0]["active"]["meetingId"];
        // Shutdown comes while the call is being recorded. What the helper wrote on its way out is
        // then looked through for a meeting event.
        EXPECT_EQ(run.shutdown(), 0);
        EXPECT_TRUE(ofType(run.unread(), "meeting").empty()) << "no hand-off while quitting";
    }
    // Read from disk after the exit, so the finished state was saved by the helper that quit and
    // not repaired by the next one.
    EXPECT_EQ(manifestOf(data, id)["status"], "complete") << "finished before the exit";
    EXPECT_EQ(manifestOf(data, id)["endReason"], "helperQuit");
    HelperRun again(data);
    EXPECT_TRUE(ofType(again.early, "meeting").empty()) << "only after ready";
    auto meetings = ofType(again.until("meeting", 30), "meeting");
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0]["meetingId"], id);
    EXPECT_EQ(meetings[0]["status"], "complete");
    ASSERT_TRUE(meetings[0]["audio"].is_object());
    // 40 seconds less the five of countdown leave 35 of audio.
    EXPECT_NEAR(meetings[0]["audio"]["durationSeconds"].get<double>(), 35, 2);
    EXPECT_EQ(again.shutdown(), 0);
}

TEST_F(MeetingBlackBox, ADeviceAddedDuringAMeetingIsReportedAndTheMeetingGoesOn) {
    HelperRun run(data);
    run.enableMeetings(false);
    run.control(kCall);
    run.advance(20);
    auto status = ofType(run.events(), "status");
    ASSERT_EQ(status.size(), 1u);
    const std::string id = status[0]["active"]["meetingId"];
    // The list is given whole, so the built-in devices are repeated beside the new microphone. Two
    // of the three are inputs, hence the two entries expected below.
    run.control(R"({"op":"set","devices":[
      {"uid":"BuiltInMicrophoneDevice","name":"Built-in Microphone","transport":"bltn","input":true},
      {"uid":"BuiltInSpeakerDevice","name":"Built-in Speakers","transport":"bltn","output":true},
      {"uid":"USBMic","name":"USB Mic","transport":"usb ","input":true}]})");
    run.advance(1);
    auto events = run.events();
    auto inputs = ofType(events, "inputs");
    ASSERT_EQ(inputs.size(), 1u);
    ASSERT_EQ(inputs[0]["inputs"].size(), 2u);
    EXPECT_EQ(inputs[0]["inputs"][1]["uid"], "USBMic");
    EXPECT_EQ(inputs[0]["inputs"][1]["isDefault"], false);
    EXPECT_TRUE(ofType(events, "status").empty()) << "the meeting goes on";
    // It becomes the default input: reported again, still the same meeting.
    run.control(R"({"op":"set","defaultInput":"USBMic"})");
    run.advance(50);
    // Holds only what came since the last read, so the single inputs event here is the one for the
    // changed default.
    events = run.events();
    inputs = ofType(events, "inputs");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0]["inputs"][1]["isDefault"], true);
    EXPECT_TRUE(ofType(events, "status").empty());
    EXPECT_TRUE(hasKind(run, "pill"));
    run.send({{"type", "endMeeting"}, {"meetingId", id}});
    auto meetings = ofType(run.until("meeting", 30), "meeting");
    ASSERT_EQ(meetings.size(), 1u);
    // 20 + 1 + 50 = 71 seconds of call less five of countdown gives 66: the device changes cut
    // nothing out of the recording.
    EXPECT_NEAR(meetings[0]["audio"]["durationSeconds"].get<double>(), 66, 2);
    // The new microphone adds no track of its own; there are two, as in a meeting without device
    // changes.
    EXPECT_EQ(manifestOf(data, id)["tracks"].size(), 2u);
    EXPECT_EQ(run.shutdown(), 0);
}

// Killed while the finished meeting is mixed: the next start mixes it again.
TEST_F(MeetingBlackBox, AKillDuringTheMixLosesNothing) {
    std::string id;
    fs::path directory;
    // Tells a kill that landed during the mix from a loop that ended because the mix was already
    // over.
    bool killedMidMix = false;
    {
        HelperRun run(data);
        run.enableMeetings(false);
        run.control(kCall);
        // 125 seconds less the five of countdown leave 120 of audio, the length expected after the
        // restart.
        run.advance(125);
        auto status = ofType(run.events(), "status");
        ASSERT_EQ(status.size(), 1u);
        id = status[0]["active"]["meetingId"];
        directory = data / "Meetings" / id;
        // The mix runs on the helper's clock thread: end the meeting and move
        // the clock on another thread, and kill the helper as soon as the mix
        // has begun writing.
        std::atomic<bool> done{false};
        std::thread clock([&] {
            // The kill breaks the request in progress, which then throws; an exception leaving a
            // thread's function would end the whole test program.
            try {
                run.send({{"type", "endMeeting"}});
                // At most 120 steps of half a second, so 60 virtual seconds for the mix to finish.
                for (int i = 0; i < 120 && !done; ++i) run.advance(0.5);
            } catch (const std::exception&) {
                // killed mid-request
            }
            // Set after the catch, so the waiting loop below ends whether the clock ran out or a
            // request failed.
            done = true;
        });
        // The meeting is mixed while it is recorded: the hand-off's mix has
        // begun once the finished manifest is there and a partial file too.
        auto mixing = [&] {
            // With an error code, a folder that cannot be opened yields an empty listing instead
            // of an exception.
            std::error_code ec;
            for (auto& entry : fs::directory_iterator(directory, ec))
                if (entry.path().filename().string().rfind("meeting.partial", 0) == 0)
                    return manifestOf(data, id)["status"] == "complete";
            return false;
        };
        // Once meeting.mp4 exists the mix is over and there is nothing left to interrupt.
        while (!done && !fs::exists(directory / "meeting.mp4")) {
            if (mixing()) {
                // SIGKILL cannot be caught, so the helper gets no chance to tidy up or save
                // anything.
                run.h.signal(SIGKILL);
                killedMidMix = true;
                break;
            }
            // Yields rather than sleeps, so the short time in which a partial file exists is not
            // slept through.
            std::this_thread::yield();
        }
        done = true;
        // Joined before the assertion below, which returns from the test on failure; a thread
        // destroyed while still joinable would end the program.
        clock.join();
        // Waits until the killed process is gone, so the files checked next no longer change and
        // the folder is free for the next helper.
        run.h.wait();
    }
    ASSERT_TRUE(killedMidMix) << "the mix finished before it was seen";
    // Together with the complete manifest this fixes the moment of the kill: recording finished,
    // mixed file not yet in place.
    EXPECT_FALSE(fs::exists(directory / "meeting.mp4"));
    EXPECT_EQ(manifestOf(data, id)["status"], "complete");

    HelperRun again(data);
    auto meetings = ofType(again.until("meeting", 30), "meeting");
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0]["meetingId"], id);
    EXPECT_EQ(meetings[0]["status"], "complete");
    ASSERT_TRUE(meetings[0]["audio"].is_object());
    // The full 120 seconds, because the new mix is made from the recorded tracks and not from the
    // partial file.
    EXPECT_NEAR(meetings[0]["audio"]["durationSeconds"].get<double>(), 120, 2);
    for (auto& entry : fs::directory_iterator(directory))
        EXPECT_NE(entry.path().filename().string().rfind("meeting.partial", 0), 0u)
            << "the killed mix's partial file is gone";
    EXPECT_EQ(again.shutdown(), 0);
}

} // namespace
} // namespace zelto::testing
