/*
 * Lays out a tree of views and answers questions about the result. build() passes a proposed size
 * down, sizes a node from its children and places them relative to it. absolutize() then makes the
 * frames absolute, lays out running matches again and tells text fields and scroll areas their
 * geometry. Texts, controls and hit tests only read that finished tree. Its nodes point at the
 * views' nodes without owning them, so the result also holds the root view, and a node keeps any
 * view built for it during layout.
 */
#include "ui/kit/layout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ui/kit/text_field.h"

namespace zelto::kit {

namespace {

// What a node inherits from the nodes above it.
struct Inherited {
    Font font;
    std::optional<Paint> color;
    // Null where no control may look hovered or pressed.
    const PointerState* pointer = nullptr;
};

// Stands for "as much as you like" when measuring how flexible a child is.
constexpr double kLarge = 1e6;
// A symbol without a size of its own takes its font's size times this.
constexpr double kSymbolPerFontSize = 1.1;

bool finite(double v) { return std::isfinite(v); }

double along(Size s, Axis a) { return a == Axis::horizontal ? s.width : s.height; }
double across(Size s, Axis a) { return a == Axis::horizontal ? s.height : s.width; }
Size make(Axis a, double alongV, double acrossV) {
    return a == Axis::horizontal ? Size{alongV, acrossV} : Size{acrossV, alongV};
}

// The offset is negative when the child is larger than the room: 120 centred in 100 starts at -10
// and sticks out equally on both sides.
double alignOffset(HAlign h, double room, double size) {
    switch (h) {
    case HAlign::leading: return 0;
    case HAlign::center: return (room - size) / 2;
    case HAlign::trailing: return room - size;
    }
    return 0;
}
double alignOffset(VAlign v, double room, double size) {
    switch (v) {
    // Baselines are lined up by the horizontal stack itself; anywhere else this alignment means
    // top.
    case VAlign::top:
    case VAlign::firstBaseline: return 0;
    case VAlign::center: return (room - size) / 2;
    case VAlign::bottom: return room - size;
    }
    return 0;
}

// The first text baseline below the node's top, if it holds text.
std::optional<double> textBaseline(const LayoutNode& n) {
    // Measured from this node's own top. Each level on the way up adds the child's offset, which
    // works only while frames are still relative to their parents.
    if (n.textLayout) return n.textLayout->firstBaseline;
    for (const LayoutNode& c : n.children) {
        if (auto b = textBaseline(c)) return c.frame.y + *b;
    }
    return std::nullopt;
}
// A child without text stands on the baseline with its bottom edge.
double baseline(const LayoutNode& n) { return textBaseline(n).value_or(n.frame.height); }

// Builds the node for a proposal, with frames relative to the node's parent
// origin (the node itself at 0,0); layout() makes them absolute at the end.
LayoutNode build(const View& view, const Inherited& inh, Size p);

// Measuring builds the whole subtree and throws it away. A stack does this twice per child before
// the real build, so nested stacks multiply the work and a look function may run many times in one
// layout.
Size fit(const View& view, const Inherited& inh, Size p) { return build(view, inh, p).frame.size(); }

// The sizes of a stack's children for the proposal: the least flexible child
// first, each offered an equal share of what is left.
std::vector<LayoutNode> buildStackChildren(const Node& n, const Inherited& inh, Size p) {
    const Axis a = n.axis;
    const size_t count = n.children.size();
    std::vector<LayoutNode> out(count);
    double spacingTotal = count > 1 ? n.spacing * static_cast<double>(count - 1) : 0;
    double acrossP = across(p, a);
    // A spacer in a stack takes length along the axis only and none across it, so it never makes
    // the stack thicker. It keeps its minimum length even when its share is smaller.
    auto buildChild = [&](size_t i, double alongP) {
        const View& c = n.children[i];
        if (c.node().kind == Node::Kind::spacer) {
            LayoutNode s;
            s.node = c.shared().get();
            double len = finite(alongP) ? std::max(alongP, c.node().minLength) : c.node().minLength;
            s.frame.width = a == Axis::horizontal ? len : 0;
            s.frame.height = a == Axis::horizontal ? 0 : len;
            return s;
        }
        return build(c, inh, make(a, alongP, acrossP));
    };
    double alongP = along(p, a);
    // Without a limit there is nothing to share out: children take their ideal length and spacers
    // their minimum.
    if (!finite(alongP)) {
        for (size_t i = 0; i < count; ++i) out[i] = buildChild(i, infinity);
        return out;
    }
    std::vector<double> flexibility(count);
    for (size_t i = 0; i < count; ++i) {
        const View& c = n.children[i];
        if (c.node().kind == Node::Kind::spacer) {
            // Spacers come last and get what the other children leave.
            flexibility[i] = infinity;
            continue;
        }
        // Flexibility is the length taken when offered a huge amount minus the length taken when
        // offered none: 0 for a fixed frame of 50, 1e6 for a plain shape.
        double lo = along(fit(c, inh, make(a, 0, acrossP)), a);
        double hi = along(fit(c, inh, make(a, kLarge, acrossP)), a);
        flexibility[i] = hi - lo;
    }
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps equally flexible children in their order in the stack, so the result
    // does not vary.
    std::stable_sort(order.begin(), order.end(), [&](size_t l, size_t r) { return flexibility[l] < flexibility[r]; });
    double remaining = std::max(0.0, alongP - spacingTotal);
    size_t left = count;
    // For example, 300 with spacing 10 and a fixed 50 beside two shapes leaves 280. The fixed
    // child is offered 93.3 but takes 50, and the shapes then get 115 each. Going from least to
    // most flexible lets what one child declines pass to those that can use it.
    for (size_t i : order) {
        double share = remaining / static_cast<double>(left);
        out[i] = buildChild(i, share);
        // A child may take more than its share; those after it then get less, down to 0.
        remaining = std::max(0.0, remaining - along(out[i].frame.size(), a));
        --left;
    }
    return out;
}

LayoutNode build(const View& view, const Inherited& inh, Size p) {
    const Node& n = view.node();
    // The recursion happens once, as the pointer is null the second time.
    if (!n.hitTesting && inh.pointer) {
        // The pointer never reaches what takes no pointer (a layer on its
        // way out), so its controls look untouched even when a live control
        // of the same name is hovered or pressed.
        Inherited untouched = inh;
        untouched.pointer = nullptr;
        return build(view, untouched, p);
    }
    LayoutNode out;
    out.node = &n;
    auto child = [&](size_t i, Size proposal, const Inherited& in) { return build(n.children[i], in, proposal); };
    auto setSize = [&](Size s) {
        out.frame.width = s.width;
        out.frame.height = s.height;
    };

    switch (n.kind) {
    case Node::Kind::empty: break;

    case Node::Kind::text: {
        out.font = n.textFont.value_or(inh.font);
        // A text's own colour wins over the inherited one.
        out.color = n.color ? n.color : inh.color;
        std::optional<double> width;
        // No width means the text is not wrapped to one.
        if (finite(p.width)) width = p.width;
        out.textLayout = measureText(n.text, out.font, width, n.lineLimit, n.truncation);
        setSize(out.textLayout->size);
        break;
    }

    case Node::Kind::richText: {
        std::optional<double> width;
        if (finite(p.width)) width = p.width;
        out.textLayout = measureRichText(n.spans, width, n.lineSpacing);
        setSize(out.textLayout->size);
        break;
    }

    case Node::Kind::flow: {
        FlowLayout flowLayout{n.spacing};
        std::vector<Size> sizes;
        for (size_t i = 0; i < n.children.size(); ++i) {
            // Children are measured at their ideal size, whatever the line width; only the places
            // depend on the width.
            out.children.push_back(child(i, {infinity, infinity}, inh));
            sizes.push_back(out.children.back().frame.size());
        }
        std::optional<double> width;
        if (finite(p.width)) width = p.width;
        Size s = flowLayout.sizeThatFits(width, sizes);
        std::vector<Point> at = flowLayout.place({0, 0, s.width, s.height}, sizes);
        for (size_t i = 0; i < out.children.size(); ++i) {
            out.children[i].frame.x = at[i].x;
            out.children[i].frame.y = at[i].y;
        }
        setSize(s);
        break;
    }

    case Node::Kind::shape:
        // A shape fills what it is offered and falls back to 10 on an unbounded axis.
        setSize({finite(p.width) ? p.width : 10, finite(p.height) ? p.height : 10});
        break;

    case Node::Kind::image: {
        Size natural = n.image.pointSize();
        if (!n.resizable) {
            setSize(natural);
        } else {
            setSize({finite(p.width) ? p.width : natural.width, finite(p.height) ? p.height : natural.height});
        }
        break;
    }

    case Node::Kind::symbol:
        out.font = inh.font;
        out.color = n.color ? n.color : inh.color;
        {
            // With a font of size 10 and no size of its own, a symbol is 11 by 11.
            double side = n.symbolSize > 0 ? n.symbolSize : out.font.size * kSymbolPerFontSize;
            setSize({side, side});
        }
        break;

    case Node::Kind::spacer:
        setSize({finite(p.width) ? std::max(p.width, n.minLength) : n.minLength,
                 finite(p.height) ? std::max(p.height, n.minLength) : n.minLength});
        break;

    case Node::Kind::stack: {
        const Axis a = n.axis;
        out.children = buildStackChildren(n, inh, p);
        double acrossMax = 0;
        for (const LayoutNode& c : out.children) acrossMax = std::max(acrossMax, across(c.frame.size(), a));
        double cursor = 0;
        // The lowest baseline sets the line and the others move down to it. With baselines at 12
        // and 20 and heights 16 and 26, the first child moves down 8 and ends at 24, the second
        // stays and ends at 26, so the stack is 26 high.
        if (a == Axis::horizontal && n.alignment.v == VAlign::firstBaseline) {
            double top = 0;
            for (const LayoutNode& c : out.children) top = std::max(top, baseline(c));
            double bottom = 0;
            for (LayoutNode& c : out.children) {
                c.frame.y = top - baseline(c);
                bottom = std::max(bottom, c.frame.y + c.frame.height);
            }
            // Replaces the height of the tallest child, since moving a child down can take it
            // below that.
            acrossMax = bottom;
        }
        for (size_t i = 0; i < out.children.size(); ++i) {
            LayoutNode& c = out.children[i];
            if (a == Axis::horizontal) {
                c.frame.x = cursor;
                if (n.alignment.v != VAlign::firstBaseline)
                    c.frame.y = alignOffset(n.alignment.v, acrossMax, c.frame.height);
                cursor += c.frame.width;
            } else {
                c.frame.y = cursor;
                c.frame.x = alignOffset(n.alignment.h, acrossMax, c.frame.width);
                cursor += c.frame.height;
            }
            // Spacing goes between children, not after the last, matching the total that
            // buildStackChildren subtracts.
            if (i + 1 < out.children.size()) cursor += n.spacing;
        }
        setSize(make(a, cursor, acrossMax));
        break;
    }

    case Node::Kind::zstack: {
        Size s;
        for (size_t i = 0; i < n.children.size(); ++i) {
            out.children.push_back(child(i, p, inh));
            s.width = std::max(s.width, out.children.back().frame.width);
            s.height = std::max(s.height, out.children.back().frame.height);
        }
        // Aligning needs a second pass, as the final size is known only once all children are
        // measured.
        for (LayoutNode& c : out.children) {
            c.frame.x = alignOffset(n.alignment.h, s.width, c.frame.width);
            c.frame.y = alignOffset(n.alignment.v, s.height, c.frame.height);
        }
        setSize(s);
        break;
    }

    case Node::Kind::padding: {
        const EdgeInsets& e = n.insets;
        // An unbounded axis stays unbounded, and insets larger than the proposal leave 0, not a
        // negative size.
        Size inner{finite(p.width) ? std::max(0.0, p.width - e.leading - e.trailing) : infinity,
                   finite(p.height) ? std::max(0.0, p.height - e.top - e.bottom) : infinity};
        out.children.push_back(child(0, inner, inh));
        LayoutNode& c = out.children.back();
        c.frame.x = e.leading;
        c.frame.y = e.top;
        setSize({c.frame.width + e.leading + e.trailing, c.frame.height + e.top + e.bottom});
        break;
    }

    case Node::Kind::frame: {
        // A fixed width or height replaces the proposal and is also the resulting size, even when
        // the child comes out larger and sticks out.
        Size proposal{n.width.value_or(p.width), n.height.value_or(p.height)};
        out.children.push_back(child(0, proposal, inh));
        LayoutNode& c = out.children.back();
        Size s{n.width.value_or(c.frame.width), n.height.value_or(c.frame.height)};
        c.frame.x = alignOffset(n.alignment.h, s.width, c.frame.width);
        c.frame.y = alignOffset(n.alignment.v, s.height, c.frame.height);
        setSize(s);
        break;
    }

    case Node::Kind::flexFrame: {
        auto clampP = [](double prop, std::optional<double> lo, std::optional<double> hi) {
            // An ideal-size proposal still respects a finite maximum, so that
            // text inside wraps or truncates there.
            if (!finite(prop)) return hi && finite(*hi) ? *hi : prop;
            // The maximum is applied last, so it wins over a larger minimum.
            if (lo) prop = std::max(prop, *lo);
            if (hi) prop = std::min(prop, *hi);
            return prop;
        };
        Size proposal{clampP(p.width, n.minWidth, n.maxWidth), clampP(p.height, n.minHeight, n.maxHeight)};
        out.children.push_back(child(0, proposal, inh));
        LayoutNode& c = out.children.back();
        // A minimum lets the frame shrink to the proposal but not below the minimum; a maximum
        // lets it grow to the proposal but not beyond the maximum. For a child of 40 offered 100,
        // an infinite maximum gives 100, a maximum of 60 gives 60, and a minimum of 50 alone gives
        // 50. With neither, the child's size stands.
        auto result = [](double childV, double prop, std::optional<double> lo, std::optional<double> hi) {
            double proposed = finite(prop) ? prop : childV;
            double r = childV;
            if (lo) r = std::max(*lo, std::min(r, proposed));
            if (hi) r = std::min(*hi, std::max(r, proposed));
            return r;
        };
        Size s{result(c.frame.width, p.width, n.minWidth, n.maxWidth),
               result(c.frame.height, p.height, n.minHeight, n.maxHeight)};
        c.frame.x = alignOffset(n.alignment.h, s.width, c.frame.width);
        c.frame.y = alignOffset(n.alignment.v, s.height, c.frame.height);
        setSize(s);
        break;
    }

    case Node::Kind::fixedSize: {
        // An unbounded proposal on a fixed axis makes the child take its ideal size there, however
        // little room there is.
        Size proposal{n.fixedH ? infinity : p.width, n.fixedV ? infinity : p.height};
        out.children.push_back(child(0, proposal, inh));
        setSize(out.children.back().frame.size());
        break;
    }

    case Node::Kind::offset:
        out.children.push_back(child(0, p, inh));
        setSize(out.children.back().frame.size());
        // Only the child moves; the size reported is unchanged, so the neighbours stay where they
        // are.
        out.children.back().frame.x = n.delta.x;
        out.children.back().frame.y = n.delta.y;
        break;

    case Node::Kind::background:
    case Node::Kind::overlay: {
        out.children.push_back(child(0, p, inh));
        Size s = out.children.back().frame.size();
        // The decoration is offered the content's size, not the proposal, and never changes the
        // size of the whole.
        LayoutNode deco = child(1, s, inh);
        deco.frame.x = alignOffset(n.alignment.h, s.width, deco.frame.width);
        deco.frame.y = alignOffset(n.alignment.v, s.height, deco.frame.height);
        // Children stay in drawing order: behind first.
        if (n.kind == Node::Kind::background)
            out.children.insert(out.children.begin(), std::move(deco));
        else
            out.children.push_back(std::move(deco));
        setSize(s);
        break;
    }

    case Node::Kind::textField: {
        const TextField& f = *n.textField;
        const EdgeInsets& in = f.style().insets;
        out.font = f.style().font;
        out.color = f.style().ink ? f.style().ink : inh.color;
        double textWidth = finite(p.width) ? std::max(0.0, p.width - in.leading - in.trailing) : infinity;
        out.textLayout = f.textLayout(textWidth);
        // Room for the caret after the last character.
        double width = finite(p.width) ? p.width : out.textLayout->size.width + in.leading + in.trailing + 1;
        double height = finite(p.height) ? p.height : out.textLayout->size.height + in.top + in.bottom;
        setSize({width, height});
        break;
    }

    case Node::Kind::scroll: {
        // The content may be as tall as it likes; the area itself takes the proposed height, and
        // the difference is what can be scrolled.
        out.children.push_back(child(0, {p.width, infinity}, inh));
        Size content = out.children.back().frame.size();
        setSize({finite(p.width) ? p.width : content.width, finite(p.height) ? p.height : content.height});
        break;
    }

    case Node::Kind::foreground:
    case Node::Kind::font: {
        Inherited in = inh;
        if (n.kind == Node::Kind::foreground) in.color = n.color;
        if (n.kind == Node::Kind::font) in.font = *n.inheritedFont;
        out.children.push_back(child(0, p, in));
        setSize(out.children.back().frame.size());
        break;
    }

    case Node::Kind::pointerLook: {
        // Without a name there is nothing to compare, so an unnamed view never looks pressed or
        // hovered.
        const bool named = inh.pointer && !n.name.empty();
        View look = n.look ? n.look(named && inh.pointer->pressed == n.name, named && inh.pointer->hovered == n.name)
                           : empty();
        // The nodes built below point into this view, which exists nowhere else, so it has to be
        // kept with them.
        out.built = look.shared();
        out.children.push_back(build(look, inh, p));
        setSize(out.children.back().frame.size());
        break;
    }

    case Node::Kind::matched:
        // Kept for laying the child out again where the match puts it.
        out.font = inh.font;
        out.color = inh.color;
        [[fallthrough]];
    case Node::Kind::opacity:
    case Node::Kind::scale:
    case Node::Kind::clip:
    case Node::Kind::shadow:
        out.children.push_back(child(0, p, inh));
        setSize(out.children.back().frame.size());
        break;
    }
    return out;
}

// A matched view between its source and its own frame `own` (absolute):
// the child is laid out again at the size there, centred in it.
void placeMatched(LayoutNode& n, const PointerState* pointer) {
    const Node& node = *n.node;
    Rect own = n.frame;
    // The node keeps its own frame during a match; only its child is placed elsewhere.
    Rect at = own;
    if (node.matchFrom && node.matchProgress < 1 && !n.children.empty()) {
        double p = node.matchProgress;
        const Rect& a = *node.matchFrom;
        // At progress 0.25 a source x of 0 and an own x of 100 give 25. Sizes are held at 0 or
        // more in case the progress lies outside 0 to 1.
        at = {a.x + (own.x - a.x) * p, a.y + (own.y - a.y) * p, std::max(0.0, a.width + (own.width - a.width) * p),
              std::max(0.0, a.height + (own.height - a.height) * p)};
        // Built again at the in-between size instead of being stretched, with the font and colour
        // that build() stored on the node.
        LayoutNode c = build(node.children[0], Inherited{n.font, n.color, pointer}, at.size());
        // Relative to this node, as the children are before they are made absolute.
        c.frame.x = at.x - own.x + (at.width - c.frame.width) / 2;
        c.frame.y = at.y - own.y + (at.height - c.frame.height) / 2;
        n.children[0] = std::move(c);
    }
    // Reported whether or not a match is running, with the rectangle the content has now.
    if (node.matchSpace) node.matchSpace->report(node.matchID, at);
}

void shiftDown(LayoutNode& n, double dy) {
    // Frames are already absolute here, so moving a subtree means moving each node in it.
    n.frame.y += dy;
    for (LayoutNode& c : n.children) shiftDown(c, dy);
}

void collectAnchors(const LayoutNode& n, double top,
                    std::vector<std::pair<std::string, std::pair<double, double>>>& out) {
    if (!n.node->scrollTarget.empty())
        out.push_back({n.node->scrollTarget, {n.frame.minY() - top, n.frame.maxY() - top}});
    for (const LayoutNode& c : n.children) collectAnchors(c, top, out);
}

// Frames become absolute; scroll areas and text fields learn their geometry
// and the content of a scroll area moves up by its offset.
void absolutize(LayoutNode& n, Point origin, const PointerState* pointer) {
    n.frame.x += origin.x;
    n.frame.y += origin.y;
    // Keeps the rule from build(), since placeMatched builds views again and would otherwise bring
    // the hover look back.
    if (!n.node->hitTesting) pointer = nullptr;
    // Must come before the loop, which makes the replaced child absolute along with the rest.
    if (n.node->kind == Node::Kind::matched) placeMatched(n, pointer);
    for (LayoutNode& c : n.children) absolutize(c, {n.frame.x, n.frame.y}, pointer);
    if (n.node->kind == Node::Kind::textField && n.node->textField && n.textLayout)
        n.node->textField->laidOut(n.frame.size(), *n.textLayout);
    if (n.node->kind == Node::Kind::scroll && n.node->scrollArea && !n.children.empty()) {
        std::vector<std::pair<std::string, std::pair<double, double>>> anchors;
        // Anchors are measured from the top of the visible area before the content is shifted, so
        // they do not depend on this area's current offset.
        collectAnchors(n.children[0], n.frame.minY(), anchors);
        ScrollArea& area = *n.node->scrollArea;
        area.laidOut(n.frame.height, n.children[0].frame.height, anchors);
        shiftDown(n.children[0], -area.offset());
    }
}

// Rectangles that only touch do not overlap: one ending at 10 and one starting at 10 share
// nothing.
bool overlaps(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

void collectTexts(const LayoutNode& n, std::vector<std::string>& out, const std::optional<Rect>& visible = {}) {
    if (n.node->hiddenFromAccessibility) return;
    // What a scroll area has moved out of sight is not shown.
    if (visible && n.frame.height > 0 && !overlaps(n.frame, *visible)) return;
    if (n.node->kind == Node::Kind::opacity && n.node->alpha <= 0) return;
    // A label stands for the whole subtree, so the texts inside are not listed as well.
    if (!n.node->accessibilityLabel.empty()) {
        out.push_back(n.node->accessibilityLabel);
        if (!n.node->accessibilityValue.empty()) out.push_back(n.node->accessibilityValue);
        return;
    }
    if ((n.node->kind == Node::Kind::text || n.node->kind == Node::Kind::richText) && !n.node->text.empty())
        out.push_back(n.node->text);
    if (n.node->kind == Node::Kind::textField && n.node->textField && !n.node->textField->isEmpty())
        out.push_back(n.node->textField->text());
    std::optional<Rect> inner = visible;
    // Below a scroll area, nodes are checked against its frame.
    if (n.node->kind == Node::Kind::scroll) inner = n.frame;
    for (const LayoutNode& c : n.children) collectTexts(c, out, inner);
}

// When nodes is given it grows in step with out, so the same index means the same control in both;
// findControl relies on this.
void collectControls(const LayoutNode& n, std::vector<Control>& out, std::vector<const LayoutNode*>* nodes) {
    if (n.node->hiddenFromAccessibility) return;
    if (n.node->kind == Node::Kind::opacity && n.node->alpha <= 0) return;
    if (!n.node->name.empty()) {
        Control c{n.node->name, n.node->accessibilityLabel, n.node->isEnabled, n.node->accessibilityValue};
        // A control without a label is described by the texts inside it, joined with spaces:
        // "Save" and "Draft" become "Save Draft".
        if (c.text.empty()) {
            std::vector<std::string> inner;
            for (const LayoutNode& ch : n.children) collectTexts(ch, inner);
            for (size_t i = 0; i < inner.size(); ++i) c.text += (i ? " " : "") + inner[i];
        }
        out.push_back(std::move(c));
        if (nodes) nodes->push_back(&n);
    }
    // The search goes on below a named node, so controls inside controls are listed too, after the
    // outer one.
    for (const LayoutNode& c : n.children) collectControls(c, out, nodes);
}

bool contains(const Shape& s, const Rect& r, Point p) {
    if (!r.contains(p)) return false;
    double radius = 0;
    switch (s.kind) {
    // A path is tested by its bounding box only.
    case Shape::Kind::rectangle:
    case Shape::Kind::path: return true;
    // The radius is capped at half the shorter side, where the corners meet.
    case Shape::Kind::roundedRectangle: radius = std::min(s.cornerRadius, std::min(r.width, r.height) / 2); break;
    case Shape::Kind::capsule: radius = std::min(r.width, r.height) / 2; break;
    case Shape::Kind::circle: {
        // The circle is the largest one that fits, centred in the frame.
        double rad = std::min(r.width, r.height) / 2;
        double dx = p.x - r.midX(), dy = p.y - r.midY();
        return dx * dx + dy * dy <= rad * rad;
    }
    }
    // Outside a corner's quarter circle?
    double cx = std::clamp(p.x, r.minX() + radius, r.maxX() - radius);
    // The clamped point is the nearest one in the rectangle shrunk by the radius. In a frame at
    // 0,0 of 100 by 40 with radius 10, the point (2, 2) is nearest to (10, 10); its squared
    // distance of 128 exceeds 100, so it is outside, while (4, 4) with 72 is inside. Along the
    // straight edges the distance stays within the radius.
    double cy = std::clamp(p.y, r.minY() + radius, r.maxY() - radius);
    double dx = p.x - cx, dy = p.y - cy;
    return dx * dx + dy * dy <= radius * radius;
}

bool interactive(const Node& node) { return node.click || node.hover || node.pointer || node.textField; }
bool hasMenu(const Node& node) { return !node.menu.empty(); }
bool hasHelp(const Node& node) { return !node.helpText.empty(); }

// The frontmost node under `p` that `takes`.
const LayoutNode* hit(const LayoutNode& n, Point p, bool (*takes)(const Node&)) {
    const Node& node = *n.node;
    // Shuts out the whole subtree, not just this node.
    if (!node.hitTesting) return nullptr;
    if (node.kind == Node::Kind::opacity && node.alpha <= 0) return nullptr;
    if (node.kind == Node::Kind::clip && !contains(node.shape, n.frame, p)) return nullptr;
    if (node.kind == Node::Kind::scroll && !n.frame.contains(p)) return nullptr;
    // Backwards, because later children are drawn on top. Children are tried even when the point
    // is outside this node's frame, since an offset or oversized child can stick out; only clips
    // and scroll areas cut them off.
    for (size_t i = n.children.size(); i-- > 0;) {
        if (const LayoutNode* h = hit(n.children[i], p, takes)) return h;
    }
    if (takes(node) && n.frame.contains(p)) return &n;
    return nullptr;
}

// Parents come before their children, and hidden or transparent nodes are included.
void collectKind(const LayoutNode& n, Node::Kind kind, std::vector<const LayoutNode*>& out) {
    if (n.node->kind == kind) out.push_back(&n);
    for (const LayoutNode& c : n.children) collectKind(c, kind, out);
}

const LayoutNode* firstText(const LayoutNode& n, const std::string& s) {
    if (n.node->kind == Node::Kind::text && n.node->text == s) return &n;
    for (const LayoutNode& c : n.children) {
        if (const LayoutNode* f = firstText(c, s)) return f;
    }
    return nullptr;
}

} // namespace

LaidOut layout(const View& view, Size proposed, const PointerState& pointer) {
    LaidOut out;
    out.root = view;
    // Relative frames first; absolutize() then starts from the origin with the same pointer.
    out.tree = build(view, Inherited{{}, {}, &pointer}, proposed);
    absolutize(out.tree, {0, 0}, &pointer);
    out.size = out.tree.frame.size();
    return out;
}

// Only measures: there is no pointer, and text fields and scroll areas are not told about any
// geometry.
Size idealSize(const View& view, Size proposed) { return fit(view, Inherited{}, proposed); }

std::vector<std::string> texts(const LaidOut& laidOut) {
    std::vector<std::string> out;
    collectTexts(laidOut.tree, out);
    return out;
}

std::vector<Control> controls(const LaidOut& laidOut) {
    std::vector<Control> out;
    collectControls(laidOut.tree, out, nullptr);
    return out;
}

const LayoutNode* findControl(const LaidOut& laidOut, const std::string& name) {
    std::vector<Control> list;
    std::vector<const LayoutNode*> nodes;
    collectControls(laidOut.tree, list, &nodes);
    for (size_t i = 0; i < list.size(); ++i) {
        // When several controls share a name, the first in tree order is returned. The pointer
        // leads into laidOut and is valid only as long as that is.
        if (list[i].name == name) return nodes[i];
    }
    return nullptr;
}

const LayoutNode* hitTest(const LaidOut& laidOut, Point p) { return hit(laidOut.tree, p, interactive); }

// Nodes without a menu are passed over, so a point on a plain child finds the menu of the view
// around it.
const LayoutNode* contextMenuAt(const LaidOut& laidOut, Point p) { return hit(laidOut.tree, p, hasMenu); }

std::optional<std::string> helpAt(const LaidOut& laidOut, Point p) {
    // Help is looked up apart from clicks, so the text may come from another node than hitTest
    // returns for the same point.
    const LayoutNode* n = hit(laidOut.tree, p, hasHelp);
    if (!n) return std::nullopt;
    return n->node->helpText;
}

std::vector<const LayoutNode*> find(const LaidOut& laidOut, Node::Kind kind) {
    std::vector<const LayoutNode*> out;
    collectKind(laidOut.tree, kind, out);
    return out;
}

// The text must match exactly, and the first match in tree order wins.
const LayoutNode* findText(const LaidOut& laidOut, const std::string& s) { return firstText(laidOut.tree, s); }

} // namespace zelto::kit
