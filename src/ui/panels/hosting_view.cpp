/*
 * Hosts a view tree in a panel: it lays the tree out, turns mouse events into hover, press, drag,
 * click and menu actions, and passes keys to the focused text field. Mouse handling works on
 * tracked_, a kept layout into which hovered_ and pressed_ point, so those pointers must be
 * renewed or cleared whenever it is replaced. Queries such as texts, controls and toolTip lay out
 * a fresh tree instead. Handlers may rebuild the view, so what they need is copied before they are
 * called. Keyboard focus is held weakly, apart from the tree.
 */
#include "ui/panels/hosting_view.h"

#include "ui/kit/render.h"

namespace zelto {

FirstMouseHostingView::FirstMouseHostingView(Body rootView, EnvironmentSource environment)
    : body_(std::move(rootView)), environment_(std::move(environment)) {}

namespace {

// The child indices from `n` down to `target`.
bool pathTo(const kit::LayoutNode& n, const kit::LayoutNode* target, std::vector<size_t>& path) {
    // On success `path` holds the child indices to the target, for example {1, 0} for the first
    // child of the second child; on failure it is left as it came.
    if (&n == target) return true;
    for (size_t i = 0; i < n.children.size(); ++i) {
        path.push_back(i);
        if (pathTo(n.children[i], target, path)) return true;
        path.pop_back();
    }
    return false;
}

const kit::LayoutNode* namedClickable(const kit::LayoutNode& n, const std::string& name) {
    // A subtree that takes no hits or is fully transparent is skipped whole, so a hidden control
    // of the same name is not found.
    if (!n.node->hitTesting || (n.node->kind == kit::Node::Kind::opacity && n.node->alpha <= 0)) return nullptr;
    if (n.node->name == name && (n.node->click || n.node->pointer)) return &n;
    for (const kit::LayoutNode& c : n.children)
        if (const kit::LayoutNode* f = namedClickable(c, name)) return f;
    return nullptr;
}

// A control to find again in a new layout: by its name, or, unnamed, at the
// same place in the tree with the same kind.
struct ControlKey {
    std::string name;
    kit::Node::Kind kind{};
    std::vector<size_t> path;

    static std::optional<ControlKey> of(const kit::LayoutNode& tree, const kit::LayoutNode* control) {
        if (!control) return std::nullopt;
        ControlKey key{control->node->name, control->node->kind, {}};
        // Only unnamed controls need a path. One that is not in this tree gives no key.
        if (key.name.empty() && !pathTo(tree, control, key.path)) return std::nullopt;
        return key;
    }

    const kit::LayoutNode* find(const kit::LayoutNode& tree) const {
        if (!name.empty()) return namedClickable(tree, name);
        const kit::LayoutNode* n = &tree;
        for (size_t i : path) {
            // The new tree may be smaller than the one the path was taken from.
            if (i >= n->children.size()) return nullptr;
            n = &n->children[i];
        }
        // Another control may have moved into this place, so kind, missing name and clickability
        // must all still match; otherwise the press is dropped.
        const bool same = n->node->kind == kind && n->node->name.empty() && (n->node->click || n->node->pointer);
        return same ? n : nullptr;
    }
};

} // namespace

void FirstMouseHostingView::setRootView(Body rootView) {
    body_ = std::move(rootView);
    refresh();
}

void FirstMouseHostingView::refresh() {
    // Without a kept tree there is no press or hover to carry over.
    if (!tracked_) {
        display();
        return;
    }
    // A press outlives the redraw while its control is still there, so the
    // release still clicks it.
    const auto key = ControlKey::of(tracked_->tree, pressed_);
    // The assignment destroys the tree that pressed_ points into, which is why the key is taken
    // before it.
    tracked_ = laidOut();
    pressed_ = key ? key->find(tracked_->tree) : nullptr;
    // Hover is found again from the last pointer position, as the redraw may have moved another
    // control under a resting pointer. The hover actions are not called here.
    hovered_ = kit::hitTest(*tracked_, lastPointer_);
    updatePointerState();
}

void FirstMouseHostingView::display() {
    // The layout itself is discarded; with an empty size the body is not even called.
    if (size_.width > 0 && size_.height > 0) (void)laidOut();
}

Size FirstMouseHostingView::fittingSize() const { return kit::idealSize(body_(environment_())); }

void FirstMouseHostingView::setSize(Size size) {
    if (size == size_) {
        refresh();
        return;
    }
    size_ = size;
    // A new size makes the kept layout stale. The pointers into it are cleared along with it, and
    // the next mouse event lays out a new one.
    tracked_.reset();
    hovered_ = pressed_ = nullptr;
    pointerState_ = {};
    display();
}

kit::LaidOut FirstMouseHostingView::laidOut() const {
    return kit::layout(body_(environment_()), size_, pointerState_);
}

void FirstMouseHostingView::updatePointerState() {
    const std::string over = hovered_ ? hovered_->node->name : "";
    // Pressed looks only while the pointer stays on the pressed control, as
    // only a release there clicks it.
    pointerState_ = {over, pressed_ && pressed_ == hovered_ ? over : ""};
}

bool FirstMouseHostingView::hitTest(Point local) const {
    return Rect{0, 0, size_.width, size_.height}.contains(local);
}

void FirstMouseHostingView::hoverNode(const kit::LayoutNode* node) {
    // Moves within one control stop here, so its hover action runs once on entering and once on
    // leaving.
    if (node == hovered_) return;
    auto before = hovered_;
    hovered_ = node;
    // Copies: a hover action may replace this view's tree.
    auto leave = before ? before->node->hover : nullptr;
    auto enter = node ? node->node->hover : nullptr;
    updatePointerState();
    if (leave) leave(false);
    if (enter) enter(true);
}

void FirstMouseHostingView::mouse(const MouseEvent& event) {
    using Type = MouseEvent::Type;
    // Entering starts from a fresh layout, unless a press is under way: pressed_ must keep
    // pointing into the tree it came from for the release to count.
    if (!tracked_ || (event.type == Type::entered && !pressed_)) {
        hovered_ = pressed_ = nullptr;
    pointerState_ = {};
        tracked_ = laidOut();
    }
    lastPointer_ = viewPoint(event.local);
    const kit::LayoutNode* under = kit::hitTest(*tracked_, lastPointer_);
    switch (event.type) {
    case Type::entered:
        if (onHover) onHover(true);
        hoverNode(under);
        break;
    case Type::moved:
        hoverNode(under);
        break;
    case Type::dragged:
        hoverNode(under);
        // The handler chosen at the press receives the drags even when the pointer has left its
        // control.
        if (auto handler = pressedPointer_)
            handler({kit::PointerEvent::Phase::dragged, viewPoint(event.local), pressPoint_, event.screen, pressScreen_});
        break;
    case Type::exited:
        hoverNode(nullptr);
        if (onHover) onHover(false);
        break;
    case Type::down: {
        hoverNode(under);
        pressed_ = under;
        updatePointerState();
        // Clears the handler of an earlier press, so a press on empty space or a plain button
        // sends no drags to it.
        pressedPointer_ = nullptr;
        pressPoint_ = viewPoint(event.local);
        pressScreen_ = event.screen;
        if (under && under->node->textField) {
            // The owner first (it may make the window key), then the field
            // takes the keys and places its caret.
            // Copies: the owner may rebuild this view's tree.
            auto field = under->node->textField;
            std::string name = under->node->fieldName;
            Rect frame = under->frame;
            // `under` must not be read after this call, since the tree it belongs to may have been
            // replaced.
            if (auto down = field->onMouseDown) down();
            makeFirstResponder(field, name);
            // Holds the field and its frame as they were at the press, so the drag goes on working
            // after a rebuild.
            pressedPointer_ = [field, frame](const kit::PointerEvent& e) { field->pointer(e, frame); };
        } else if (under && under->node->pointer) {
            pressedPointer_ = under->node->pointer;
        }
        if (auto handler = pressedPointer_)
            handler({kit::PointerEvent::Phase::down, pressPoint_, pressPoint_, event.screen, pressScreen_});
        break;
    }
    case Type::up: {
        if (auto handler = pressedPointer_) {
            // Cleared before the call, so the handler is already released if the up event leads to
            // further events.
            pressedPointer_ = nullptr;
            handler({kit::PointerEvent::Phase::up, viewPoint(event.local), pressPoint_, event.screen, pressScreen_});
        }
        auto pressed = pressed_;
        // The press ends before the action runs, so a refresh started by the action finds no press
        // to carry over.
        pressed_ = nullptr;
        updatePointerState();
        // A click: released over the view it was pressed on.
        if (pressed && pressed == under && pressed->node->isEnabled && pressed->node->click) {
            auto action = pressed->node->click; // the action may replace this view's tree
            action();
        }
        break;
    }
    case Type::secondaryDown: {
        const kit::LayoutNode* owner = kit::contextMenuAt(*tracked_, lastPointer_);
        // Copies: opening the menu may replace this view's tree.
        auto open = onContextMenu;
        if (owner && open) open(owner->node->menu, event.screen);
        break;
    }
    case Type::secondaryUp: break;
    }
}

std::vector<std::string> FirstMouseHostingView::texts() const { return kit::texts(laidOut()); }

std::vector<PanelControl> FirstMouseHostingView::controls() const {
    std::vector<PanelControl> out;
    auto laid = laidOut();
    for (auto& c : kit::controls(laid)) {
        std::optional<Rect> frame;
        if (const kit::LayoutNode* node = kit::findControl(laid, c.name)) {
            const Rect& f = node->frame; // the view's coordinates run down from the top
            // Turns the frame into coordinates running up from the bottom: in a view 100 high, a
            // control at y 10 with height 20 ends at 30 and is reported at y 70.
            frame = Rect{f.x, size_.height - f.maxY(), f.width, f.height};
        }
        out.push_back({c.name, c.text, c.enabled, frame});
    }
    return out;
}

bool FirstMouseHostingView::press(const std::string& control) {
    auto laid = laidOut();
    const kit::LayoutNode* node = kit::findControl(laid, control);
    // Gives false for an unknown, disabled or unclickable control. The kept layout and any mouse
    // press under way are not touched.
    if (!node || !node->node->isEnabled || !node->node->click) return false;
    auto action = node->node->click;
    action();
    return true;
}

std::optional<std::string> FirstMouseHostingView::writePNG(const std::string& path, double scale,
                                                           bool dark) const {
    return writePanelPNG(path, draw(scale, dark));
}

std::optional<PanelPixels> FirstMouseHostingView::draw(double scale, bool dark) const {
    kit::Environment env = environment_();
    // The requested scheme replaces the panel's own, both for building the view and for rendering
    // it; the current hover and press looks are kept.
    env.scheme = dark ? kit::ColorScheme::dark : kit::ColorScheme::light;
    kit::RenderOptions options;
    options.scale = scale;
    options.scheme = env.scheme;
    return panelPixels(kit::renderBitmap(kit::layout(body_(env), size_, pointerState_), options));
}

PanelPixels panelPixels(kit::Bitmap bitmap) {
    return {bitmap.width, bitmap.height, bitmap.stride, std::move(bitmap.pixels)};
}

std::optional<std::string> writePanelPNG(const std::string& path, const std::optional<PanelPixels>& pixels) {
    // Success is an empty optional; a returned string is the error message.
    if (!pixels) return "nothing to draw";
    kit::Bitmap bitmap;
    bitmap.width = pixels->width;
    bitmap.height = pixels->height;
    bitmap.stride = pixels->stride;
    bitmap.pixels = pixels->pixels;
    if (!kit::writePNG(path, kit::encodePNG(bitmap))) return "cannot write " + path;
    return std::nullopt;
}

} // namespace zelto

namespace zelto {

namespace {

const kit::LayoutNode* fieldNamed(const kit::LayoutNode& n, const std::string& name) {
    if (n.node->textField && n.node->fieldName == name) return &n;
    for (const kit::LayoutNode& c : n.children)
        if (const kit::LayoutNode* f = fieldNamed(c, name)) return f;
    return nullptr;
}

// The frontmost scroll area or text field under `p`.
const kit::LayoutNode* scrollerAt(const kit::LayoutNode& n, Point p) {
    // A scroll area hides whatever lies outside its frame, so its children are skipped there.
    // Other nodes are still searched, as their children may reach beyond them.
    if (!n.frame.contains(p) && n.node->kind == kit::Node::Kind::scroll) return nullptr;
    // Later children lie in front, so the search runs from the last to the first.
    for (size_t i = n.children.size(); i-- > 0;)
        if (const kit::LayoutNode* s = scrollerAt(n.children[i], p)) return s;
    if ((n.node->scrollArea || n.node->textField) && n.frame.contains(p)) return &n;
    return nullptr;
}

} // namespace

void FirstMouseHostingView::makeFirstResponder(const std::shared_ptr<kit::TextField>& field, std::string name) {
    auto old = responder_.lock();
    // Stored before the old field loses focus, so code run by that change already sees the new
    // responder.
    responder_ = field;
    responderName_ = std::move(name);
    if (old && old != field) old->setFocus(false);
    // A field chosen while the window is not key gets no focus yet; keyChanged gives it when the
    // window becomes key.
    if (field) field->setFocus(windowKey_);
}

void FirstMouseHostingView::resignFirstResponder() {
    auto old = responder_.lock();
    responder_.reset();
    responderName_.clear();
    if (old) old->setFocus(false);
}

void FirstMouseHostingView::keyChanged(bool key) {
    windowKey_ = key;
    if (auto field = responder_.lock()) field->setFocus(key);
}

bool FirstMouseHostingView::keyDown(const PanelKey& key) {
    auto field = responder_.lock();
    // False when the focused field is gone or does not take the key.
    return field && field->keyDown({key.keyCode, key.flags});
}

bool FirstMouseHostingView::insertText(const std::string& text) {
    auto field = responder_.lock();
    if (!field) return false;
    field->insertText(text);
    return true;
}

bool FirstMouseHostingView::focusField(const std::string& name) {
    auto laid = laidOut();
    const kit::LayoutNode* node = fieldNamed(laid.tree, name);
    if (!node) return false;
    auto field = node->node->textField;
    // Same order as a mouse press: the owner may make the window key first, so the field can take
    // focus at once.
    if (auto down = field->onMouseDown) down();
    makeFirstResponder(field, name);
    // An empty selection at the end puts the caret after the existing text; a text of size 5 gives
    // (5, 5).
    field->setSelection(field->text().size(), field->text().size());
    return true;
}

std::optional<std::string> FirstMouseHostingView::focusedField() const {
    // The name stays stored after its field is destroyed, so the field itself is checked first.
    if (responder_.expired()) return std::nullopt;
    return responderName_;
}

std::optional<std::string> FirstMouseHostingView::toolTip(Point local) const {
    return kit::helpAt(laidOut(), viewPoint(local));
}

bool FirstMouseHostingView::scroll(Point local, double dy) {
    auto laid = laidOut();
    const kit::LayoutNode* node = scrollerAt(laid.tree, viewPoint(local));
    if (!node) return false;
    // A node with a scroll area uses that; otherwise scrollerAt matched it for its text field, so
    // the pointer below is set.
    if (node->node->scrollArea)
        node->node->scrollArea->scrollBy(dy);
    else
        node->node->textField->scrollBy(dy);
    return true;
}

} // namespace zelto
