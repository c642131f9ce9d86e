// The Ask inputs in a live panel window on the simulated window server.
#include "ui/panels/ask_area.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/panel_test.h"
#include "common/temp_dir.h"
#include "platform/pasteboard.h"
#include "platform/sim/sim_desktop.h"
#include "support/json.h"
#include "ui/ask/pasted_image.h"
#include "ui/panels/live_panel_controller.h"
#include "ui/theme.h"

namespace zelto {
namespace {

using test::TempDir;

// Sets up an AskArea over a live panel. Its submit, paste and escape callbacks all append to one
// log, so a test can check their order as well as their content. Members are destroyed in reverse
// order: area goes before the live controller it was built on, and the temporary folder goes last.
class AskAreaTest : public test::PanelTest {
protected:
    static void SetUpTestSuite() { Theme::registerFonts(); }
    void SetUp() override {
        PanelTest::SetUp();
        installSimDesktop(platform, *world); // the pasteboard
        live = std::make_unique<LivePanelController>(platform);
        area = std::make_unique<AskArea>(*live, platform, dir / "paste");
        area->onAskSubmit = [this](const std::string& t) { log.push_back("submit " + t); };
        area->onAskPaste = [this](const std::vector<AskFile>& f) {
            log.push_back("paste " + std::to_string(f.size()));
            pasted.insert(pasted.end(), f.begin(), f.end());
        };
        // The callback gets the input that sent it, and comparing pointers tells the two apart. An
        // input other than the question field is logged as the follow-up.
        area->onAskEscape = [this](AskInput* in) {
            log.push_back(in == area->askField().get() ? "escape ask" : "escape followUp");
        };
    }
    // The panel with the question field open.
    void showField() {
        LivePanelView v;
        v.panel.meetingID = "M";
        v.panel.appName = "Zoom";
        v.panel.ask.stage = PanelAsk::Field{};
        v.panel.ask.wide = true;
        // The view must carry the controller's own inputs, since the tests reach the field through
        // area and the keys through live, and both have to meet in the same object.
        v.askField = live->askField;
        v.followUp = live->followUp;
        live->show(v, {1000, 400, 400, 380}, {1400, 500, 22, 110});
        area->shown(v.panel);
        rt.advance(1);
    }
    // Replaces the simulated pasteboard by wrapping the given JSON in a "pasteboard" object. The
    // ASSERT leaves only this helper, so a test goes on after a failure here.
    void board(const std::string& json) {
        auto error = world->apply(*parseJson(R"({"pasteboard":)" + json + "}"));
        ASSERT_FALSE(error) << *error;
    }

    TempDir dir;
    std::unique_ptr<LivePanelController> live;
    std::unique_ptr<AskArea> area;
    std::vector<std::string> log;
    std::vector<AskFile> pasted;
};

TEST_F(AskAreaTest, TheFieldTakesTheKeyboardAndReturnSubmits) {
    showField();
    AskInput& field = *area->askField();
    ASSERT_TRUE(live->hosting()->focusField("ask"));
    EXPECT_TRUE(live->panel().isKey());
    EXPECT_TRUE(field.focused);
    EXPECT_FALSE(area->followUp()->focused);
    ASSERT_TRUE(live->hosting()->insertText("What was decided?"));
    EXPECT_FALSE(field.isEmpty);
    EXPECT_TRUE(live->hosting()->keyDown({36, 0}));
    EXPECT_TRUE(live->hosting()->keyDown({53, 0}));
    // Return came first and Escape second. Escape neither submits again nor adds a second entry.
    EXPECT_EQ(log, (std::vector<std::string>{"submit What was decided?", "escape ask"}));
    // Giving the keys back unfocuses both inputs.
    live->giveBackKeys();
    EXPECT_FALSE(field.focused);
    EXPECT_FALSE(live->panel().isKey());
}

TEST_F(AskAreaTest, TheSendDiscStartsComingInWhenTheFirstCharacterIsTyped) {
    showField();
    ASSERT_TRUE(live->hosting()->focusField("ask"));
    rt.advance(1);
    ASSERT_TRUE(live->hosting()->insertText("W"));
    // The ease-out takes 0.12 s, so 0.06 s gives 1 − (1 − 0.5)² = 0.75 of the way, and 0.6 + 0.4 ×
    // 0.75 = 0.9.
    rt.advance(0.06);
    // Halfway through its ease-out: grown from 0.6 to 0.9.
    double scale = -1;
    auto laid = live->hosting()->laidOut();
    // The disc is the scaled node 24 pt wide. Without one, scale stays −1 and the check below
    // fails.
    for (const kit::LayoutNode* n : kit::find(laid, kit::Node::Kind::scale))
        if (n->frame.width == 24) scale = n->node->scale;
    EXPECT_NEAR(scale, 0.9, 0.01);
}

TEST_F(AskAreaTest, OpeningBeforeTheFieldIsShownFocusesItOnceShown) {
    // With no window yet the request can only be remembered, and showField then fulfils it.
    area->askField()->takeKeyboard();
    EXPECT_FALSE(area->askField()->focused);
    showField();
    EXPECT_TRUE(area->askField()->focused);
    EXPECT_EQ(live->hosting()->focusedField(), "ask");
}

TEST_F(AskAreaTest, ThePasteKeyBringsAnImageAsAPrivateCopyAndTextAsText) {
    showField();
    ASSERT_TRUE(live->hosting()->focusField("ask"));
    std::vector<uint8_t> rgba(3 * 3 * 4, 128);
    auto png = dir / "shot.png";
    // The temporary stream closes at the end of this statement, so the picture is fully on disk
    // before the pasteboard names its path.
    std::ofstream(png, std::ios::binary) << *PastedImage::encodePng(rgba.data(), 3, 3);
    board(R"({"items":[{"kind":"png","path":")" + png.string() + R"("}]})");
    EXPECT_TRUE(live->hosting()->keyDown({9, kit::KeyPress::command}));
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_TRUE(pasted[0].pasted);
    EXPECT_EQ(pasted[0].name, "Pasted image.png");
    struct stat file {}, folder {};
    // lstat does not follow a symbolic link, so the modes checked are those of the entries
    // themselves.
    ASSERT_EQ(::lstat(pasted[0].path.c_str(), &file), 0);
    ASSERT_EQ(::lstat(std::filesystem::path(pasted[0].path).parent_path().c_str(), &folder), 0);
    // The mask drops the file type bits and leaves the permissions: owner only, for the copy and
    // for its folder.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(area->askField()->text(), "");

    board(R"({"items":[{"kind":"text","text":"pasted words"}]})");
    EXPECT_TRUE(live->hosting()->keyDown({9, kit::KeyPress::command}));
    EXPECT_EQ(area->askField()->text(), "pasted words");
    // pasted grows over the whole test, so a count still at 1 shows that the text paste reported
    // no file.
    EXPECT_EQ(pasted.size(), 1u);
}

} // namespace
} // namespace zelto
