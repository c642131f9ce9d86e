// The meeting screen with the live panel: the panel window and its view, the
// audio-check card, the ending capsule and the pop-up menus, on top of the
// pill, tooltip, prompt and cards of the panel screen.
#pragma once

#include <filesystem>
#include <memory>

#include "controller/panel_meeting_screen.h"
#include "ui/panels/ask_area.h"
#include "ui/panels/card_panel_controller.h"
#include "ui/panels/live_panel_controller.h"
#include "ui/panels/panel_dismissal.h"
#include "ui/panels/pop_up_menu.h"

namespace zelto {

class LiveMeetingScreen : public PanelMeetingScreen {
public:
    // Pasted Ask images are copied into `pasteFolder`.
    LiveMeetingScreen(Platform& platform, std::shared_ptr<UserDefaults> defaults, std::filesystem::path pasteFolder);
    ~LiveMeetingScreen() override;

    void setActions(Actions actions) override;

    void showPanel(const MeetingPanel& panel, bool faded) override;
    void hidePanel(bool shrinking) override;
    void showAudioCheck(const AudioCheck& check) override;
    void hideAudioCheck() override;
    void showEnding(NotesEnding ending) override;
    void hideEnding(double fadingFor) override;
    void showMenu(std::vector<PopUpMenuItem> items) override;
    void receiveNotes(const std::string& meetingID, int64_t rev, const std::string& text) override;
    void sendNotes() override;
    bool notesWaiting() override;
    std::optional<Rect> panelFrame() override;
    Rect pillFrame() override;
    Rect pillVisibleFrame() override;
    void rememberPlacement(const PillPlacement& placement, std::optional<ScreenInfo> screen) override;
    PillPlacement savedPlacement() override;
    std::optional<StageManagerStrip::Edge> strip() override;
    void watchDismissal(std::function<void()> dismissed) override;
    void stopDismissal() override;
    AskInput* askField() override;
    AskInput* followUp() override;
    void giveBackKeys() override;

    LivePanelController& live() { return *live_; }
    CardPanelController& audioCheckCard() { return audioCheck_; }
    CardPanelController& endingCard() { return ending_; }
    PopUpMenu& menu() { return menu_; }

    // The edge the panel stands at: the pill's, away from the Stage Manager strip.
    PillPlacement::Edge panelEdge() { return pill().shownEdge(); }

protected:
    Rect hintAnchor() override;

private:
    LivePanelView view(const MeetingPanel& panel, bool faded);

    std::unique_ptr<LivePanelController> live_;
    std::unique_ptr<AskArea> ask_;
    CardPanelController audioCheck_;
    CardPanelController ending_;
    PopUpMenu menu_;
    PanelDismissal dismissal_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace zelto
