// A small retained view tree. Views are values built by the functions below
// and chained modifiers; the tree is immutable once built (modifiers wrap or
// copy a node, never change a shared one), laid out by layout() and drawn by
// render(). View coordinates are points with the origin at the top left and y
// growing downwards.
#pragma once

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "ui/kit/color.h"
#include "ui/kit/image.h"

namespace zelto::kit {

inline constexpr double infinity = std::numeric_limits<double>::infinity();

// What a view is given when it is built.
struct Environment {
    ColorScheme scheme = ColorScheme::light;
    bool reduceMotion = false;
    // Wall-clock seconds since 1970 of this redraw.
    double now = 0;
};

enum class Axis { horizontal, vertical };
enum class HAlign { leading, center, trailing };
enum class VAlign { top, center, bottom, firstBaseline };

struct Alignment {
    HAlign h = HAlign::center;
    VAlign v = VAlign::center;
    static constexpr Alignment center() { return {}; }
    static constexpr Alignment leading() { return {HAlign::leading, VAlign::center}; }
    static constexpr Alignment trailing() { return {HAlign::trailing, VAlign::center}; }
    static constexpr Alignment top() { return {HAlign::center, VAlign::top}; }
    static constexpr Alignment bottom() { return {HAlign::center, VAlign::bottom}; }
    static constexpr Alignment topLeading() { return {HAlign::leading, VAlign::top}; }
    bool operator==(const Alignment&) const = default;
};

// A point inside a rectangle in unit coordinates (0,0 top left, 1,1 bottom right).
struct UnitPoint {
    double x = 0.5;
    double y = 0.5;
    bool operator==(const UnitPoint&) const = default;
};

struct EdgeInsets {
    double top = 0;
    double leading = 0;
    double bottom = 0;
    double trailing = 0;
    static EdgeInsets all(double v) { return {v, v, v, v}; }
    static EdgeInsets horizontal(double v) { return {0, v, 0, v}; }
    static EdgeInsets vertical(double v) { return {v, 0, v, 0}; }
    bool operator==(const EdgeInsets&) const = default;
};

// Weights as CSS and fontconfig number them (400 regular, 600 semibold).
enum class Weight { regular = 400, medium = 500, semibold = 600, bold = 700 };

struct Font {
    std::string family = "Inter";
    double size = 13;
    int weight = 400;
    // Digits of equal width (OpenType "tnum").
    bool monospacedDigits = false;
    // Extra space between characters, in points.
    double tracking = 0;

    static Font named(std::string family, double size, Weight weight = Weight::regular) {
        return {std::move(family), size, static_cast<int>(weight)};
    }
    Font monospacedDigit() const {
        Font f = *this;
        f.monospacedDigits = true;
        return f;
    }
    Font withTracking(double t) const {
        Font f = *this;
        f.tracking = t;
        return f;
    }
    bool operator==(const Font&) const = default;
};

// A path in its own design units, scaled into the frame when drawn.
struct Path {
    enum class Op { move, line, curve, close };
    struct Element {
        Op op;
        Point p[3];
    };
    std::vector<Element> elements;
    // The design box the path was drawn in.
    Size box{1, 1};
    // Keep the aspect ratio, scaling by the shorter side from the top left.
    bool uniform = true;
    Path& moveTo(Point p) { return add({Op::move, {p, {}, {}}}); }
    Path& lineTo(Point p) { return add({Op::line, {p, {}, {}}}); }
    Path& curveTo(Point c1, Point c2, Point p) { return add({Op::curve, {c1, c2, p}}); }
    Path& close() { return add({Op::close, {}}); }
    bool operator==(const Path&) const { return false; }

private:
    Path& add(Element e) {
        elements.push_back(e);
        return *this;
    }
};

struct Shape {
    enum class Kind { rectangle, roundedRectangle, capsule, circle, path };
    Kind kind = Kind::rectangle;
    double cornerRadius = 0;
    std::shared_ptr<const Path> path;

    static Shape rectangle() { return {}; }
    static Shape roundedRectangle(double radius) { return {Kind::roundedRectangle, radius, nullptr}; }
    static Shape capsule() { return {Kind::capsule, 0, nullptr}; }
    static Shape circle() { return {Kind::circle, 0, nullptr}; }
    static Shape custom(Path p) { return {Kind::path, 0, std::make_shared<const Path>(std::move(p))}; }
};

// A linear gradient across a shape's frame, from `start` to `end` in unit
// coordinates; stops at locations 0 to 1.
struct LinearGradient {
    std::vector<std::pair<Paint, double>> stops;
    UnitPoint start{0.5, 1};
    UnitPoint end{0.5, 0};
    bool operator==(const LinearGradient&) const = default;
};

struct Stroke {
    Paint paint;
    double width = 1;
};

enum class Truncation { tail, none, middle };

// One stretch of rich text: its characters in one font and colour, slanted or
// not, with an optional rounded pill painted behind it.
struct TextSpan {
    std::string text;
    Font font;
    Paint color;
    bool italic = false;
    // Painted behind the span's characters on each line, `pillHeight` high,
    // centred on the span's glyphs, corners of `pillRadius`.
    std::optional<Paint> pill;
    double pillHeight = 16;
    double pillRadius = 4;
    bool operator==(const TextSpan&) const = default;
};

// Items placed left to right, wrapping onto further rows; `spacing` both
// between items of a row and between rows. Items keep their ideal sizes and
// are top-aligned in their row; an item wider than the width sits alone.
struct FlowLayout {
    double spacing = 0;

    struct Row {
        std::vector<size_t> indices;
        double width = 0;
        double height = 0;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows(const std::vector<Size>& items, double width) const;
    // The size for a proposed width (absent: one row).
    Size sizeThatFits(std::optional<double> width, const std::vector<Size>& items) const;
    // Each item's top-leading corner inside `bounds`.
    std::vector<Point> place(Rect bounds, const std::vector<Size>& items) const;
};

struct Node;
class TextField;
class ScrollArea;

// One matched-geometry namespace: where its views were last drawn (root
// coordinates, by id), as the layout reports them, so that a view taking
// over from another can start from the other's frame.
class MatchedGeometry {
public:
    std::optional<Rect> frame(const std::string& id) const {
        auto it = frames_.find(id);
        return it == frames_.end() ? std::nullopt : std::optional<Rect>(it->second);
    }
    void report(const std::string& id, const Rect& frame) { frames_[id] = frame; }

private:
    std::map<std::string, Rect> frames_;
};

// The pointer pressed on a view, moved with the button down, and released.
struct PointerEvent {
    enum class Phase { down, dragged, up };
    Phase phase = Phase::down;
    // In the root view's coordinates.
    Point location;
    // Where the press began.
    Point start;
    // The pointer on the screen now and at the press (points, y up): how far
    // it travelled, also when its window moved along with it.
    Point screen;
    Point screenStart;
    double distance() const;
};

// What the pointer does to a panel's named controls now: the one it is over,
// and the one pressed while the pointer is still over it.
struct PointerState {
    std::string hovered;
    std::string pressed;
    bool operator==(const PointerState&) const = default;
};

// One item of a view's context menu: `name` is its control name in the open
// menu, `action` runs when it is picked.
struct MenuItem {
    std::string name;
    std::string title;
    std::function<void()> action;
};

// A handle on an immutable node. Builders and modifiers return new views.
class View {
public:
    View();
    explicit View(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    const Node& node() const { return *node_; }
    const std::shared_ptr<const Node>& shared() const { return node_; }

    // Layout modifiers (each wraps this view).
    View padding(EdgeInsets insets) const;
    View padding(double all) const { return padding(EdgeInsets::all(all)); }
    View frame(std::optional<double> width, std::optional<double> height, Alignment a = {}) const;
    View frame(Size s, Alignment a = {}) const { return frame(s.width, s.height, a); }
    // Flexible frame: a missing bound follows the content.
    View frame(std::optional<double> minWidth, std::optional<double> maxWidth, std::optional<double> minHeight,
               std::optional<double> maxHeight, Alignment a) const;
    // Size to the ideal size on that axis, whatever is proposed.
    View fixedSize(bool horizontal = true, bool vertical = true) const;
    View offset(double dx, double dy) const;

    // Drawing modifiers.
    View background(View behind, Alignment a = {}) const;
    View overlay(View above, Alignment a = {}) const;
    View background(Shape s, Paint fill) const;
    View border(Shape s, Paint paint, double width) const; // drawn inside the edge
    View opacity(double alpha) const;
    View scaleEffect(double scale, UnitPoint anchor = {}) const;
    // Takes part in `space` as `id`: laid out `progress` of the way from
    // `from` (root coordinates) to its own frame, centred in that frame and
    // offered its size, and reported to the space where it was drawn.
    View matchedGeometry(std::shared_ptr<MatchedGeometry> space, std::string id, std::optional<Rect> from = {},
                         double progress = 1) const;
    View clipShape(Shape s) const;
    // A blurred copy of the view's coverage behind it (SwiftUI radius: about twice the sigma).
    View shadow(Paint color, double radius, double dx = 0, double dy = 0) const;
    // Inherited by text and symbols below that name no colour / font of their own.
    View foreground(Paint color) const;
    View font(Font f) const;

    // Interaction and accessibility metadata (set on this node, no wrapper).
    View named(std::string controlName) const;
    View enabled(bool on) const;
    View onClick(std::function<void()> action) const;
    View onHover(std::function<void(bool)> action) const;
    // Every press, move with the button down and release on this view (drags).
    View onPointer(std::function<void(const PointerEvent&)> action) const;
    // The menu a secondary click anywhere on this view opens (unless a view
    // inside it has a menu of its own).
    View contextMenu(std::vector<MenuItem> items) const;
    // A place a scroll area can bring into view.
    View scrollID(std::string id) const;
    View field(std::string fieldName) const;
    View label(std::string accessibilityLabel) const;
    View accessibilityValue(std::string value) const;
    // The help text shown as a tool tip while the pointer rests on this view
    // (the innermost view with one wins).
    View help(std::string text) const;
    // Left out of texts() and controls() (e.g. a control hidden while faded out).
    View accessibilityHidden(bool hidden = true) const;
    // False: neither this view nor anything in it takes the pointer.
    View allowsHitTesting(bool on) const;

private:
    template <class F>
    View withNode(F change) const;
    std::shared_ptr<const Node> node_;
};

struct Node {
    enum class Kind {
        empty,
        stack,   // along an axis
        zstack,  // on top of each other
        text,
        shape,
        image,
        symbol,
        spacer,
        padding,
        frame,
        flexFrame,
        fixedSize,
        offset,
        background,  // children: content, decoration behind
        overlay,     // children: content, decoration above
        opacity,
        scale,
        clip,
        shadow,
        foreground,
        font,
        richText,  // spans, wrapped as one paragraph
        flow,      // children placed by FlowLayout
        textField, // an editable text (TextField)
        scroll,    // a vertical scroll area (ScrollArea) over its child
        matched,   // its child in a matched-geometry namespace
        pointerLook, // a child built for the pointer's state over the node
    };
    Kind kind = Kind::empty;
    std::vector<View> children;

    // stack / zstack / frames / decorations
    Axis axis = Axis::vertical;
    double spacing = 0;
    Alignment alignment;

    // text
    std::string text;
    std::optional<Font> textFont;
    std::optional<Paint> color; // text, symbol
    int lineLimit = 0;          // 0: as many as needed
    Truncation truncation = Truncation::tail;

    // rich text
    std::vector<TextSpan> spans;
    double lineSpacing = 0;

    // shape
    Shape shape;
    std::optional<Paint> fill;
    std::optional<LinearGradient> gradient;
    std::optional<Stroke> stroke;

    // image
    Image image;
    bool resizable = false;

    // symbol
    std::string symbolName;
    double symbolSize = 0;
    int symbolWeight = 400;

    // spacer
    double minLength = 0;

    // padding
    EdgeInsets insets;

    // frame / flexFrame / fixedSize / offset
    std::optional<double> width, height, minWidth, maxWidth, minHeight, maxHeight;
    bool fixedH = false, fixedV = false;
    Point delta;

    // opacity / scale / shadow
    double alpha = 1;
    double scale = 1;
    UnitPoint anchor;
    std::optional<Paint> shadowColor;
    double shadowRadius = 0;

    // font inherited by text below
    std::optional<Font> inheritedFont;

    // Interaction metadata.
    std::string name;
    bool isEnabled = true;
    std::function<void()> click;
    std::function<void(bool)> hover;
    std::function<void(const PointerEvent&)> pointer;
    std::vector<MenuItem> menu;
    std::string scrollTarget;

    // matched
    std::shared_ptr<MatchedGeometry> matchSpace;
    std::string matchID;
    std::optional<Rect> matchFrom;
    double matchProgress = 1;

    // pointerLook
    std::function<View(bool pressed, bool hovered)> look;

    // textField / scroll: the stateful object behind the node.
    std::shared_ptr<TextField> textField;
    bool caretOn = false;
    std::shared_ptr<ScrollArea> scrollArea;
    std::string fieldName;
    std::string accessibilityLabel;
    std::string accessibilityValue;
    std::string helpText;
    bool hiddenFromAccessibility = false;
    bool hitTesting = true;
};

// Builders.
View empty();
// The control `name` drawn by `look` for whether it is pressed and hovered,
// asked at each layout with the panel's pointer state.
View pointerLook(std::string name, std::function<View(bool pressed, bool hovered)> look);
View text(std::string s);
// Text with its own font and colour; lineLimit 0 wraps to as many lines as needed.
View text(std::string s, Font f, std::optional<Paint> color = std::nullopt, int lineLimit = 0);
View text(std::string s, Font f, std::optional<Paint> color, int lineLimit, Truncation truncation);
View hstack(std::vector<View> children, double spacing = 0, VAlign align = VAlign::center);
View vstack(std::vector<View> children, double spacing = 0, HAlign align = HAlign::center);
View zstack(std::vector<View> children, Alignment align = {});
View shape(Shape s, std::optional<Paint> fill, std::optional<Stroke> strokeInside = std::nullopt);
View shape(Shape s, LinearGradient gradient);
View spacer(double minLength = 0);
View image(Image img, bool resizable = true);
// Spans laid out as one wrapping paragraph; `lineSpacing` points between lines.
View richText(std::vector<TextSpan> spans, double lineSpacing = 0);
View flow(std::vector<View> children, double spacing);
// A symbol of the icon set by name (see symbols.h), size × size points; a size
// of 0 follows the inherited font's size, as a glyph of that font would.
View symbol(std::string name, double size = 0, Weight weight = Weight::regular, std::optional<Paint> color = std::nullopt);

} // namespace zelto::kit
