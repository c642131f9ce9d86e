// The live panel beside the pill: what it shows of the running meeting (tab,
// lines added to the notes, shades, lines missed while it was away), what its
// buttons, tabs, chips and the discard question do, drops and resizes of its
// window, what stays on screen after a meeting (the ended meeting in the
// panel or the ending capsule) and for how long, the device and more menus,
// the hint card's fix and the audio check. Lives on the main thread; what it
// cannot decide itself it reports to the controller through the callbacks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller/capture_session.h"
#include "controller/live_panel_face.h"
#include "controller/menu_target.h"
#include "protocol/live_meeting.h"
#include "runtime/runtime.h"
#include "ui/live/device_menu.h"
#include "ui/model/meeting_clock.h"
#include "ui/model/meeting_panel.h"

namespace zelto {

class UserDefaults;
struct Platform;

// What remains of the meeting that ended last.
struct EndedMeeting {
    std::string meetingID;
    std::optional<std::string> appName;
    MeetingClock clock;
    std::vector<LiveLine> lines;
    std::vector<PauseMark> pauses;
    double since = 0;
    NotesEnding ending = NotesEnding::writing;
    std::optional<double> readyAt;
    bool operator==(const EndedMeeting&) const = default;
};

class LivePanelCoordinator {
public:
    // `defaults` keeps whether the panel is open; none keeps nothing.
    LivePanelCoordinator(std::shared_ptr<LivePanelFace> screen, Platform& platform, CaptureSession& capture,
                         std::shared_ptr<UserDefaults> defaults);
    ~LivePanelCoordinator();
    LivePanelCoordinator(const LivePanelCoordinator&) = delete;
    LivePanelCoordinator& operator=(const LivePanelCoordinator&) = delete;

    // What the panel asks of the controller.
    std::function<void()> onChange;             // what shows is drawn again
    std::function<void()> onMoved;              // the panel was dropped: all beside the pill moves
    std::function<void(bool)> onPause;          // pause (true) or resume
    std::function<void()> onEndMeeting;
    std::function<void()> onStartNewMeeting;
    // The discard question opened for a meeting, or closed; a meeting discarded.
    std::function<void(std::optional<std::string>)> onDiscardAsk;
    std::function<void(const std::string&)> onDiscard;
    // "What did I miss" for a meeting; the panel went with the meeting shown.
    std::function<void(const std::string&)> onAskMissed;
    std::function<void(const std::string&)> onHidden;
    // A meeting's Ask area, when it has one.
    std::function<const PanelAsk*(const std::string&)> askOf;
    // The device menu as it stands, and a microphone or meeting audio picked in it.
    std::function<DeviceMenu()> deviceMenu;
    std::function<void(const std::optional<std::string>&)> onMicrophoneChosen;
    std::function<void(MeetingAudio)> onMeetingAudioChosen;

    // What the panel tells the parent.
    std::function<void(std::optional<PanelTab>)> onOpenZelto;
    std::function<void()> onEndingClosed;
    std::function<void()> onOpenSettings;
    std::function<void(const std::string&, const std::string&)> onAddToNotes;
    std::function<void(const std::string&, int64_t, const std::string&)> onNotesEdit;
    std::function<void(const std::string&, bool)> onUseAfterMeeting;
    std::function<void(const std::string&)> onUseLiveText;
    std::function<void(const std::string&)> onDismissLanguageHint;

    // The panel's, the ending's, the menus' and the audio check's actions.
    void installActions(LivePanelActions& actions);

    // Open: the person wants the panel instead of the pill.
    bool isOpen() const { return open_; }
    // The panel stands in for the pill now (open, and the page not in front).
    bool wanted() const { return open_ && !pageInFront_; }
    bool isShown() const { return shown_; }
    // The meeting whose panel is shown.
    std::optional<std::string> shownMeeting() const;

    // The pill was clicked: the panel opens.
    void open();
    // The parent's page came to the front or went: false when unchanged.
    bool setPageInFront(bool front);
    void setEndingNotice(bool enabled) { endingNoticeEnabled_ = enabled; }

    // Shows the running meeting's panel, dressed with what the panel keeps of it.
    void showMeeting(MeetingPanel panel, bool faded);
    // Hides the panel; `shrinking` into the pill.
    void hide(bool shrinking);
    // No meeting records (the pill is gone): the discard question, the
    // ended meeting or nothing stays; the started-by-mistake card, while open, keeps the panel away.
    void showWithoutMeeting(bool discardAsked, bool mistakeOpen);
    // The next show draws even an unchanged panel (it moved; the words changed).
    void forgetShown() { shownPanel_.reset(); }
    void redrawNext() { redrawNext_ = true; }

    // A meeting started recording; the one recording ended, leaving `ended`
    // to the panel or the ending capsule (none when it was discarded).
    void meetingStarted();
    void meetingEnded(std::optional<EndedMeeting> ended);
    // The parent's transcript of a meeting came with `fresh` lines.
    void linesArrived(const std::string& meetingID, const std::vector<LiveLine>& lines,
                      const std::vector<const LiveLine*>& fresh);
    // The ended meeting's notes are ready or gone; false when they are not its.
    bool notesOutcome(const std::string& meetingID, NotesOutcome outcome);
    const std::optional<EndedMeeting>& ended() const { return ended_; }
    // The ended meeting leaves the screen, fading or at once.
    void endEnding(bool fading = false);

    // The hint card's fix: the device menu or the settings it names.
    void fix(const HealthProblem::Action& action);
    // The audio check gives way to the hint card, or draws again.
    void hideAudioCheck();
    void redrawAudioCheck();

private:
    double now() const;
    template <class F>
    auto guarded(F fn);

    void panelAction(PanelAction action, const MeetingPanel& panel);
    void select(PanelTab tab, const std::string& meetingID);
    void fold();
    void askDiscard(const std::string& meetingID);
    void answerDiscard(bool discard, const std::string& meetingID);
    void redraw(std::optional<MeetingPanel> panel);
    void show(const MeetingPanel& panel, bool faded);
    void dropped(const Rect& frame);
    void resized(const Rect& frame);
    MeetingPanel endedPanel() const;
    void scheduleEnding();
    void expireEnding(double at);
    void showAudioCheck(AudioCheck::State state);
    void audioCheckAction(AudioCheck::Action action);
    void playTestSound();
    void showDeviceMenu();
    void showMoreMenu(const MeetingPanel& panel);
    void chose(const MenuTarget::Choice& choice);
    void moreSelected(PillMenuItem item);

    std::shared_ptr<LivePanelFace> screen_;
    Platform& platform_;
    CaptureSession& capture_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    bool open_ = false;
    bool pageInFront_ = false;
    bool shown_ = false;
    std::optional<MeetingPanel> shownPanel_;
    bool shownFaded_ = false;
    bool redrawNext_ = false;
    std::map<std::string, PanelTab> tabs_;
    int unseenWhileNotes_ = 0;
    std::map<std::string, std::set<std::string>> added_;
    std::map<std::string, std::map<std::string, int>> shades_;
    std::optional<double> hiddenSince_;
    std::optional<std::string> firstUnseen_;
    std::optional<double> firstUnseenAt_;
    std::optional<std::string> missedFrom_;
    std::optional<MissedSpan> missedSpan_;
    std::optional<EndedMeeting> ended_;
    bool endingHovered_ = false;
    bool endingNoticeEnabled_ = true;
    TimerHandle endedTimer_;
    std::optional<AudioCheck> audioCheck_;
    std::shared_ptr<MenuTarget> menuTarget_;
};

} // namespace zelto
