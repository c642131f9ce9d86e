// The controller's side of Ask on virtual time: a started meeting with its
// panel open on a screen that keeps the two Ask inputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "controller/meeting_notes_controller.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_world.h"
#include "runtime/sim_runtime.h"
#include "support/text.h"
#include "support/user_defaults.h"
#include "ui/ask/ask_input.h"
#include "ui/ask/pasted_files.h"
#include "ui/ask/pasted_image.h"
#include "ui/model/copy.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

// Lets the controller run a meeting without audio: it hands back the meeting and folder of its
// request and ignores the rest. finish drops its completion callback, so no manifest comes back
// from it.
class NullRecording final : public MeetingRecording {
public:
    explicit NullRecording(Request r) : request(std::move(r)) {}
    const Meeting& meeting() const override { return request.meeting; }
    const fs::path& directory() const override { return request.directory; }
    void start(Callbacks) override {}
    void setLive(bool) override {}
    void setPaused(bool) override {}
    void setMeetingAudio(MeetingAudio) override {}
    void switchMicrophone(const std::optional<MicrophoneSelection>&) override {}
    void recordHealth(const CaptureHealth&) override {}
    std::optional<std::string> commitDiscard() override { return std::nullopt; }
    void waitForAudioService(bool) override {}
    void finish(MeetingEndReason, bool, std::optional<double>, std::function<void(const MeetingManifest&)>) override {}
    Request request;
};

// Holds the panel the controller showed last, so that tests can read its state instead of pixels.
// The two inputs are real AskInput objects that outlive any one panel; the controller reaches them
// through askField and followUp.
class AskScreen final : public MeetingScreen {
public:
    AskInput field{12.5};
    AskInput follow{12};
    std::optional<MeetingPanel> panel;
    // Counts redraws as well as first showings; tests compare it before and after a step.
    int panelsShown = 0;
    int keysGivenBack = 0;
    void showPanel(const MeetingPanel& p, bool) override {
        panel = p;
        ++panelsShown;
    }
    void hidePanel(bool) override { panel.reset(); }
    AskInput* askField() override { return &field; }
    AskInput* followUp() override { return &follow; }
    void giveBackKeys() override {
        ++keysGivenBack;
        // Clears both focus flags, so that the inputs agree with a panel that has given up the
        // keyboard.
        field.focused = follow.focused = false;
    }
};

// Gives each test meeting M1, started by hand, with its panel opened by a click on the pill. Tests
// act through the screen's actions or the controller, on the main queue, and then read the panel,
// the recorded events and the files on disk.
class AskCoordinationTest : public ::testing::Test {
public:
    void SetUp() override {
        Copy::use({});
        // The process id and test name keep tests that run side by side apart; a folder left under
        // the same name is removed first.
        dir = fs::temp_directory_path() / ("zelto-ask-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        SimOptions options;
        options.virtualClock = true;
        std::string error;
        sim = makeSimPlatform(options, &error);
        ASSERT_TRUE(sim) << error;
        rt = sim->simRuntime;
        MeetingNotesController::Configuration c(dir);
        c.defaults = std::make_shared<UserDefaults>(dir / "defaults.json");
        c.pasteFolder = dir / "paste";
        MeetingNotesController::Seams seams;
        seams.screen = screen;
        // Counters instead of random ids, so that tests can spell them out: the first meeting is
        // M1, the first question r1.
        seams.makeMeetingID = [this] { return "M" + std::to_string(++meetings); };
        seams.makeRequestID = [this] { return "r" + std::to_string(++requests); };
        seams.makeRecording = [](const MeetingRecording::Request& r) { return std::make_shared<NullRecording>(r); };
        controller = std::make_unique<MeetingNotesController>(std::move(c), sim->platform, seams);
        controller->onAsk = [this](const std::string& m, const std::string& r, const std::string& q,
                                   const std::vector<std::string>& files) {
            // One line for each question, such as "ask M1 r1 [] /x/a.pdf /x/b.png". The brackets
            // make an empty question visible.
            std::string line = "ask " + m + " " + r + " [" + q + "]";
            for (auto& f : files) line += " " + f;
            events.push_back(line);
        };
        controller->onAskAddToNotes = [this](const std::string& m, const std::string& r) {
            events.push_back("askAddToNotes " + m + " " + r);
        };
        controller->onAskOpen = [this](const std::string& m) { events.push_back("askOpen " + m); };
        onMain([this] {
            controller->start();
            controller->startManually();
            screen->actions().pillClick();
        });
        // shown() reads through this panel without a check, so a test must not go on without it.
        ASSERT_TRUE(screen->panel);
    }
    void TearDown() override {
        // The controller goes first, then the queue runs what it left there, and the folder is
        // removed last, when nothing queued can still want it.
        controller.reset();
        rt->runUntilIdle();
        fs::remove_all(dir);
    }
    void onMain(std::function<void()> fn) {
        // Runs fn as a task of the main queue, along with what it posts. Delayed work stays
        // pending until a test calls advance, which the narrowing test depends on.
        rt->main().post(std::move(fn));
        rt->runUntilIdle();
    }
    void act(AskAction a) {
        onMain([this, a] { screen->actions().askAction(a); });
    }
    // Refers into the panel held at the moment: read it again after a step, and not while the
    // panel is hidden.
    const PanelAsk& shown() { return screen->panel->ask; }
    // Empties the list too, so the next check sees just what came after this one.
    std::vector<std::string> take() { return std::exchange(events, {}); }
    // A pasted image's copy, made as a paste makes it.
    AskFile pastedCopy() {
        auto picture = dir / "board.png";
        if (!fs::exists(picture)) {
            // Four opaque white pixels of four bytes. The picture is made once for a test and
            // pasted again by later calls, while every call returns a new copy under the paste
            // folder.
            std::vector<uint8_t> rgba(2 * 2 * 4, 255);
            std::ofstream(picture, std::ios::binary) << *PastedImage::encodePng(rgba.data(), 2, 2);
        }
        auto files = PastedFiles::read({{PasteboardItem::Kind::png, picture.string()}}, dir / "paste");
        EXPECT_EQ(files.size(), 1u);
        return files.at(0);
    }

    fs::path dir;
    // Declared before the controller, so that it is destroyed after it: the controller works on
    // this platform, and rt points into it.
    std::unique_ptr<BuiltPlatform> sim;
    SimRuntime* rt = nullptr;
    std::shared_ptr<AskScreen> screen = std::make_shared<AskScreen>();
    std::unique_ptr<MeetingNotesController> controller;
    std::vector<std::string> events;
    int meetings = 0;
    int requests = 0;
};

using Lines = std::vector<std::string>;

TEST_F(AskCoordinationTest, OpeningGrowsTheFieldAndReturnAsksWithTheFiles) {
    act(AskAction::of(AskAction::Kind::open));
    EXPECT_TRUE(shown().isField());
    EXPECT_TRUE(shown().wide);
    // The field is not in a window yet: it takes the keyboard once it is.
    EXPECT_TRUE(screen->field.focusWhenShown);

    AskFile mine{"F1", "a.pdf", "/Users/me/a.pdf", false};
    AskFile image = pastedCopy();
    onMain([&] { screen->actions().askPaste({mine, image}); });
    EXPECT_EQ(shown().files.size(), 2u);
    screen->field.field()->insertText("  What did I miss?  ");
    onMain([this] { screen->actions().askSubmit(screen->field.text()); });
    // The spaces around the question are gone, and the paths follow in the order they were pasted.
    // The PDF doesn't have to exist, as the event carries just its path.
    EXPECT_EQ(take(), (Lines{"ask M1 r1 [What did I miss?] /Users/me/a.pdf " + image.path}));
    auto card = shown().card();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->question, "What did I miss?");
    EXPECT_EQ(card->status, AskReply::Status::thinking);
    EXPECT_TRUE(shown().files.empty());
    // The inputs are emptied and the keyboard goes back; a sent copy stays on disk.
    EXPECT_EQ(screen->field.text(), "");
    EXPECT_TRUE(screen->field.isEmpty);
    EXPECT_GE(screen->keysGivenBack, 1);
    EXPECT_TRUE(fs::exists(image.path));
}

TEST_F(AskCoordinationTest, EmptyQuestionsNeedFilesAndThenAskWithTheirNames) {
    act(AskAction::send("   \n "));
    EXPECT_EQ(take(), Lines{});
    EXPECT_TRUE(controller->asks().empty()) << "nothing is made for an empty question";
    act(AskAction::of(AskAction::Kind::open));
    onMain([this] {
        screen->actions().askPaste({{"A", "a.pdf", "/x/a.pdf", false}, {"B", "b.png", "/x/b.png", false}});
    });
    act(AskAction::send("  "));
    // Still r1: the refused question above used up no request id. The event keeps the question
    // empty, and the file names stand in for it on the card alone.
    EXPECT_EQ(take(), Lines{"ask M1 r1 [] /x/a.pdf /x/b.png"});
    EXPECT_EQ(shown().card()->question, "a.pdf, b.png");
}

TEST_F(AskCoordinationTest, AnswersStreamIntoTheCardAndFailuresRetryTheSameQuestion) {
    act(AskAction::send("Recap"));
    take();
    auto reply = [&](const std::string& requestID, AskReply::Status s, const std::string& text,
                     std::optional<std::string> error = std::nullopt) {
        onMain([=, this] { controller->setAskAnswer({"M1", requestID, "Recap", text, s, error}); });
    };
    reply("r1", AskReply::Status::streaming, "So far [1:02]");
    EXPECT_EQ(shown().card()->text, "So far [1:02]");
    // Taken after the first answer, as the base for counting the redraws of the next two.
    int redraws = screen->panelsShown;
    // An answer to a request the card isn't waiting for must change nothing, so of these two
    // replies just the failure adds a redraw.
    reply("other", AskReply::Status::streaming, "late");
    reply("r1", AskReply::Status::failed, "", std::string("timed out"));
    EXPECT_EQ(shown().card()->error, "timed out");
    EXPECT_EQ(screen->panelsShown, redraws + 1) << "only the change redraws";
    // No entry for another meeting: dropped.
    onMain([this] { controller->setAskAnswer({"M9", "r1", "", "x", AskReply::Status::done, {}}); });
    EXPECT_FALSE(controller->asks().count("M9"));

    act(AskAction::of(AskAction::Kind::retry));
    // The retry keeps r1 instead of taking r2, so answers go on matching the same card.
    EXPECT_EQ(take(), Lines{"ask M1 r1 [Recap]"});
    EXPECT_EQ(shown().card()->status, AskReply::Status::thinking);
    act(AskAction::of(AskAction::Kind::retry));
    EXPECT_EQ(take(), Lines{}) << "only a failed card retries";
}

TEST_F(AskCoordinationTest, AddingToNotesAsksOnceAndTheParentConfirms) {
    act(AskAction::send("Recap"));
    take();
    act(AskAction::of(AskAction::Kind::addToNotes));
    EXPECT_EQ(take(), Lines{}) << "not done yet";
    onMain([this] { controller->setAskAnswer({"M1", "r1", "Recap", "All good.", AskReply::Status::done, {}}); });
    act(AskAction::of(AskAction::Kind::addToNotes));
    // The second click finds the card already adding and sends nothing, so one event is expected
    // for two clicks.
    act(AskAction::of(AskAction::Kind::addToNotes));
    EXPECT_EQ(take(), Lines{"askAddToNotes M1 r1"});
    EXPECT_EQ(shown().card()->notes, AskCard::Notes::adding);
    onMain([this] { controller->setAskAdded("M1", "r1", false); });
    // A refusal puts the card back to where it was before the click, which is what lets the next
    // click ask again.
    EXPECT_EQ(shown().card()->notes, AskCard::Notes::not_);
    act(AskAction::of(AskAction::Kind::addToNotes));
    onMain([this] { controller->setAskAdded("M1", "r1", true); });
    EXPECT_EQ(shown().card()->notes, AskCard::Notes::added);
    act(AskAction::of(AskAction::Kind::openTopic));
    // Both lines are here because nothing took the events since the second request to add.
    EXPECT_EQ(take(), (Lines{"askAddToNotes M1 r1", "askOpen M1"}));
}

TEST_F(AskCoordinationTest, TheLimitKeepsTenFilesAndDeletesTheRejectedCopies) {
    act(AskAction::of(AskAction::Kind::open));
    std::vector<AskFile> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(pastedCopy());
    onMain([&] { screen->actions().askPaste(twelve); });
    EXPECT_EQ(shown().files.size(), 10u);
    EXPECT_TRUE(shown().filesFull);
    // Copies 0 to 9 are attached and stay; 10 and 11 are over the limit, and their files are gone.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(fs::exists(twelve[i].path), i < 10) << i;
    // Removing one deletes its copy only, and the notice goes.
    act(AskAction::removeFile(twelve[3].id));
    EXPECT_EQ(shown().files.size(), 9u);
    EXPECT_FALSE(shown().filesFull);
    // A copy sits in a folder of its own, and that goes along with the file. The next check shows
    // that its neighbour was left alone.
    EXPECT_FALSE(fs::exists(fs::path(twelve[3].path).parent_path()));
    EXPECT_TRUE(fs::exists(twelve[4].path));
    // Closing deletes the copies still attached.
    act(AskAction::of(AskAction::Kind::close));
    EXPECT_TRUE(shown().files.empty());
    EXPECT_FALSE(fs::exists(twelve[0].path));
}

TEST_F(AskCoordinationTest, PastesWithoutAnOpenAskAreDeletedAtOnce) {
    AskFile copy = pastedCopy();
    onMain([&] { screen->actions().askPaste({copy}); });
    EXPECT_FALSE(fs::exists(copy.path)) << "no entry";
    act(AskAction::of(AskAction::Kind::open));
    // Opening and closing leaves an idle entry behind, a different case from the meeting with no
    // entry above.
    act(AskAction::of(AskAction::Kind::close));
    copy = pastedCopy();
    onMain([&] { screen->actions().askPaste({copy}); });
    EXPECT_FALSE(fs::exists(copy.path)) << "idle";
    // No panel shown: deleted as well.
    onMain([this] { controller->setPageInFront(true); });
    ASSERT_FALSE(screen->panel);
    copy = pastedCopy();
    onMain([&] { screen->actions().askPaste({copy}); });
    EXPECT_FALSE(fs::exists(copy.path));
}

TEST_F(AskCoordinationTest, ClosingReturnsToThePillAndNarrowsLater) {
    act(AskAction::send("Recap"));
    act(AskAction::of(AskAction::Kind::close));
    EXPECT_TRUE(shown().isIdle());
    EXPECT_TRUE(shown().wide);
    // The delay lies between 0.29 and 0.31 s: still wide at the first, narrow at the second.
    rt->advance(0.29);
    EXPECT_TRUE(shown().wide);
    rt->advance(0.02);
    EXPECT_FALSE(shown().wide);

    // Opening again within the delay keeps the panel wide.
    act(AskAction::of(AskAction::Kind::open));
    act(AskAction::of(AskAction::Kind::close));
    rt->advance(0.1);
    act(AskAction::of(AskAction::Kind::open));
    // 0.6 s after the close, well past the time when that close would have narrowed the panel; a
    // narrowing still pending would show here.
    rt->advance(0.5);
    EXPECT_TRUE(shown().isField());
    EXPECT_TRUE(shown().wide);
}

TEST_F(AskCoordinationTest, EscapeAndLosingTheKeyboardCloseOnlyAnEmptyQuestionField) {
    act(AskAction::of(AskAction::Kind::open));
    // Escape in the follow-up field only gives the keyboard back.
    int back = screen->keysGivenBack;
    // The input passed along tells the controller which field Escape was pressed in, and so
    // whether to close the question.
    onMain([this] { screen->actions().askEscape(&screen->follow); });
    EXPECT_TRUE(shown().isField());
    EXPECT_EQ(screen->keysGivenBack, back + 1);
    // Clicking elsewhere with typed text keeps the field.
    screen->field.field()->insertText("half a question");
    onMain([this] { screen->actions().panelResignedKey(); });
    EXPECT_TRUE(shown().isField());
    // Escape in the question field closes it and empties it.
    onMain([this] { screen->actions().askEscape(&screen->field); });
    EXPECT_TRUE(shown().isIdle());
    EXPECT_EQ(screen->field.text(), "");
    // An empty field closes when the panel loses the keyboard.
    act(AskAction::of(AskAction::Kind::open));
    onMain([this] { screen->actions().panelResignedKey(); });
    EXPECT_TRUE(shown().isIdle());
    // With a file attached it stays.
    act(AskAction::of(AskAction::Kind::open));
    // No text is typed, so the attached file alone must keep the field open.
    onMain([this] { screen->actions().askPaste({{"A", "a.pdf", "/x/a.pdf", false}}); });
    onMain([this] { screen->actions().panelResignedKey(); });
    EXPECT_TRUE(shown().isField());
}

TEST_F(AskCoordinationTest, HidingThePanelDropsAnOpenFieldAtOnceButKeepsACard) {
    act(AskAction::of(AskAction::Kind::open));
    AskFile copy = pastedCopy();
    onMain([&] { screen->actions().askPaste({copy}); });
    onMain([this] { controller->setPageInFront(true); });
    // Read from the controller, since there is no panel for shown() to look into. It is a copy and
    // doesn't follow later changes.
    auto entry = controller->asks().at("M1");
    EXPECT_TRUE(entry.isIdle());
    EXPECT_FALSE(entry.wide) << "at once, without the delay";
    EXPECT_FALSE(fs::exists(copy.path));

    onMain([this] { controller->setPageInFront(false); });
    act(AskAction::send("Recap"));
    onMain([this] { controller->setPageInFront(true); });
    // Hidden and shown again: a sent question must come through this, unlike the open field above.
    onMain([this] { controller->setPageInFront(false); });
    ASSERT_TRUE(shown().card());
    EXPECT_EQ(shown().card()->question, "Recap");
}

TEST_F(AskCoordinationTest, StaleCopiesGoAtStart) {
    fs::create_directories(dir / "paste" / makeUuid());
    fs::create_directories(dir / "paste" / "mine");
    // Copied before the controller goes, so that the new one starts on the same paste folder.
    auto c = controller->configuration();
    controller.reset();
    controller = std::make_unique<MeetingNotesController>(c, sim->platform, MeetingNotesController::Seams{});
    onMain([this] { controller->start(); });
    // Only folders named by a UUID are ours to delete.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "paste"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(dir / "paste" / "mine"));
}

TEST_F(AskCoordinationTest, AnEndedMeetingsAskGoesWhenTheNextMeetingStarts) {
    act(AskAction::send("Recap"));
    onMain([this] { controller->endMeeting(); });
    onMain([this] { screen->actions().mistakeKeep(); });
    // The ended meeting stays in the open panel, where a question is begun.
    ASSERT_TRUE(screen->panel);
    ASSERT_EQ(screen->panel->meetingID, "M1");
    act(AskAction::of(AskAction::Kind::open));
    AskFile copy = pastedCopy();
    onMain([&] { screen->actions().askPaste({copy}); });
    ASSERT_TRUE(fs::exists(copy.path));
    // Starting M2 must clear what is kept for M1, including the open field and the copy attached
    // to it.
    onMain([this] { controller->startManually(); });
    EXPECT_TRUE(controller->asks().empty());
    EXPECT_FALSE(fs::exists(copy.path));
    ASSERT_TRUE(screen->panel);
    EXPECT_EQ(screen->panel->meetingID, "M2");
    // The new meeting starts with no question, though one was being written in this same panel.
    EXPECT_TRUE(shown().isIdle());
}

} // namespace
} // namespace zelto
