// The live panel's face of the meeting screen: the panel, the audio-check
// card, the ending capsule, the pop-up menus, the notes editor and the pill
// placement a drop of the panel changes, with the actions the person takes
// there. The live-panel coordinator sees the screen through it alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/stage_manager_strip.h"
#include "protocol/pill_placement.h"
#include "ui/model/health.h"
#include "ui/model/meeting_panel.h"
#include "ui/model/panel_layout.h"
#include "ui/panels/pop_up_menu.h"

namespace zelto {

using PopUpMenuItem = PopUpMenu::Item;

struct LivePanelActions {
    // The panel's view callbacks, each with the model the view was built
    // from; the window's drop and resize; the notes editor's edit.
    std::function<void(PanelAction, const MeetingPanel&)> panelAction;
    std::function<void(PillMenuItem)> panelFix;
    std::function<void(PanelTab, const MeetingPanel&)> panelTab;
    std::function<void(const std::string&, const MeetingPanel&)> panelAddToNotes;
    std::function<void(const MeetingPanel&)> panelMissed;
    std::function<void()> panelCaughtUp;
    std::function<void(bool, const MeetingPanel&)> panelDiscardAnswer;
    std::function<void(const Rect&)> panelDropped;
    std::function<void(const Rect&)> panelResized;
    std::function<void(const std::string&, int64_t, const std::string&)> notesEdit;
    // A choice in the device or more menu (the menu's item name).
    std::function<void(const std::string&)> menuChosen;
    // The audio-check card and the ending capsule; the pointer over the
    // panel or the capsule.
    std::function<void(AudioCheck::Action)> audioCheckAction;
    std::function<void()> endingOpen, endingClose;
    std::function<void(bool)> endingHover;
};

class LivePanelFace {
public:
    virtual ~LivePanelFace() = default;

    virtual void showPanel(const MeetingPanel&, bool /*faded*/) {}
    virtual void hidePanel(bool /*shrinking*/) {}
    virtual void hideAudioCheck() {}
    // The audio-check card beside the live panel when it shows, else the pill.
    virtual void showAudioCheck(const AudioCheck&) {}
    // The capsule beside the pill after a meeting; hidden over `fadingFor` s.
    virtual void showEnding(NotesEnding) {}
    virtual void hideEnding(double /*fadingFor*/) {}
    // A pop-up menu at the pointer: its items (named by what they report).
    virtual void showMenu(std::vector<PopUpMenuItem>) {}
    // The notes editor of the live panel: a revision, and sending the edit now.
    virtual void receiveNotes(const std::string&, int64_t, const std::string&) {}
    virtual void sendNotes() {}
    // Typing in the notes has not gone out yet.
    virtual bool notesWaiting() { return false; }
    // The live panel's frame now (its target while it animates); none while hidden.
    virtual std::optional<Rect> panelFrame() { return std::nullopt; }
    // The pill's frame and visible frame, and the edge things stand at.
    virtual Rect pillFrame() { return {}; }
    virtual Rect pillVisibleFrame() { return {}; }
    // Remembers a new pill placement the user made (persisted); `screen`
    // names where the panel was dropped.
    virtual void rememberPlacement(const PillPlacement&, std::optional<ScreenInfo>) {}
    virtual PillPlacement savedPlacement() { return {}; }
    virtual std::optional<StageManagerStrip::Edge> strip() { return std::nullopt; }
    // The discard question waits for a click elsewhere, which calls `dismissed`.
    virtual void watchDismissal(std::function<void()>) {}
    virtual void stopDismissal() {}
};

} // namespace zelto
