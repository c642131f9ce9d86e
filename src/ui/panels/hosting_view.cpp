#include "ui/panels/hosting_view.h"

#include "ui/kit/render.h"

namespace zelto {

FirstMouseHostingView::FirstMouseHostingView(Body rootView, EnvironmentSource environment)
    : body_(std::move(rootView)), environment_(std::move(environment)) {}

void FirstMouseHostingView::setRootView(Body rootView) {
    body_ = std::move(rootView);
    tracked_.reset();
    hovered_ = pressed_ = nullptr;
}

Size FirstMouseHostingView::fittingSize() const { return kit::idealSize(body_(environment_())); }

void FirstMouseHostingView::setSize(Size size) {
    size_ = size;
    tracked_.reset();
    hovered_ = pressed_ = nullptr;
}

kit::LaidOut FirstMouseHostingView::laidOut() const { return kit::layout(body_(environment_()), size_); }

bool FirstMouseHostingView::hitTest(Point local) const {
    return Rect{0, 0, size_.width, size_.height}.contains(local);
}

void FirstMouseHostingView::hoverNode(const kit::LayoutNode* node) {
    if (node == hovered_) return;
    auto before = hovered_;
    hovered_ = node;
    // Copies: a hover action may replace this view's tree.
    auto leave = before ? before->node->hover : nullptr;
    auto enter = node ? node->node->hover : nullptr;
    if (leave) leave(false);
    if (enter) enter(true);
}

void FirstMouseHostingView::mouse(const MouseEvent& event) {
    using Type = MouseEvent::Type;
    if (!tracked_ || (event.type == Type::entered && !pressed_)) {
        hovered_ = pressed_ = nullptr;
        tracked_ = laidOut();
    }
    const kit::LayoutNode* under = kit::hitTest(*tracked_, viewPoint(event.local));
    switch (event.type) {
    case Type::entered:
        if (onHover) onHover(true);
        hoverNode(under);
        break;
    case Type::moved:
    case Type::dragged:
        hoverNode(under);
        break;
    case Type::exited:
        hoverNode(nullptr);
        if (onHover) onHover(false);
        break;
    case Type::down:
        pressed_ = under;
        break;
    case Type::up: {
        auto pressed = pressed_;
        pressed_ = nullptr;
        // A click: released over the view it was pressed on.
        if (pressed && pressed == under && pressed->node->isEnabled && pressed->node->click) {
            auto action = pressed->node->click; // the action may replace this view's tree
            action();
        }
        break;
    }
    }
}

std::vector<std::string> FirstMouseHostingView::texts() const { return kit::texts(laidOut()); }

std::vector<PanelControl> FirstMouseHostingView::controls() const {
    std::vector<PanelControl> out;
    for (auto& c : kit::controls(laidOut())) out.push_back({c.name, c.text, c.enabled});
    return out;
}

bool FirstMouseHostingView::press(const std::string& control) {
    auto laid = laidOut();
    const kit::LayoutNode* node = kit::findControl(laid, control);
    if (!node || !node->node->isEnabled || !node->node->click) return false;
    auto action = node->node->click;
    action();
    return true;
}

std::optional<std::string> FirstMouseHostingView::writePNG(const std::string& path, double scale,
                                                           bool dark) const {
    kit::Environment env = environment_();
    env.scheme = dark ? kit::ColorScheme::dark : kit::ColorScheme::light;
    kit::RenderOptions options;
    options.scale = scale;
    options.scheme = env.scheme;
    auto png = kit::renderPNG(kit::layout(body_(env), size_), options);
    if (!kit::writePNG(path, png)) return "cannot write " + path;
    return std::nullopt;
}

} // namespace zelto
