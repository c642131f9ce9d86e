// The one window kind of every floating panel: borderless, non-activating,
// floating at the status level on every Space, left out of screen capture,
// never the main window, and key only while its owner allows it. Whether it
// reaches a real screen is the window backend's choice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/windows.h"
#include "ui/kit/view.h"

namespace zelto {

struct Platform;
class Clock;

// The owner of a focused text field that takes pastes of files and images
// (an Ask input).
class PasteTarget {
public:
    virtual ~PasteTarget() = default;
    virtual void paste() = 0;
};

// One key-equivalent event as the window sees it.
struct KeyEquivalent {
    static constexpr int keyDown = 10;
    static constexpr uint64_t deviceIndependentMask = 0xffff0000;
    static constexpr uint64_t command = 0x100000;
    int type = keyDown;
    uint64_t flags = 0;
    std::string charactersIgnoringModifiers;
    // Command-V exactly: no Shift, Option or Control with it.
    bool isPaste() const;
};

class FloatingPanel {
public:
    FloatingPanel(Platform& platform, std::string kind);
    FloatingPanel(const FloatingPanel&) = delete;
    FloatingPanel& operator=(const FloatingPanel&) = delete;

    // Whether the panel may become the key window; the owner sets it while
    // text entry is needed.
    void setAllowsKey(bool allows);
    bool allowsKey() const { return window_->allowsKey(); }
    bool canBecomeKey() const { return allowsKey(); }
    bool canBecomeMain() const { return false; }
    bool isKey() const { return window_->isKey(); }
    // Makes the panel key when it is visible and allows it.
    bool makeKeyWindow() { return window_->makeKey(); }
    // Told on the main queue when the panel becomes or stops being key.
    void setKeyObserver(std::function<void(bool)> observer) { window_->setKeyObserver(std::move(observer)); }

    bool isVisible() const { return window_->isVisible(); }
    void orderFrontRegardless() { window_->orderFront(); }
    void orderOut() { window_->orderOut(); }

    Rect frame() const { return window_->frame(); }
    void setFrame(const Rect& frame, bool display) { window_->setFrame(frame, display); }
    double alpha() const { return window_->alpha(); }
    void setAlpha(double alpha) { window_->setAlpha(alpha); }
    void setIgnoresMouseEvents(bool ignores) { window_->setIgnoresMouse(ignores); }
    void setHasShadow(bool shadow) { window_->setHasShadow(shadow); }

    void setContentView(std::shared_ptr<PanelContent> content) { window_->setContent(std::move(content)); }
    std::shared_ptr<PanelContent> contentView() const { return window_->content(); }

    // The Ask field that has the keyboard, while one has; an expired owner
    // still counts as such a field.
    void setPasteField(std::optional<std::weak_ptr<PasteTarget>> field) { pasteField_ = std::move(field); }
    // Command-V in an Ask field goes to its owner's paste and counts as
    // handled; false leaves the event to the system's handling.
    bool performKeyEquivalent(const KeyEquivalent& event);

    // What the views of this panel are built with now.
    kit::Environment environment() const;
    bool reduceMotion() const { return windows_.reduceMotion(); }
    WindowService& windows() const { return windows_; }
    PanelWindow& window() const { return *window_; }

private:
    WindowService& windows_;
    const Clock& clock_;
    std::shared_ptr<PanelWindow> window_;
    std::optional<std::weak_ptr<PasteTarget>> pasteField_;
};

} // namespace zelto
