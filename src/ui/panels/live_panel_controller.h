// The window of the live panel: it grows out of the pill, shrinks back into
// it, glides when only its place changes, springs when its size changes and
// morphs when it jumps to another screen edge; the user drags it by its title
// row and resizes it by its bottom strip. It takes the keyboard only while the
// user types in the notes (or an Ask field) and hands it back after. Every
// animation records a generation; a completion acts only while it is current.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/windows.h"
#include "protocol/pill_placement.h"
#include "runtime/runtime.h"
#include "ui/live/frame_spring.h"
#include "ui/live/notes_editor.h"
#include "ui/panels/floating_panel.h"
#include "ui/panels/hosting_view.h"
#include "ui/views/live_panel_view.h"

namespace zelto {

// The panel's content: the hosted view, pinned at its final size to the
// pill's side while the window morphs, over a bare surface that shows only
// then.
class MorphView : public PanelContent {
public:
    static constexpr double cornerRadius = 16;

    struct Pin {
        Size size;
        PillPlacement::Edge edge = PillPlacement::Edge::right;
        bool operator==(const Pin&) const = default;
    };

    explicit MorphView(FloatingPanel& panel) : panel_(panel) {}

    std::shared_ptr<FirstMouseHostingView> content() const { return content_; }
    void setContent(std::shared_ptr<FirstMouseHostingView> content);
    const std::optional<Pin>& pin() const { return pin_; }
    void setPin(std::optional<Pin> pin);
    bool morphing = false;
    bool surfaceShown = false;
    // The hosted content's opacity (faded in after a morph, out in a hide).
    double contentAlpha = 1;

    // Sizes the content: the pin's size, else the window's.
    void place();
    // Where the content sits in the window (window coordinates, y up).
    Rect contentFrame() const;

    bool hitTest(Point local) const override;
    void mouse(const MouseEvent& event) override;
    std::vector<std::string> texts() const override;
    std::vector<PanelControl> controls() const override;
    bool press(const std::string& control) override;
    std::optional<std::string> writePNG(const std::string& path, double scale, bool dark) const override;
    std::optional<PanelPixels> draw(double scale, bool dark) const override;
    bool keyDown(const PanelKey& key) override;
    bool insertText(const std::string& text) override;
    bool focusField(const std::string& name) override;
    std::optional<std::string> focusedField() const override;
    bool scroll(Point local, double dy) override;
    void keyChanged(bool key) override;
    std::optional<std::string> toolTip(Point local) const override;

private:
    MouseEvent toContent(const MouseEvent& event) const;

    FloatingPanel& panel_;
    std::shared_ptr<FirstMouseHostingView> content_;
    std::optional<Pin> pin_;
};

class LivePanelController {
public:
    static constexpr double morphDuration = 0.22;
    static constexpr double contentDelay = 0.132;
    static constexpr double contentFade = 0.088;
    static constexpr double glideDuration = 0.18;
    static constexpr double hideFade = 0.088;
    // Display refreshes of the spring.
    static constexpr double frameInterval = 1.0 / 60;

    struct Drag {
        Point mouse;
        Rect frame;
    };

    explicit LivePanelController(Platform& platform);
    ~LivePanelController();
    LivePanelController(const LivePanelController&) = delete;
    LivePanelController& operator=(const LivePanelController&) = delete;

    FloatingPanel& panel() { return panel_; }
    const std::shared_ptr<NotesEditor>& notes() const { return notes_; }
    const std::shared_ptr<MorphView>& surface() const { return surface_; }
    const std::shared_ptr<FirstMouseHostingView>& hosting() const { return hosting_; }
    const std::shared_ptr<LivePanelViewState>& viewState() const { return viewState_; }
    // The Ask inputs of the panel, supplied by the Ask area (none until then).
    std::shared_ptr<AskInput> askField;
    std::shared_ptr<AskInput> followUp;

    // The panel stopped being the key window (fields are unfocused first).
    std::function<void()> onResignKey;
    // The Ask fields lose the keyboard (the Ask area clears their focus).
    std::function<void()> onAskUnfocus;
    std::function<void(bool)> onHover;
    std::function<void(const Rect&)> onDropped;
    std::function<void(const Rect&)> onResized;

    void show(LivePanelView view, const Rect& frame, const Rect& pill);
    void hide(std::optional<Rect> shrinkingTo);
    void dragChanged();
    void resizeChanged(const Rect& area);
    void dragEnded();
    void resizeEnded();
    void giveBackKeys();

    const std::optional<Rect>& heading() const { return heading_; }
    const std::optional<Drag>& drag() const { return drag_; }
    void clearDrag() { drag_.reset(); }
    bool hiding() const { return hiding_; }
    long long morphs() const { return morphs_; }
    long long draws() const { return draws_; }
    bool springRunning() const { return spring_.running(); }
    // The frame the panel is heading to, else where it is.
    Rect targetFrame() const { return heading_ ? *heading_ : panel_.frame(); }

private:
    void morph(const Rect& from, const Rect& to, PillPlacement::Edge edge);
    void resize(const Rect& to);
    void glide(const Rect& to);
    void settle();
    void tick();
    std::optional<Point> gestureMouse();
    void unkey();
    void activateFrontmost();
    void redraw();
    std::function<void()> guarded(std::function<void(LivePanelController&)> action);

    Platform& platform_;
    Executor& main_;
    FloatingPanel panel_;
    std::shared_ptr<NotesEditor> notes_;
    std::shared_ptr<MorphView> surface_;
    std::shared_ptr<FirstMouseHostingView> hosting_;
    std::shared_ptr<LivePanelViewState> viewState_;
    std::optional<LivePanelView> view_;
    FrameSpring spring_;
    TimerHandle springTimer_;
    TimerHandle titleTimer_;
    std::optional<Drag> drag_;
    bool hiding_ = false;
    long long morphs_ = 0;
    std::optional<Rect> heading_;
    long long draws_ = 0;
    std::shared_ptr<LivePanelController*> alive_;
};

} // namespace zelto
