/*
 * Builds the look of buttons, chips, cards and the logo mark as plain view values. A style's
 * body() takes a title or label with a pressed flag and returns a view that has no action yet. The
 * button() functions then add a control name and a click action, either to a finished view or to a
 * look that is asked again for the current pressed and hovered flags. Both capsule text styles go
 * through one geometry helper and differ only in their paints, so a change to that helper moves
 * both.
 */
#include "ui/views/styles.h"

#include "ui/model/copy.h"
#include "ui/theme.h"

namespace zelto {

using namespace kit;

namespace {

// The geometry both capsule text styles share.
View capsuleButton(const std::string& title, Paint label, Paint fill, std::optional<Paint> edge, bool pressed) {
    // The width follows the title, its own one-line width plus 11 pt at each side, while the
    // height is held at 26 pt.
    View v = text(title, Theme::inter(12, Weight::medium), std::move(label), 1)
                 .fixedSize()
                 .padding(EdgeInsets::horizontal(11))
                 .frame(std::nullopt, 26)
                 .background(Shape::capsule(), std::move(fill));
    if (edge) v = v.border(Shape::capsule(), *edge, 1);
    // Applied last, so label, fill and edge dim together while pressed.
    return v.opacity(pressed ? 0.7 : 1);
}

} // namespace

View CardButtonStyle::body(const std::string& title, bool pressed) const {
    // Only the secondary look passes an edge.
    return capsuleButton(title, primary ? Theme::onForeground : Theme::ink,
                         primary ? Theme::foreground : Theme::secondary,
                         primary ? std::nullopt : std::optional<Paint>(Theme::edge), pressed);
}

View HUDButtonStyle::body(const std::string& title, bool pressed) const {
    return capsuleButton(title, primary ? Theme::onHudInk : Theme::hudInk.opacity(0.92),
                         primary ? Theme::hudInk : Theme::hudInk.opacity(0.14), std::nullopt, pressed);
}

// Grows with the disc: 12.6 pt at the default size of 30, about 10.1 pt at 24.
Font DiscButtonStyle::labelFont() const { return Theme::inter(0.42 * size, Weight::semibold); }

View DiscButtonStyle::body(View label, bool pressed) const {
    // Pressing swaps the fill paint instead of dimming the whole view, so glyph and border keep
    // their strength.
    return label.font(labelFont())
        .foreground(Theme::ink)
        .frame(size, size)
        .background(Shape::circle(), pressed ? Theme::discPressed : Theme::disc)
        .border(Shape::circle(), Theme::cardLine, 1);
}

View HUDDiscButtonStyle::body(View label, bool pressed) const {
    return label.font(Theme::inter(10, Weight::semibold))
        .foreground(Theme::hudInk.opacity(0.85))
        .frame(26, 26)
        .background(Shape::circle(), Theme::hudInk.opacity(pressed ? 0.24 : 0.14));
}

Font FloatChipStyle::font() const { return Theme::inter(size, Weight::medium); }

View FloatChipStyle::body(View label, bool pressed) const {
    // Without a shadow the same modifier stays in place at opacity 0, so both kinds of chip are
    // built alike.
    return label.font(font())
        .foreground(Theme::ink)
        .fixedSize()
        .padding(EdgeInsets{0, 9, 0, trailing})
        .frame(std::nullopt, height)
        .background(shape(Shape::capsule(), Theme::elevated).shadow(Paint::fixed(Color{0, 0, 0, 1}, "black").opacity(shadow ? 0.1 : 0), 5, 0, 3))
        .border(Shape::capsule(), Theme::line, 0.5)
        .opacity(pressed ? 0.7 : 1);
}

View HUDCloseButton::body() const {
    const bool shown = hovered;
    // The look outlives this call, so it copies the flag rather than reaching back into the style.
    // It ignores the pressed argument: only hovering, real or forced, lights the button.
    auto look = [shown](bool, bool over) {
        const bool lit = shown || over;
        return symbol("xmark")
            .font(Theme::inter(9.5, Weight::semibold))
            .foreground(Theme::hudInk.opacity(lit ? 0.92 : 0.55))
            .frame(22, 22)
            .background(Shape::circle(), Theme::hudInk.opacity(lit ? 0.14 : 0));
    };
    return button(look, "close", action).label(Copy::close()).help(Copy::close());
}

View button(View styled, std::string name, std::function<void()> action) {
    return styled.named(std::move(name)).onClick(std::move(action));
}

View button(ButtonLook look, std::string name, std::function<void()> action) {
    return pointerLook(std::move(name), std::move(look)).onClick(std::move(action));
}

View HUDMaterial::body() const { return shape(Shape::rectangle(), Theme::hudGlass); }

View Card(double width, std::vector<View> content) {
    // The insets lie inside the frame, so a card 300 pt wide leaves 300 - 2 × 14 = 272 pt for its
    // content.
    Shape corners = Shape::roundedRectangle(14);
    return vstack(std::move(content), 0, HAlign::leading)
        .padding(EdgeInsets::vertical(12))
        .padding(EdgeInsets::horizontal(14))
        .frame(width, std::nullopt, Alignment::leading())
        .background(corners, Theme::elevated)
        .border(corners, Theme::line, 0.5);
}

Path ZeltoMark::path() {
    // Two bars joined by a slanted stroke: a Z drawn with soft ends.
    Path p;
    p.box = {28, 28};
    const double k = 0.5523; // quarter-circle handle length per radius
    // Adds one closed bar whose ends are half circles, each made of two quarter curves. The radius
    // is half the height: from 3.6 to 8.8 it is 2.6, so the straight edges run from x = 6.2 to
    // 21.8. A bar must be at least as wide as it is high, or those edges would run backwards.
    auto bar = [&](double top, double bottom, double left, double right) {
        double r = (bottom - top) / 2;
        p.moveTo({left + r, top});
        p.lineTo({right - r, top});
        p.curveTo({right - r + k * r, top}, {right, top + r - k * r}, {right, top + r});
        p.curveTo({right, top + r + k * r}, {right - r + k * r, bottom}, {right - r, bottom});
        p.lineTo({left + r, bottom});
        p.curveTo({left + r - k * r, bottom}, {left, bottom - r + k * r}, {left, bottom - r});
        p.curveTo({left, top + r - k * r}, {left + r - k * r, top}, {left + r, top});
        p.close();
    };
    bar(3.6, 8.8, 3.6, 24.4);
    // The slanted stroke from the top bar's right end to the bottom bar's left end.
    p.moveTo({18.6, 8.8});
    p.lineTo({24.0, 8.8});
    // The two curves are each other's half turn about the centre (14, 14): a point (x, y) on one
    // answers to (28 - x, 28 - y) on the other, as 23.2, 10.6 does to 4.8, 17.4. Move a point on
    // one side and its partner must move too.
    p.curveTo({23.2, 10.6}, {13.4, 19.2}, {9.4, 19.2});
    p.lineTo({4.0, 19.2});
    p.curveTo({4.8, 17.4}, {14.6, 8.8}, {18.6, 8.8});
    p.close();
    bar(19.2, 24.4, 3.6, 24.4);
    return p;
}

View ZeltoMark::body(std::optional<Paint> fill) const {
    return shape(Shape::custom(path()), fill ? *fill : Theme::hudInk);
}

} // namespace zelto
