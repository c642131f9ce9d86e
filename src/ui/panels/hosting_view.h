// Panel content drawn from a view tree: sized to the view, it takes the
// first click at once, reports hover of the whole panel and of its views,
// clicks the view under the pointer, and reads out texts and controls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/windows.h"
#include "ui/kit/layout.h"
#include "ui/kit/render.h"
#include "ui/kit/text_field.h"
#include "ui/kit/view.h"

namespace zelto {

// The kit's pixels as a panel's, and a panel's drawing written as a PNG.
PanelPixels panelPixels(kit::Bitmap bitmap);
std::optional<std::string> writePanelPNG(const std::string& path, const std::optional<PanelPixels>& pixels);

class FirstMouseHostingView : public PanelContent {
public:
    using Body = std::function<kit::View(const kit::Environment&)>;
    using EnvironmentSource = std::function<kit::Environment()>;

    FirstMouseHostingView(Body rootView, EnvironmentSource environment);

    // The pointer entered (true) or left (false) the panel.
    std::function<void(bool)> onHover;
    // A secondary click on a view with a context menu: its items and the
    // pointer in screen coordinates. The owner opens the menu.
    std::function<void(std::vector<kit::MenuItem>, Point)> onContextMenu;

    void setRootView(Body rootView);
    // The view's ideal size.
    Size fittingSize() const;
    // The view is laid out in this size (the panel's content size).
    void setSize(Size size);
    Size size() const { return size_; }
    // The view tree as laid out now.
    kit::LaidOut laidOut() const;
    // The root view built for an environment.
    kit::View view(const kit::Environment& env) const { return body_(env); }
    kit::Environment environment() const { return environment_(); }
    // What the pointer does to the named controls now: lay the view out with
    // it wherever it is drawn, so buttons show their hover and pressed looks.
    const kit::PointerState& pointerState() const { return pointerState_; }
    // Builds the view again (its state changed), keeping what the pointer is
    // over and pressing, without hover callbacks.
    void refresh();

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

    // The text field that takes the window's keys (the first responder).
    void makeFirstResponder(const std::shared_ptr<kit::TextField>& field, std::string name);
    void resignFirstResponder();
    std::shared_ptr<kit::TextField> firstResponder() const { return responder_.lock(); }
    // Lays the view out now, so that its scroll areas and fields learn their
    // geometry (what drawing the window would do).
    void display();

private:
    // From the panel's coordinates (y up) into the view's (y down).
    Point viewPoint(Point local) const { return {local.x, size_.height - local.y}; }
    void hoverNode(const kit::LayoutNode* node);
    // The pointer looks follow what the pointer is over and pressing.
    void updatePointerState();

    Body body_;
    EnvironmentSource environment_;
    Size size_;
    // The layout the pointer acts on, kept from entering to the release.
    std::optional<kit::LaidOut> tracked_;
    const kit::LayoutNode* hovered_ = nullptr;
    const kit::LayoutNode* pressed_ = nullptr;
    kit::PointerState pointerState_;
    // The pressed view's pointer handler: it follows the drag to the release
    // even when the view is rebuilt meanwhile.
    std::function<void(const kit::PointerEvent&)> pressedPointer_;
    Point pressPoint_;
    Point pressScreen_;
    Point lastPointer_;
    std::weak_ptr<kit::TextField> responder_;
    std::string responderName_;
    bool windowKey_ = false;
};

} // namespace zelto
