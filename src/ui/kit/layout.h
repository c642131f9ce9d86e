// Layout of a view tree: every node gets its frame, in points from the top
// left of the root. The laid-out tree keeps the view tree alive.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/text.h"
#include "ui/kit/view.h"

namespace zelto::kit {

struct LayoutNode {
    const Node* node = nullptr;
    Rect frame;
    std::vector<LayoutNode> children;
    // Resolved for text and symbols from the node or what it inherits.
    Font font;
    std::optional<Paint> color;
    // Text nodes: the measured text (lines, first baseline).
    std::shared_ptr<const TextLayout> textLayout;
    // A pointer look: the view built for this layout, which `children` draw.
    std::shared_ptr<const Node> built;
};

struct LaidOut {
    View root;
    Size size;
    LayoutNode tree;
};

// Lays `view` out in a space of `proposed` points; an infinite width or height
// asks for the view's ideal size on that axis.
// Pointer looks are built for `pointer`.
LaidOut layout(const View& view, Size proposed = {infinity, infinity}, const PointerState& pointer = {});
// The view's size for a proposal, without building the tree.
Size idealSize(const View& view, Size proposed = {infinity, infinity});

// The visible texts in reading order (depth-first, as built); accessibility
// labels, followed by their values, stand for the views they label.
std::vector<std::string> texts(const LaidOut& laidOut);

struct Control {
    std::string name;
    std::string text;
    bool enabled = true;
    std::string value;  // the accessibility value, when it has one
    bool operator==(const Control&) const = default;
};
// Named views, in reading order; `text` is the label or the texts inside.
std::vector<Control> controls(const LaidOut& laidOut);
// The named view (or, failing a name, the nearest one with an action) called `name`.
const LayoutNode* findControl(const LaidOut& laidOut, const std::string& name);

// The frontmost node under `p` that takes clicks or hover (has an action or a
// hover callback); null when none. Clip shapes and opacity 0 hide what they cover.
const LayoutNode* hitTest(const LaidOut& laidOut, Point p);

// The innermost node under `p` with a context menu; null when none.
const LayoutNode* contextMenuAt(const LaidOut& laidOut, Point p);
// The help text of the innermost node under `p` that has one.
std::optional<std::string> helpAt(const LaidOut& laidOut, Point p);

// Every node of a kind, depth-first; for tests.
std::vector<const LayoutNode*> find(const LaidOut& laidOut, Node::Kind kind);
// The first text node showing exactly `s`.
const LayoutNode* findText(const LaidOut& laidOut, const std::string& s);

} // namespace zelto::kit
