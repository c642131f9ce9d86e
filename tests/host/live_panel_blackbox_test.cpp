// The live panel through the built executable on virtual time: the parent's
// notes and live lines on stdin, the person's clicks, drags, typing and
// scrolling through the control socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>

#include "meeting_run.h"

namespace zelto::testing {
namespace {

class LivePanelBlackBox : public MeetingBlackBox {
protected:
    // A Zoom call recorded at once; the meeting's id. `system` replaces what
    // the system-audio tap hears.
    std::string startCall(HelperRun& run, const char* system = nullptr) {
        run.enableMeetings(false);
        if (system)
            run.control(std::string(R"({"op":"set","signals":{"BuiltInMicrophoneDevice":{"kind":"tone","frequency":220,"amplitude":0.2},"system":)") +
                        system + "}}");
        run.control(kCall);
        run.advance(5.1);
        auto status = ofType(run.events(), "status");
        EXPECT_EQ(status.size(), 1u);
        return status.empty() ? "" : status[0]["active"]["meetingId"].get<std::string>();
    }
    static Json panel(HelperRun& run, const std::string& kind) {
        for (auto& p : run.panels())
            if (p["kind"] == kind) return p;
        return Json();
    }
    static bool shows(HelperRun& run, const std::string& kind, const std::string& text) {
        Json p = panel(run, kind);
        if (p.is_null()) return false;
        for (auto& t : p["texts"])
            if (t == text) return true;
        return false;
    }
    static Json lines(int from, int to, const std::string& prefix = "Line ") {
        Json out = Json::array();
        for (int i = from; i < to; ++i)
            out.push_back({{"id", "l" + std::to_string(i)}, {"speaker", "Speaker 1"},
                           {"text", prefix + std::to_string(i)}, {"partial", false},
                           {"startAt", 1741078800000.0 + i * 1000}, {"endAt", 1741078800000.0 + i * 1000 + 900}});
        return out;
    }
    // A command, read and handled before the next request.
    static void command(HelperRun& run, const Json& c) {
        run.send(c);
        run.events();
    }
    void sendLines(HelperRun& run, const std::string& id, const Json& all) {
        command(run, {{"type", "liveLines"}, {"meetingId", id}, {"lines", all}, {"liveText", "on"}});
    }
    // Opens the panel from the pill and lets it settle.
    void openPanel(HelperRun& run) {
        ASSERT_EQ(run.press("pill", "pill"), "");
        run.advance(0.5);
    }
    // A call with the panel open on its notes, revision 1 `text`, the
    // keyboard in them; the meeting's id, or "" where that failed.
    std::string notesOpen(HelperRun& run, const std::string& text) {
        const std::string id = startCall(run);
        openPanel(run);
        command(run, {{"type", "notes"}, {"meetingId", id}, {"rev", 1}, {"text", text}});
        EXPECT_EQ(run.press("live", "notes"), "");
        run.advance(0.1);
        const bool focused = run.h.control({{"op", "focus"}, {"panel", "live"}, {"field", "notes"}}).value("ok", false);
        EXPECT_TRUE(focused);
        return focused ? id : "";
    }
};

TEST_F(LivePanelBlackBox, ClickingThePillGrowsThePanelThatSettlesBesideIt) {
    HelperRun run(data);
    startCall(run);
    Json pill = panel(run, "pill");
    ASSERT_FALSE(pill.is_null());
    ASSERT_EQ(run.press("pill", "pill"), "");
    run.advance(0.05);
    Json growing = panel(run, "live");
    ASSERT_FALSE(growing.is_null());
    EXPECT_LT(growing["frame"]["width"].get<double>(), 300);
    run.advance(0.5);
    Json settled = panel(run, "live");
    EXPECT_EQ(settled["frame"]["width"], 300);
    EXPECT_EQ(settled["frame"]["height"], 380);
    EXPECT_EQ(settled["alpha"], 1);
    EXPECT_TRUE(panel(run, "pill").is_null()) << "the panel replaces the pill";
    run.advance(2);
    EXPECT_EQ(panel(run, "live")["frame"], settled["frame"]) << "it stays where it settled";
    EXPECT_TRUE(shows(run, "live", "Transcript"));
    run.shutdown();
}

TEST_F(LivePanelBlackBox, TypedNotesGoOutOnTheirBaseAndARevisionInFlightMergesWithoutDuplication) {
    HelperRun run(data);
    const std::string id = notesOpen(run, "abc");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(panel(run, "live")["field"], "notes");
    run.h.control({{"op", "type"}, {"text", "d"}});
    run.advance(0.2);
    auto edits = ofType(run.events(), "notesEdit");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]["meetingId"], id);
    EXPECT_EQ(edits[0]["baseRev"], 1);
    EXPECT_EQ(edits[0]["text"], "abcd");

    // Typing goes on while the parent answers the edit with revision 2.
    run.h.control({{"op", "type"}, {"text", "e"}});
    run.h.sync();
    run.send({{"type", "notes"}, {"meetingId", id}, {"rev", 2}, {"text", "abcd"}});
    run.advance(0.2);
    edits = ofType(run.events(), "notesEdit");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]["baseRev"], 2);
    EXPECT_EQ(edits[0]["text"], "abcde");
    EXPECT_TRUE(shows(run, "live", "abcde"));
    // Typing after a send waits for its answer, and goes out with it.
    run.h.control({{"op", "type"}, {"text", "f"}});
    run.advance(0.2);
    EXPECT_TRUE(ofType(run.events(), "notesEdit").empty());
    run.send({{"type", "notes"}, {"meetingId", id}, {"rev", 3}, {"text", "abcde"}});
    run.advance(0.01);
    edits = ofType(run.events(), "notesEdit");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]["baseRev"], 3);
    EXPECT_EQ(edits[0]["text"], "abcdef");
    run.send({{"type", "notes"}, {"meetingId", id}, {"rev", 4}, {"text", "abcdef"}});
    // Delete goes through the key events too; back at the revision's text
    // nothing is sent, one more and the edit goes out.
    run.h.control({{"op", "type"}, {"text", "g"}});
    run.h.control({{"op", "key"}, {"type", "down"}, {"keyCode", 51}, {"flags", 0}});
    run.advance(0.2);
    EXPECT_TRUE(ofType(run.events(), "notesEdit").empty());
    run.h.control({{"op", "key"}, {"type", "down"}, {"keyCode", 51}, {"flags", 0}});
    run.advance(0.2);
    edits = ofType(run.events(), "notesEdit");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]["text"], "abcde");
    run.shutdown();
}

// Typing waits while an edit is in flight. When the helper is told to quit,
// to end the meeting or to fold the panel before the parent has answered,
// what was typed goes out with the answer, on its revision, however late it
// comes, and never on the revision the edit in flight was made on (the
// parent would take that edit's typing twice).
TEST_F(LivePanelBlackBox, TypingGoesOutWithTheAnswerToWhatIsInFlight) {
    const std::pair<std::string, bool> cases[] = {{"shutdown", true}, {"endMeeting", false}, {"fold", true}};
    for (const auto& [how, answersAtOnce] : cases) {
        SCOPED_TRACE(how + (answersAtOnce ? ", answered at once" : ", answered late"));
        HelperRun run(data);
        const std::string id = notesOpen(run, "Notes:");
        ASSERT_FALSE(id.empty());
        run.h.control({{"op", "type"}, {"text", " abc"}});
        run.advance(0.2);
        ASSERT_EQ(ofType(run.events(), "notesEdit").size(), 1u);
        run.h.control({{"op", "type"}, {"text", " def"}});
        run.advance(0.2);
        ASSERT_TRUE(ofType(run.events(), "notesEdit").empty());
        if (how == "fold")
            ASSERT_EQ(run.press("live", "fold"), "");
        else
            run.send({{"type", how}});
        const Json answer = {{"type", "notes"}, {"meetingId", id}, {"rev", 2}, {"text", "Notes: abc"}};
        std::vector<Json> events;
        if (!answersAtOnce) {
            EXPECT_TRUE(ofType(run.until("notesEdit", 20), "notesEdit").empty());
        }
        run.send(answer);
        if (how == "shutdown") {
            EXPECT_EQ(run.untilExit(), 0);
            events = run.unread();
        } else {
            events = run.until("notesEdit", 1);
        }
        const auto edits = ofType(events, "notesEdit");
        ASSERT_EQ(edits.size(), 1u);
        EXPECT_EQ(edits[0]["text"], "Notes: abc def");
        EXPECT_EQ(edits[0]["baseRev"], 2);
        if (how != "shutdown") run.shutdown();
    }
}

// The user's typing went out and was taken back again, and the parent stays
// silent: however the helper is told to quit (the command, SIGTERM, the end
// of its input), it waits for the answer no longer than the editor's
// patience (5 s), and lets the data folder go. With the answer, the deletion
// goes out on it and the helper quits at once.
TEST_F(LivePanelBlackBox, QuittingWaitsForTheNotesNoLongerThanThePatience) {
    const std::pair<std::string, bool> cases[] = {
        {"shutdown", false}, {"SIGTERM", false}, {"end of input", false}, {"shutdown", true}, {"SIGTERM", true}};
    for (const auto& [how, answers] : cases) {
        SCOPED_TRACE(how + (answers ? ", answered" : ", silent"));
        HelperRun run(data, {}, true);
        const std::string id = notesOpen(run, "Notes:");
        ASSERT_FALSE(id.empty());
        run.h.control({{"op", "type"}, {"text", " ab"}});
        run.advance(0.2);
        ASSERT_EQ(ofType(run.events(), "notesEdit").size(), 1u);
        for (int i = 0; i < 3; ++i) run.h.control({{"op", "key"}, {"type", "down"}, {"keyCode", 51}, {"flags", 0}});
        run.advance(0.2);
        ASSERT_TRUE(ofType(run.events(), "notesEdit").empty());
        if (how == "shutdown")
            run.send({{"type", "shutdown"}});
        else if (how == "SIGTERM")
            run.h.signal(SIGTERM);
        else
            run.h.closeStdin();
        // The helper takes each of them on a thread of its own. Virtual time
        // counts from when it has: moved on before, a busy machine would have
        // the patience start later in virtual time than the test reckons.
        for (int i = 0; i < 2000 && run.h.stderrText().find("meeting ended: helperQuit") == std::string::npos; ++i)
            if (run.h.wait(0.01) != -1) break;
        if (answers) run.send({{"type", "notes"}, {"meetingId", id}, {"rev", 2}, {"text", "Notes: ab"}});
        // Virtual time in small steps until the helper has gone: within a
        // step of the patience, or of the answer.
        const double patience = 5, step = 0.05, most = answers ? 2 * step : patience + step;
        double waited = answers ? 0 : patience - 5 * step;
        if (waited > 0) run.advance(waited);  // the notes may hold it that long
        int status = -1;
        while (waited <= most && (status = run.h.wait(0.01)) == -1) {
            try {
                run.advance(step);
            } catch (const std::exception&) {
                status = run.h.wait(5);  // gone while the request was on its way
                break;
            }
            waited += step;
        }
        // Virtual time stands still past the bound now: a busy machine may
        // take a while to let the helper go, but not a moment more of it.
        if (status == -1) status = run.h.wait(20);
        EXPECT_EQ(status, 0) << "still running after " << waited << " s";
        const auto edits = ofType(run.unread(), "notesEdit");
        if (answers) {
            ASSERT_EQ(edits.size(), 1u);
            EXPECT_EQ(edits[0]["text"], "Notes:");
            EXPECT_EQ(edits[0]["baseRev"], 2);
        } else {
            EXPECT_TRUE(edits.empty());
        }
        if (status == -1) {
            run.h.signal(SIGKILL);
            run.h.wait();
        }
    }
}

// The parent's revision 2 was made without the edit in flight; the edit sits
// beside an identical character, so the texts end alike all the same. The
// edit in flight carries the typing: nothing goes out again until its answer.
TEST_F(LivePanelBlackBox, ARevisionMadeWithoutTheEditInFlightKeepsTheTyping) {
    struct Case {
        const char* name;
        std::string base;
        std::vector<Json> keys;  // typed at the end: text, or a key code (51 Delete, 36 Return)
        std::string theirs, expected;
    } cases[] = {
        {"twin character", "ab", {"b"}, "Xab", "Xabb"},
        {"twin line break", "Notes\n", {36}, "Title\nNotes\n", "Title\nNotes\n\n"},
        {"deleted twin", "abb", {51}, "Xabb", "Xab"},
        {"other character", "ab", {"c"}, "Xab", "Xabc"},
        {"change before", "hello world", {"!"}, "Hello world", "Hello world!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperRun run(data);
        const std::string id = notesOpen(run, c.base);
        ASSERT_FALSE(id.empty());
        for (const auto& k : c.keys) {
            if (k.is_string())
                run.h.control({{"op", "type"}, {"text", k}});
            else
                run.h.control({{"op", "key"}, {"type", "down"}, {"keyCode", k}, {"flags", 0}});
        }
        run.advance(0.2);
        auto edits = ofType(run.events(), "notesEdit");
        ASSERT_EQ(edits.size(), 1u);
        EXPECT_EQ(edits[0]["baseRev"], 1);

        run.send({{"type", "notes"}, {"meetingId", id}, {"rev", 2}, {"text", c.theirs}});
        run.advance(0.2);
        EXPECT_TRUE(ofType(run.events(), "notesEdit").empty());
        EXPECT_TRUE(shows(run, "live", c.expected));
        // The parent's answer merges the edit into revision 2.
        run.send({{"type", "notes"}, {"meetingId", id}, {"rev", 3}, {"text", c.expected}});
        run.advance(0.2);
        EXPECT_TRUE(ofType(run.events(), "notesEdit").empty());
        EXPECT_EQ(panel(run, "live")["field"], "notes");
        run.shutdown();
    }
}

// Revision 2 took the edit and the parent changed the text on both sides of
// it: nothing is sent again and nothing shows twice.
TEST_F(LivePanelBlackBox, ARevisionThatTookTheEditAndChangedItsNeighbourhoodSendsNothingAgain) {
    HelperRun run(data);
    const std::string id = notesOpen(run, "hello world");
    ASSERT_FALSE(id.empty());
    run.h.control({{"op", "type"}, {"text", "!"}});
    run.advance(0.2);
    ASSERT_EQ(ofType(run.events(), "notesEdit").size(), 1u);
    run.send({{"type", "notes"}, {"meetingId", id}, {"rev", 2}, {"text", "Hello world!\nmore"}});
    run.advance(0.2);
    EXPECT_TRUE(ofType(run.events(), "notesEdit").empty());
    EXPECT_TRUE(shows(run, "live", "Hello world!\nmore"));
    run.shutdown();
}

// The panel holds the keyboard only while the user types in it: a click
// outside every panel or another application coming to the front takes it,
// and the panel may not become key again until a field is clicked.
TEST_F(LivePanelBlackBox, TheNotesLoseTheKeyboardToAnOutsideClickOrAnotherApplication) {
    const Json outsideClick = {{"op", "mouse"}, {"action", "click"}, {"x", 2}, {"y", 2}};
    const Json otherApp = {{"op", "set"},
                           {"frontmost", {{"app", {{"pid", 700}, {"bundleId", "com.example.Editor"}, {"name", "Editor"}}}}}};
    const Json focusNotes = {{"op", "focus"}, {"panel", "live"}, {"field", "notes"}};
    for (const Json& loss : {outsideClick, otherApp}) {
        SCOPED_TRACE(loss.dump());
        HelperRun run(data);
        const std::string id = startCall(run);
        openPanel(run);
        command(run, {{"type", "notes"}, {"meetingId", id}, {"rev", 1}, {"text", "abc"}});
        ASSERT_EQ(run.press("live", "notes"), "");  // the notes tab
        ASSERT_TRUE(run.h.control(focusNotes).value("ok", false));
        run.advance(0.1);
        ASSERT_TRUE(panel(run, "live")["key"].get<bool>());
        ASSERT_EQ(panel(run, "live")["field"], "notes");

        ASSERT_TRUE(run.h.control(loss).value("ok", false));
        run.advance(0.1);
        Json live = panel(run, "live");
        EXPECT_FALSE(live["key"].get<bool>());
        EXPECT_FALSE(live.contains("field"));
        EXPECT_FALSE(run.h.control({{"op", "type"}, {"text", "d"}}).value("ok", true));
        // A click on the panel away from its fields leaves it without the keyboard.
        const Json f = live["frame"];
        run.h.control({{"op", "mouse"}, {"action", "click"},
                       {"x", f["x"].get<double>() + f["width"].get<double>() / 2}, {"y", f["y"].get<double>() + f["height"].get<double>() - 12}});
        run.advance(0.1);
        EXPECT_FALSE(panel(run, "live")["key"].get<bool>());
        // Clicking into the notes gives it back.
        ASSERT_TRUE(run.h.control(focusNotes).value("ok", false));
        run.advance(0.1);
        EXPECT_EQ(panel(run, "live")["field"], "notes");
        run.shutdown();
    }
}

TEST_F(LivePanelBlackBox, LiveLinesAreRowsAndScrollingBackStopsFollowing) {
    HelperRun run(data);
    const std::string id = startCall(run);
    openPanel(run);
    sendLines(run, id, lines(0, 3));
    run.advance(0.1);
    Json texts = panel(run, "live")["texts"];
    auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), Json(t)) - texts.begin(); };
    EXPECT_LT(at("Speaker 1"), at("Line 0")) << "one head over the speaker's lines";
    EXPECT_LT(at("Line 0"), at("Line 2"));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), Json("Speaker 1")), 1);
    sendLines(run, id, lines(0, 30));
    run.advance(0.1);
    EXPECT_TRUE(shows(run, "live", "Line 29")) << "following the newest line";
    EXPECT_FALSE(shows(run, "live", "Line 0"));

    Json frame = panel(run, "live")["frame"];
    const double x = frame["x"].get<double>() + 150, y = frame["y"].get<double>() + 150;
    ASSERT_TRUE(run.h.control({{"op", "scroll"}, {"x", x}, {"y", y}, {"dy", -400}}).value("ok", false));
    run.advance(0.1);
    EXPECT_FALSE(shows(run, "live", "Line 29"));
    Json more = lines(0, 32);
    more.push_back({{"id", "p"}, {"speaker", ""}, {"text", "and then"}, {"partial", true}});
    sendLines(run, id, more);
    run.advance(0.1);
    EXPECT_TRUE(shows(run, "live", "2 new")) << "two final lines arrived below";
    EXPECT_FALSE(shows(run, "live", "Line 31")) << "reading back: no jump";
    ASSERT_EQ(run.press("live", "toLatest"), "");
    run.advance(0.1);
    EXPECT_TRUE(shows(run, "live", "Line 31"));
    run.shutdown();
}

TEST_F(LivePanelBlackBox, LinesMissedWhileThePanelWasAwayForTwoMinutesAreMarked) {
    for (double away : {119.0, 121.0}) {
        SCOPED_TRACE(away);
        fs::remove_all(data);
        HelperRun run(data);
        const std::string id = startCall(run);
        openPanel(run);
        sendLines(run, id, lines(0, 3));
        ASSERT_EQ(run.press("live", "fold"), "");
        run.advance(1);
        sendLines(run, id, lines(0, 6));
        run.advance(away - 1);
        openPanel(run);
        const bool marked = away >= 120;
        EXPECT_EQ(shows(run, "live", "What did I miss?"), marked);
        Json texts = panel(run, "live")["texts"];
        bool since = std::any_of(texts.begin(), texts.end(),
                                 [](const Json& t) { return t.get<std::string>().rfind("Since you looked", 0) == 0; });
        EXPECT_EQ(since, marked);
        if (marked) {
            // The chip asks about it and goes.
            ASSERT_EQ(run.press("live", "whatDidIMiss"), "");
            auto asks = ofType(run.events(), "ask");
            ASSERT_EQ(asks.size(), 1u);
            EXPECT_EQ(asks[0]["question"], "What did I miss?");
            bool chip = false;
            const Json controls = panel(run, "live")["controls"];
            for (auto& c : controls) chip = chip || c["name"] == "whatDidIMiss";
            EXPECT_FALSE(chip);
        }
        run.shutdown();
    }
}

TEST_F(LivePanelBlackBox, DraggingThePanelToTheBottomMovesThePill) {
    HelperRun run(data);
    startCall(run);
    openPanel(run);
    Json frame = panel(run, "live")["frame"];
    // The empty part of the title row, left of its buttons (screen y grows upwards).
    const double x = frame["x"].get<double>() + 135, y = frame["y"].get<double>() + frame["height"].get<double>() - 20;
    run.h.control({{"op", "mouse"}, {"action", "drag"}, {"x", x}, {"y", y}, {"to", {{"x", 700}, {"y", 390}}}});
    run.advance(1);
    Json dropped = panel(run, "live")["frame"];
    EXPECT_EQ(dropped["width"], 560) << "at the bottom edge the panel is wide";
    EXPECT_LT(dropped["y"].get<double>(), 100);
    ASSERT_EQ(run.press("live", "fold"), "");
    run.advance(1);
    Json pill = panel(run, "pill")["frame"];
    EXPECT_LT(pill["y"].get<double>(), 60) << "the pill stands at the bottom now";
    EXPECT_GT(pill["width"].get<double>(), pill["height"].get<double>());
    run.shutdown();
}

TEST_F(LivePanelBlackBox, TheDeviceMenuListsTheInputsAndAChoiceSendsDevices) {
    HelperRun run(data);
    startCall(run);
    openPanel(run);
    ASSERT_EQ(run.press("live", "more"), "");
    run.advance(0.1);
    EXPECT_TRUE(shows(run, "menu", "Discard"));
    ASSERT_EQ(run.press("menu", "microphone"), "");
    run.advance(0.1);
    for (const char* text : {"Microphone", "Automatic (Built-in Microphone)", "Built-in Microphone", "Meeting audio",
                             "All sound on this computer", "Only Zoom"})
        EXPECT_TRUE(shows(run, "menu", text)) << text;
    ASSERT_EQ(run.press("menu", "microphone:BuiltInMicrophoneDevice"), "");
    run.advance(0.1);
    auto devices = ofType(run.events(), "devices");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["microphone"], "BuiltInMicrophoneDevice");
    EXPECT_EQ(devices[0]["meetingAudio"], "all");
    EXPECT_TRUE(panel(run, "menu").is_null()) << "the menu closes on a choice";
    run.shutdown();
}

TEST_F(LivePanelBlackBox, TheAudioCheckPlaysASoundAndTellsWhetherTheSystemTrackHeardIt) {
    HelperRun run(data);
    // Nothing from the other side yet: after 30 s the panel offers the check.
    startCall(run, R"({"kind":"zeros"})");
    run.advance(31);
    openPanel(run);
    auto check = [&](bool launches) {
        run.control(std::string(R"({"op":"set","sound":{"fails":)") + (launches ? "false" : "true") + "}}");
        ASSERT_EQ(run.press("live", "more"), "");
        run.advance(0.1);
        ASSERT_EQ(run.press("menu", "checkAudio"), "");
        run.advance(0.1);
        ASSERT_FALSE(panel(run, "audioCheck").is_null());
        ASSERT_EQ(run.press("audioCheck", "playTestSound"), "");
        run.advance(0.1);
    };
    // A player that cannot start: not heard, at once.
    check(false);
    const Json notHeard = panel(run, "audioCheck")["texts"];
    ASSERT_EQ(run.press("audioCheck", "done"), "");
    run.advance(0.1);
    EXPECT_TRUE(panel(run, "audioCheck").is_null());

    check(true);
    auto traces = run.h.traces();
    EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const Json& t) { return t.value("event", "") == "soundPlayed"; }));
    const Json listening = panel(run, "audioCheck")["texts"];
    EXPECT_NE(listening, notHeard);
    run.advance(2.5);
    const Json heard = panel(run, "audioCheck")["texts"];
    EXPECT_NE(heard, listening) << "judged after 2.5 s";
    EXPECT_NE(heard, notHeard) << "the system track heard the sound";
    run.shutdown();
}

TEST_F(LivePanelBlackBox, TheHintCardFollowsTheSystemTracksHealthAndItsFixOpensSettings) {
    HelperRun run(data);
    startCall(run);
    EXPECT_TRUE(panel(run, "hint").is_null());
    run.control(R"({"op":"set","signals":{"BuiltInMicrophoneDevice":{"kind":"tone","frequency":220,"amplitude":0.2},
                    "system":{"kind":"none"}}})");
    run.advance(8);
    ASSERT_FALSE(panel(run, "hint").is_null()) << "no frames from the system audio";
    ASSERT_EQ(run.press("hint", "action"), "");
    run.advance(0.1);
    auto traces = run.h.traces();
    EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const Json& t) {
        return t.value("event", "") == "openURL" && t.value("url", "").find("Privacy") != std::string::npos;
    }));
    run.shutdown();
}

TEST_F(LivePanelBlackBox, TheEndingCapsuleSaysWritingThenReadyAndGoesOnTime) {
    HelperRun run(data);
    const std::string id = startCall(run);
    run.advance(70); // long enough not to ask whether it was started by mistake
    run.send({{"type", "endMeeting"}});
    run.advance(0.5);
    ASSERT_TRUE(shows(run, "capsule", "Writing your notes"));
    run.advance(60);
    command(run, {{"type", "notesOutcome"}, {"meetingId", id}, {"outcome", "ready"}});
    run.advance(0.5);
    EXPECT_TRUE(shows(run, "capsule", "Your notes are ready"));
    run.advance(4.4);
    EXPECT_FALSE(panel(run, "capsule").is_null()) << "until 5 s after ready";
    run.advance(0.5);
    EXPECT_TRUE(panel(run, "capsule").is_null()) << "faded out";
    run.shutdown();
}

TEST_F(LivePanelBlackBox, NotesOutcomesForAnotherMeetingOrAfterTheEndingChangeNothing) {
    HelperRun run(data);
    const std::string id = startCall(run);
    run.send({{"type", "endMeeting"}});
    run.advance(0.5);
    ASSERT_EQ(run.press("card", "keep"), ""); // short: asked whether it was started by mistake
    run.advance(0.5);
    ASSERT_TRUE(shows(run, "capsule", "Writing your notes"));
    command(run, {{"type", "notesOutcome"}, {"meetingId", "OTHER"}, {"outcome", "ready"}});
    command(run, {{"type", "notesOutcome"}, {"meetingId", "OTHER"}, {"outcome", "none"}});
    run.advance(10);
    EXPECT_TRUE(shows(run, "capsule", "Writing your notes"));
    // No notes will come: the capsule goes, and a late ready brings nothing back.
    command(run, {{"type", "notesOutcome"}, {"meetingId", id}, {"outcome", "none"}});
    run.advance(0.5);
    EXPECT_TRUE(panel(run, "capsule").is_null());
    command(run, {{"type", "notesOutcome"}, {"meetingId", id}, {"outcome", "ready"}});
    run.advance(0.5);
    EXPECT_TRUE(panel(run, "capsule").is_null());
    run.shutdown();
}

TEST_F(LivePanelBlackBox, TheEndingCapsulesContextMenuOpensTheNotesOrClosesIt) {
    for (const std::string item : {"openInZelto", "close"}) {
        SCOPED_TRACE(item);
        HelperRun run(data);
        startCall(run);
        run.advance(70);
        run.send({{"type", "endMeeting"}});
        run.advance(0.5);
        Json capsule = panel(run, "capsule");
        ASSERT_FALSE(capsule.is_null());
        // On the message, away from the buttons.
        const Json& f = capsule["frame"];
        double x = f["x"].get<double>() + 40, y = f["y"].get<double>() + f["height"].get<double>() / 2;
        EXPECT_EQ(run.h.control({{"op", "mouse"}, {"action", "rightClick"}, {"x", x}, {"y", y}})["ok"], true);
        Json menu = panel(run, "menu");
        ASSERT_FALSE(menu.is_null()) << "the secondary click opens the menu";
        EXPECT_EQ(menu["texts"], Json::array({"Open in Zelto", "Close"}));
        EXPECT_FALSE(panel(run, "capsule").is_null()) << "the capsule waits for the choice";
        ASSERT_EQ(run.press("menu", item), "");
        run.advance(0.5);
        EXPECT_TRUE(panel(run, "capsule").is_null());
        EXPECT_TRUE(panel(run, "menu").is_null());
        EXPECT_EQ(ofType(run.events(), "openZelto").size(), item == "openInZelto" ? 1u : 0u);
        run.shutdown();
    }
}

// The capsule's buttons answer the pointer: the close button lights up
// under it and names itself once the pointer rests there; Open dims while it
// is held down, until the pointer slides off it.
TEST_F(LivePanelBlackBox, TheEndingCapsulesButtonsShowHoverPressAndHelp) {
    HelperRun run(data);
    startCall(run);
    run.advance(70);
    run.send({{"type", "endMeeting"}});
    run.advance(0.5);
    Json capsule = panel(run, "capsule");
    ASSERT_FALSE(capsule.is_null());
    auto centre = [&](const std::string& name) {
        for (const auto& c : capsule["controls"])
            if (c["name"] == name) {
                const Json& f = capsule["frame"];
                const Json& b = c["frame"];
                return std::pair{f["x"].get<double>() + b["x"].get<double>() + b["width"].get<double>() / 2,
                                 f["y"].get<double>() + b["y"].get<double>() + b["height"].get<double>() / 2};
            }
        ADD_FAILURE() << "no control " << name;
        return std::pair{0.0, 0.0};
    };
    const fs::path pictures = data / "shots";
    auto picture = [&] {
        EXPECT_EQ(run.h.control({{"op", "render"}, {"dir", pictures.string()}, {"scale", 1}})["ok"], true);
        std::ifstream in(pictures / "capsule.png", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto mouse = [&](const char* action, std::pair<double, double> at) {
        run.h.control({{"op", "mouse"}, {"action", action}, {"x", at.first}, {"y", at.second}});
    };
    const auto close = centre("close"), open = centre("open");
    const auto away = std::pair{close.first, close.second + 200};
    const std::string idle = picture();
    ASSERT_FALSE(idle.empty());

    mouse("move", close);
    EXPECT_TRUE(picture() != idle) << "the close button lights up";
    run.advance(1.1);
    EXPECT_EQ(panel(run, "capsule").value("toolTip", ""), "Close");
    mouse("move", away);
    EXPECT_TRUE(picture() == idle);

    mouse("move", open);
    EXPECT_TRUE(picture() == idle) << "Open has no hover look";
    mouse("down", open);
    const std::string held = picture();
    EXPECT_TRUE(held != idle) << "Open dims while held";
    mouse("move", away);
    EXPECT_TRUE(picture() == idle) << "off the button, no longer pressed";
    mouse("move", open);
    EXPECT_TRUE(picture() == held);
    mouse("up", open);
    run.advance(0.5);
    EXPECT_TRUE(panel(run, "capsule").is_null()) << "the release on Open opened the notes";
    EXPECT_EQ(ofType(run.events(), "openZelto").size(), 1u);
    run.shutdown();
}

} // namespace
} // namespace zelto::testing
