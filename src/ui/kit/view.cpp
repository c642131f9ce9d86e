/*
 * Builds the trees of nodes that describe an interface, and works out the rows of a flow layout.
 * Factories fill a new Node and freeze it behind a pointer to const. Modifiers come in two sorts:
 * those that wrap the view in a new parent node, and those that go through withNode() and set a
 * property on a copy of the node itself. Either way the view they are called on stays unchanged,
 * and the order of calls matters, since a property lands on whichever node is outermost at that
 * moment. FlowLayout stands apart: it computes from given sizes and touches no nodes.
 */
#include "ui/kit/view.h"

#include <algorithm>
#include <cmath>

namespace zelto::kit {

namespace {

View make(Node n) { return View(std::make_shared<const Node>(std::move(n))); }

// The wrapped content is always the first child; background() and overlay() rely on this when they
// append a second one.
Node wrapper(Node::Kind kind, const View& content) {
    Node n;
    n.kind = kind;
    n.children.push_back(content);
    return n;
}

} // namespace

// Even a default view owns a node, so withNode() can copy from node_ without checking it.
View::View() : node_(std::make_shared<const Node>()) {}

// Works on a copy because other views may share this node. The kind stays the same and no level is
// added to the tree, unlike with wrapper().
template <class F>
View View::withNode(F change) const {
    auto copy = std::make_shared<Node>(*node_);
    change(*copy);
    return View(std::move(copy));
}

View View::padding(EdgeInsets insets) const {
    Node n = wrapper(Node::Kind::padding, *this);
    n.insets = insets;
    return make(std::move(n));
}

// Two dimensions make a fixed frame node; the overload with four makes a flexFrame node with
// minimums and maximums. A dimension left out is stored as nullopt.
View View::frame(std::optional<double> width, std::optional<double> height, Alignment a) const {
    Node n = wrapper(Node::Kind::frame, *this);
    n.width = width;
    n.height = height;
    n.alignment = a;
    return make(std::move(n));
}

View View::frame(std::optional<double> minWidth, std::optional<double> maxWidth, std::optional<double> minHeight,
                 std::optional<double> maxHeight, Alignment a) const {
    Node n = wrapper(Node::Kind::flexFrame, *this);
    n.minWidth = minWidth;
    n.maxWidth = maxWidth;
    n.minHeight = minHeight;
    n.maxHeight = maxHeight;
    n.alignment = a;
    return make(std::move(n));
}

View View::fixedSize(bool horizontal, bool vertical) const {
    Node n = wrapper(Node::Kind::fixedSize, *this);
    n.fixedH = horizontal;
    n.fixedV = vertical;
    return make(std::move(n));
}

View View::offset(double dx, double dy) const {
    Node n = wrapper(Node::Kind::offset, *this);
    // The shadow node keeps its displacement in this field too, so its meaning depends on the
    // node's kind.
    n.delta = {dx, dy};
    return make(std::move(n));
}

// Stores the content first and the view behind it second, the same child order as overlay(). What
// lies in front can therefore be told only from the kind, not from the order of the children.
View View::background(View behind, Alignment a) const {
    Node n = wrapper(Node::Kind::background, *this);
    n.children.push_back(std::move(behind));
    n.alignment = a;
    return make(std::move(n));
}

View View::overlay(View above, Alignment a) const {
    Node n = wrapper(Node::Kind::overlay, *this);
    n.children.push_back(std::move(above));
    n.alignment = a;
    return make(std::move(n));
}

View View::background(Shape s, Paint fill) const { return background(shape(std::move(s), std::move(fill))); }

// The shape gets no fill, only a stroke; a fill would cover the content, as the shape is laid over
// it.
View View::border(Shape s, Paint paint, double width) const {
    return overlay(shape(std::move(s), std::nullopt, Stroke{std::move(paint), width}));
}

// Only records the shared space, the id, the starting rectangle and the progress; no geometry is
// blended here.
View View::matchedGeometry(std::shared_ptr<MatchedGeometry> space, std::string id, std::optional<Rect> from,
                           double progress) const {
    Node n = wrapper(Node::Kind::matched, *this);
    n.matchSpace = std::move(space);
    n.matchID = std::move(id);
    n.matchFrom = from;
    n.matchProgress = progress;
    return make(std::move(n));
}

View View::opacity(double alpha) const {
    Node n = wrapper(Node::Kind::opacity, *this);
    n.alpha = alpha;
    return make(std::move(n));
}

View View::scaleEffect(double scale, UnitPoint anchor) const {
    Node n = wrapper(Node::Kind::scale, *this);
    n.scale = scale;
    n.anchor = anchor;
    return make(std::move(n));
}

View View::clipShape(Shape s) const {
    Node n = wrapper(Node::Kind::clip, *this);
    n.shape = std::move(s);
    return make(std::move(n));
}

View View::shadow(Paint color, double radius, double dx, double dy) const {
    Node n = wrapper(Node::Kind::shadow, *this);
    n.shadowColor = std::move(color);
    n.shadowRadius = radius;
    n.delta = {dx, dy};
    return make(std::move(n));
}

View View::foreground(Paint color) const {
    Node n = wrapper(Node::Kind::foreground, *this);
    // The same field holds a text's or symbol's own colour, but here it sits on a wrapper around
    // the content.
    n.color = std::move(color);
    return make(std::move(n));
}

View View::font(Font f) const {
    Node n = wrapper(Node::Kind::font, *this);
    // Kept apart from textFont, which text() sets for a font given to the text itself.
    n.inheritedFont = std::move(f);
    return make(std::move(n));
}

View View::named(std::string controlName) const {
    // Capturing by reference and moving out of the parameter is fine here, because withNode() runs
    // the function once, before this call returns.
    return withNode([&](Node& n) { n.name = std::move(controlName); });
}
View View::enabled(bool on) const {
    return withNode([&](Node& n) { n.isEnabled = on; });
}
// A second call on the same node replaces the first action. With a wrapper in between, as in
// onClick(a).padding(i).onClick(b), each action sits on its own node and both are kept.
View View::onClick(std::function<void()> action) const {
    return withNode([&](Node& n) { n.click = std::move(action); });
}
View View::onHover(std::function<void(bool)> action) const {
    return withNode([&](Node& n) { n.hover = std::move(action); });
}
View View::onPointer(std::function<void(const PointerEvent&)> action) const {
    return withNode([&](Node& n) { n.pointer = std::move(action); });
}
View View::contextMenu(std::vector<MenuItem> items) const {
    return withNode([&](Node& n) { n.menu = std::move(items); });
}
View View::scrollID(std::string id) const {
    return withNode([&](Node& n) { n.scrollTarget = std::move(id); });
}
// The straight line from where the pointer started, not the length of its path: 3 across and 4
// down give 5, and coming back to the start gives 0.
double PointerEvent::distance() const { return std::hypot(screen.x - screenStart.x, screen.y - screenStart.y); }
View View::field(std::string fieldName) const {
    return withNode([&](Node& n) { n.fieldName = std::move(fieldName); });
}
View View::label(std::string accessibilityLabel) const {
    return withNode([&](Node& n) { n.accessibilityLabel = std::move(accessibilityLabel); });
}
View View::accessibilityValue(std::string value) const {
    return withNode([&](Node& n) { n.accessibilityValue = std::move(value); });
}
View View::help(std::string text) const {
    return withNode([&](Node& n) { n.helpText = std::move(text); });
}
View View::allowsHitTesting(bool on) const {
    return withNode([&](Node& n) { n.hitTesting = on; });
}
View View::accessibilityHidden(bool hidden) const {
    return withNode([&](Node& n) { n.hiddenFromAccessibility = hidden; });
}

View empty() { return View(); }

// Keeps the function rather than a view, so the look can be built for whichever pressed and
// hovered state is passed to it.
View pointerLook(std::string name, std::function<View(bool pressed, bool hovered)> look) {
    Node n;
    n.kind = Node::Kind::pointerLook;
    n.name = std::move(name);
    n.look = std::move(look);
    return View(std::make_shared<const Node>(std::move(n)));
}

// Leaves the font, colour, line limit and truncation at the node's defaults.
View text(std::string s) {
    Node n;
    n.kind = Node::Kind::text;
    n.text = std::move(s);
    return make(std::move(n));
}

View text(std::string s, Font f, std::optional<Paint> color, int lineLimit) {
    return text(std::move(s), std::move(f), std::move(color), lineLimit, Truncation::tail);
}

View text(std::string s, Font f, std::optional<Paint> color, int lineLimit, Truncation truncation) {
    Node n;
    n.kind = Node::Kind::text;
    n.text = std::move(s);
    n.textFont = std::move(f);
    n.color = std::move(color);
    n.lineLimit = lineLimit;
    n.truncation = truncation;
    return make(std::move(n));
}

View hstack(std::vector<View> children, double spacing, VAlign align) {
    Node n;
    n.kind = Node::Kind::stack;
    n.axis = Axis::horizontal;
    n.children = std::move(children);
    n.spacing = spacing;
    // Only the cross-axis half of the alignment is set, vertical for a row; vstack() sets the
    // horizontal half instead.
    n.alignment.v = align;
    return make(std::move(n));
}

View vstack(std::vector<View> children, double spacing, HAlign align) {
    Node n;
    n.kind = Node::Kind::stack;
    n.axis = Axis::vertical;
    n.children = std::move(children);
    n.spacing = spacing;
    n.alignment.h = align;
    return make(std::move(n));
}

View zstack(std::vector<View> children, Alignment align) {
    Node n;
    n.kind = Node::Kind::zstack;
    n.children = std::move(children);
    n.alignment = align;
    return make(std::move(n));
}

View shape(Shape s, std::optional<Paint> fill, std::optional<Stroke> strokeInside) {
    Node n;
    n.kind = Node::Kind::shape;
    n.shape = std::move(s);
    n.fill = std::move(fill);
    n.stroke = std::move(strokeInside);
    return make(std::move(n));
}

// Sets the gradient in place of a fill; the fill and stroke keep the node's defaults.
View shape(Shape s, LinearGradient gradient) {
    Node n;
    n.kind = Node::Kind::shape;
    n.shape = std::move(s);
    n.gradient = std::move(gradient);
    return make(std::move(n));
}

View spacer(double minLength) {
    Node n;
    n.kind = Node::Kind::spacer;
    n.minLength = minLength;
    return make(std::move(n));
}

View image(Image img, bool resizable) {
    Node n;
    n.kind = Node::Kind::image;
    n.image = std::move(img);
    n.resizable = resizable;
    return make(std::move(n));
}

View symbol(std::string name, double size, Weight weight, std::optional<Paint> color) {
    Node n;
    n.kind = Node::Kind::symbol;
    n.symbolName = std::move(name);
    n.symbolSize = size;
    n.symbolWeight = static_cast<int>(weight);
    n.color = std::move(color);
    return make(std::move(n));
}

View richText(std::vector<TextSpan> spans, double lineSpacing) {
    Node n;
    n.kind = Node::Kind::richText;
    // The plain characters stand for the text in texts() and findText().
    for (const TextSpan& span : spans) n.text += span.text;
    // Must come after the loop above, which still reads the spans; moving them first would leave
    // the plain text empty.
    n.spans = std::move(spans);
    n.lineSpacing = lineSpacing;
    return make(std::move(n));
}

View flow(std::vector<View> children, double spacing) {
    Node n;
    n.kind = Node::Kind::flow;
    n.children = std::move(children);
    n.spacing = spacing;
    return make(std::move(n));
}

// Fills rows greedily in item order. With spacing 10 and width 100, items 40 and 50 wide share a
// row, as 40 + 10 + 50 just fits, and an item of 30 starts the next. The first item of a row is
// not checked against the width, so one that is too wide still gets a row of its own. A row's
// width counts the gaps between its items but none after the last.
std::vector<FlowLayout::Row> FlowLayout::rows(const std::vector<Size>& items, double width) const {
    std::vector<Row> out;
    for (size_t i = 0; i < items.size(); ++i) {
        const Size& s = items[i];
        if (!out.empty() && out.back().width + spacing + s.width <= width) {
            Row& row = out.back();
            row.indices.push_back(i);
            row.width += spacing + s.width;
            row.height = std::max(row.height, s.height);
        } else {
            out.push_back(Row{{i}, s.width, s.height});
        }
    }
    return out;
}

// Without a width everything goes in one row and the widest row gives the width; otherwise the
// offered width is returned, even if the rows are narrower or wider. Spacing counts only between
// rows: heights 20 and 30 with spacing 10 give 60. No items give height 0.
Size FlowLayout::sizeThatFits(std::optional<double> width, const std::vector<Size>& items) const {
    auto all = rows(items, width.value_or(infinity));
    double height = 0, widest = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        height += all[i].height + (i ? spacing : 0);
        widest = std::max(widest, all[i].width);
    }
    return {width.value_or(widest), height};
}

// Uses the same rows() as sizeThatFits(), so both agree on the breaks when given the same width.
// Points are returned in item order, one for each item, and items in a row share its top edge.
// With the widths 40, 50 and 30 in 100, spacing 10, heights of 20 and bounds at the origin, the
// third item lands at (0, 30).
std::vector<Point> FlowLayout::place(Rect bounds, const std::vector<Size>& items) const {
    std::vector<Point> out(items.size());
    double y = bounds.y;
    for (const Row& row : rows(items, bounds.width)) {
        double x = bounds.x;
        for (size_t i : row.indices) {
            out[i] = {x, y};
            x += items[i].width + spacing;
        }
        y += row.height + spacing;
    }
    return out;
}

} // namespace zelto::kit
