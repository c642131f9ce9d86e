// Ask through the built executable: the person in front of the live panel on
// the control socket, the parent's answers on stdin, the events on stdout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "meeting_run.h"
#include "ui/ask/pasted_image.h"

namespace zelto::testing {
namespace {

// The helpers below act on one HelperRun through its control socket and read the result back from
// a fresh panel dump each time, so no panel state is cached between steps. The tests call
// openPanel first and openField second, since the ask field lives inside the live panel. A failed
// ASSERT inside a helper returns from that helper only; the test body goes on with the failure
// recorded.
class AskBlackBox : public MeetingBlackBox {
protected:
    // A meeting running with its live panel open; the events so far taken.
    void openPanel(HelperRun& run) {
        run.enableMeetings(false);
        run.control(kCall);
        run.until("status", 10);
        // Stays null when no pill is showing, which the assertion below turns into a failure with
        // the dump.
        Json pill;
        for (auto& p : run.panels())
            if (p["kind"] == "pill") pill = p;
        ASSERT_FALSE(pill.is_null()) << run.panels().dump();
        // The click lands in the middle of the pill: a frame with x 100 and width 40 gives 120.
        double x = pill["frame"]["x"].get<double>() + pill["frame"]["width"].get<double>() / 2;
        double y = pill["frame"]["y"].get<double>() + pill["frame"]["height"].get<double>() / 2;
        run.h.control({{"op", "mouse"}, {"action", "click"}, {"x", x}, {"y", y}});
        run.advance(1);
        ASSERT_TRUE(live(run).is_object()) << run.panels().dump();
        // Drops what opening the panel produced, so that a test counting events later sees only
        // its own.
        run.events();
    }
    // Gives null when no live panel shows. controlNames then returns an empty list, while texts
    // throws, because null does not convert to a list of strings.
    static Json live(HelperRun& run) {
        for (auto& p : run.panels())
            if (p["kind"] == "live") return p;
        return nullptr;
    }
    static std::vector<std::string> texts(HelperRun& run) { return live(run)["texts"].get<std::vector<std::string>>(); }
    static std::vector<std::string> controlNames(HelperRun& run) {
        std::vector<std::string> out;
        // The panel is kept in a local because looping over a member of the temporary would leave
        // the loop reading a destroyed value.
        Json panel = live(run);
        for (auto& c : panel["controls"]) out.push_back(c["name"]);
        return out;
    }
    static bool has(const std::vector<std::string>& list, const std::string& s) {
        return std::find(list.begin(), list.end(), s) != list.end();
    }
    // Sends a full press, down then up, with the same flags on both halves.
    static void key(HelperRun& run, int code, uint64_t flags = 0) {
        run.h.control({{"op", "key"}, {"type", "down"}, {"keyCode", code}, {"flags", flags}});
        run.h.control({{"op", "key"}, {"type", "up"}, {"keyCode", code}, {"flags", flags}});
    }
    // These are separate bits, so they can be joined: command | shift is 0x120000.
    static constexpr uint64_t command = 0x100000;
    static constexpr uint64_t shift = 0x20000;
    // Presses the pill, lets half a second pass, then puts the keyboard in the field. The order
    // matters, because the `type` operation the tests use names no field of its own.
    void openField(HelperRun& run) {
        ASSERT_EQ(run.press("live", "askPill"), "");
        run.advance(0.5);
        auto reply = run.h.control({{"op", "focus"}, {"panel", "live"}, {"field", "ask"}});
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    }
    // Replaces the board's items and then presses the paste key, with plain command unless other
    // flags are given. The short advance lets the paste take effect before the caller looks at the
    // panel.
    void pasteboard(HelperRun& run, const Json& items, uint64_t flags = command) {
        run.h.control({{"op", "set"}, {"pasteboard", {{"items", items}}}});
        key(run, 9, flags);
        run.advance(0.1);
    }
    // Writes a 6 by 4 picture and returns its path. Every call writes the same file name, so a
    // second call overwrites the first.
    std::string picture() {
        auto path = (folder / "shot.png").string();
        // Four bytes for each pixel: 6 * 4 * 4 is 96 bytes, all of one value.
        std::vector<uint8_t> rgba(6 * 4 * 4, 180);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is handed out.
        std::ofstream(path, std::ios::binary) << *PastedImage::encodePng(rgba.data(), 6, 4);
        return path;
    }
    // Plays the parent's part: the ids and the question are copied from the ask event, which ties
    // the answer to that request. `error` is left out of the line altogether when none is given.
    void answer(HelperRun& run, const Json& ask, const std::string& status, const std::string& text,
                std::optional<std::string> error = std::nullopt) {
        Json line = {{"type", "askAnswer"}, {"meetingId", ask["meetingId"]}, {"requestId", ask["requestId"]},
                     {"question", ask["question"]}, {"text", text}, {"status", status}};
        if (error) line["error"] = *error;
        run.send(line);
        run.events();
        // The card's content springs to its new height.
        run.advance(0.5);
    }
};

// One request goes through streaming, failure, retry and completion, and then its follow-up
// buttons. The same `ask` serves throughout because a retry keeps its request id.
TEST_F(AskBlackBox, AQuestionStreamsItsAnswerRetriesAndGoesToTheNotes) {
    HelperRun run(data);
    openPanel(run);
    openField(run);
    run.h.control({{"op", "type"}, {"text", "What did I miss?"}});
    key(run, 36);
    auto asks = ofType(run.events(), "ask");
    ASSERT_EQ(asks.size(), 1u);
    Json ask = asks[0];
    // A missing id reads as the empty string here, so absent and empty both fail.
    EXPECT_FALSE(ask.value("meetingId", "").empty());
    EXPECT_FALSE(ask.value("requestId", "").empty());
    EXPECT_EQ(ask["question"], "What did I miss?");
    EXPECT_FALSE(ask.contains("files"));

    answer(run, ask, "streaming", "Maya asked for the checklist [12:34] and");
    // The bracketed time is shown without its brackets, with an en space on either side in their
    // place; the ordinary spaces around it stay.
    EXPECT_TRUE(has(texts(run), "Maya asked for the checklist \u200212:34\u2002 and")) << live(run).dump();
    answer(run, ask, "failed", "", "The answer was cut off.");
    EXPECT_TRUE(has(texts(run), "The answer was cut off."));
    ASSERT_EQ(run.press("live", "askRetry"), "");
    auto again = ofType(run.events(), "ask");
    ASSERT_EQ(again.size(), 1u);
    // A new id here would make the later answer, which is built from the first ask, belong to no
    // current request.
    EXPECT_EQ(again[0]["requestId"], ask["requestId"]);
    EXPECT_EQ(again[0]["question"], "What did I miss?");

    // The finished text is sent whole from its first word, not as a remainder of the streamed
    // part.
    answer(run, ask, "done", "Maya asked for the checklist [12:34].");
    ASSERT_EQ(run.press("live", "askAddToNotes"), "");
    auto adds = ofType(run.events(), "askAddToNotes");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0]["requestId"], ask["requestId"]);
    run.send({{"type", "askAdded"}, {"meetingId", ask["meetingId"]}, {"requestId", ask["requestId"]}, {"ok", true}});
    run.events();
    // Remains false if the button is missing, so the check needs the button present, relabelled
    // and disabled all at once.
    bool added = false;
    Json panel = live(run);
    for (auto& c : panel["controls"])
        if (c["name"] == "askAddToNotes") added = c["text"] == "Added" && !c["enabled"].get<bool>();
    EXPECT_TRUE(added) << live(run).dump();

    ASSERT_EQ(run.press("live", "askOpenTopic"), "");
    EXPECT_EQ(ofType(run.events(), "askOpen").size(), 1u);
    ASSERT_EQ(run.press("live", "askClose"), "");
    run.advance(0.5);
    // Closing brings the pill back, which is the state openField started from.
    EXPECT_TRUE(has(controlNames(run), "askPill"));
    EXPECT_EQ(run.shutdown(), 0);
}

TEST_F(AskBlackBox, RestingThePointerOnTheCloseButtonShowsItsHelpText) {
    HelperRun run(data);
    openPanel(run);
    openField(run);
    // The close button: the field capsule's trailing disc, above the resize strip.
    Json f = live(run)["frame"];
    // Both offsets add up to 27: the point is 27 in from the right edge and 27 down from the top.
    // A frame at x 1000 with width 360 gives 1333.
    double x = f["x"].get<double>() + f["width"].get<double>() - 10 - 5 - 12;
    double y = f["y"].get<double>() + 6 + 4 + 17;
    run.h.control({{"op", "mouse"}, {"action", "move"}, {"x", x}, {"y", y}});
    // The two waits bracket the delay: no help after 0.5 seconds of rest, help after 1.1.
    run.advance(0.5);
    EXPECT_FALSE(live(run).contains("toolTip")) << "not before the pointer rests";
    run.advance(0.6);
    EXPECT_EQ(live(run).value("toolTip", ""), "Close \u00B7 Esc") << live(run).dump();
    run.h.control({{"op", "mouse"}, {"action", "move"}, {"x", x - 100}, {"y", y + 150}});
    // Waits as long as the two earlier steps together, so the missing help is not just a matter of
    // too little time.
    run.advance(1.1);
    EXPECT_FALSE(live(run).contains("toolTip")) << "the transcript has no help";
    run.shutdown();
}

TEST_F(AskBlackBox, PastedImagesAreKeptPrivatelyAndTheEleventhFileIsRefused) {
    HelperRun run(data);
    openPanel(run);
    openField(run);
    pasteboard(run, Json::array({{{"kind", "png"}, {"path", picture()}}}));
    auto names = controlNames(run);
    ASSERT_TRUE(has(names, "askRemoveFile1")) << live(run).dump();
    // The copy: <runtime>/ZeltoPaste/<UUID>/Pasted image.png, folder 0700, file 0600, a valid PNG.
    fs::path paste = run.h.dir() / "run" / "ZeltoPaste";
    // Each entry of the paste folder is taken as one copy's own folder; exactly one must exist
    // after one paste.
    std::vector<fs::path> copies;
    for (auto& entry : fs::directory_iterator(paste)) copies.push_back(entry.path() / "Pasted image.png");
    ASSERT_EQ(copies.size(), 1u);
    // lstat describes the entry itself, so a link standing in for the copy would not pass on its
    // target's mode. The local `folder` hides the fixture's member of the same name from here on.
    struct stat file {}, folder {};
    ASSERT_EQ(::lstat(copies[0].c_str(), &file), 0);
    ASSERT_EQ(::lstat(copies[0].parent_path().c_str(), &folder), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    std::ifstream in(copies[0], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto size = PastedImage::pngSize(bytes);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 6u);

    // Ten more files: nine fit, the eleventh is refused with the notice.
    Json files = Json::array();
    // With the picture already attached, doc0 to doc8 bring the count to 1 + 9 = 10, and doc9 is
    // the one turned away. Remove buttons count from 1, so the picture has number 1 and doc8
    // number 10.
    for (int i = 0; i < 10; ++i) files.push_back({{"kind", "file"}, {"path", "/Users/me/doc" + std::to_string(i) + ".pdf"}});
    pasteboard(run, files);
    names = controlNames(run);
    EXPECT_TRUE(has(names, "askRemoveFile10"));
    EXPECT_FALSE(has(names, "askRemoveFile11"));
    EXPECT_TRUE(has(texts(run), "You can attach up to 10 files per message."));

    // Removing the image deletes its copy and nothing else; the notice goes.
    ASSERT_EQ(run.press("live", "askRemoveFile1"), "");
    EXPECT_FALSE(fs::exists(copies[0].parent_path()));
    EXPECT_TRUE(fs::exists(paste));
    EXPECT_FALSE(has(texts(run), "You can attach up to 10 files per message."));

    // Asking sends the remaining files' paths.
    key(run, 36);
    auto asks = ofType(run.events(), "ask");
    ASSERT_EQ(asks.size(), 1u);
    // Ten files less the removed picture leaves nine, with doc0 now first. What was pasted as kind
    // "file" is sent as kind "path".
    ASSERT_EQ(asks[0]["files"].size(), 9u);
    EXPECT_EQ(asks[0]["files"][0], (Json{{"kind", "path"}, {"path", "/Users/me/doc0.pdf"}}));
    // Files alone are enough to ask; the question may be empty.
    EXPECT_EQ(asks[0]["question"], "");
    EXPECT_EQ(run.shutdown(), 0);
}

TEST_F(AskBlackBox, CommandShiftVPastesOnlyTheBoardsText) {
    HelperRun run(data);
    openPanel(run);
    openField(run);
    // The board holds a file and a text, and only the text may reach the field. The next paste
    // holds a picture alone, so it must add nothing at all.
    pasteboard(run, Json::array({{{"kind", "file"}, {"path", "/Users/me/doc.pdf"}}, {{"kind", "text"}, {"text", "Budget"}}}),
               command | shift);
    pasteboard(run, Json::array({{{"kind", "png"}, {"path", picture()}}}), command | shift);
    EXPECT_FALSE(has(controlNames(run), "askRemoveFile1")) << live(run).dump();
    key(run, 36);
    auto asks = ofType(run.events(), "ask");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0]["question"], "Budget");
    EXPECT_FALSE(asks[0].contains("files"));
    EXPECT_EQ(run.shutdown(), 0);
}

// An empty question field closes when the panel loses the keyboard; one with
// a question typed stays open.
TEST_F(AskBlackBox, TheEmptyFieldClosesWhenThePanelLosesTheKeyboard) {
    const Json outsideClick = {{"op", "mouse"}, {"action", "click"}, {"x", 2}, {"y", 2}};
    const Json otherApp = {{"op", "set"},
                           {"frontmost", {{"app", {{"pid", 700}, {"bundleId", "com.example.Editor"}, {"name", "Editor"}}}}}};
    // Each row gives a way to lose the keyboard, the text typed before it, and whether the field
    // should then close.
    struct Case {
        Json loss;
        std::string typed;
        bool closes;
    } cases[] = {
        {outsideClick, "", true},
        {otherApp, "", true},
        {outsideClick, "Budget?", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loss.dump() + " after '" + c.typed + "'");
        HelperRun run(data);
        openPanel(run);
        openField(run);
        run.advance(0.1);
        // Makes sure the field has the keyboard to begin with; otherwise the loss below would
        // prove nothing.
        ASSERT_EQ(live(run)["field"], "ask") << live(run).dump();
        if (!c.typed.empty()) run.h.control({{"op", "type"}, {"text", c.typed}});
        ASSERT_TRUE(run.h.control(c.loss).value("ok", false));
        run.advance(0.5);
        EXPECT_FALSE(live(run)["key"].get<bool>());
        // The pill and the close button stand for the closed and the open field, so exactly one of
        // them must be there.
        EXPECT_EQ(has(controlNames(run), "askPill"), c.closes) << live(run).dump();
        EXPECT_EQ(has(controlNames(run), "askClose"), !c.closes);
        EXPECT_EQ(run.shutdown(), 0);
    }
}

TEST_F(AskBlackBox, ALinkPlantedForThePasteFolderIsNeverFollowed) {
    // The runtime folder is made by the harness; plant the link before the start.
    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directories(elsewhere);
    // A folder named by a UUID, like those that hold pasted copies, so that a clean-up following
    // the link would find something it takes for its own.
    fs::create_directories(elsewhere / "0A6C9F5E-2B1D-4E8A-9C3F-7D5B1A2E4F60");
    const fs::path runtime = folder / "runtime";
    fs::create_directories(runtime);
    // Mode 0700, as the XDG rules ask of a runtime folder.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(elsewhere, runtime / "ZeltoPaste");
    {
        HelperRun run(data, {{"XDG_RUNTIME_DIR", runtime.string()}});
        openPanel(run);
        openField(run);
        pasteboard(run, Json::array({{{"kind", "png"}, {"path", picture()}}}));
        EXPECT_FALSE(has(controlNames(run), "askRemoveFile1")) << "nothing attached through the link";
        EXPECT_EQ(run.shutdown(), 0);
    }
    // Start-up's clean-up did not reach through it either.
    EXPECT_TRUE(fs::exists(elsewhere / "0A6C9F5E-2B1D-4E8A-9C3F-7D5B1A2E4F60"));
    // One entry means the planted folder is still alone: nothing was written through the link. The
    // inner block has ended the helper by now, so its shutdown is covered too.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

} // namespace
} // namespace zelto::testing
