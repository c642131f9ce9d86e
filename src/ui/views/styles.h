// The shared look of the panels: button styles, the HUD backing, the card
// container and the logo mark. Each style turns a label into a view; a
// button is a styled view with a control name and an action.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/kit/view.h"

namespace zelto {

// Capsule text button on card surfaces.
struct CardButtonStyle {
    bool primary = false;
    kit::View body(const std::string& title, bool pressed = false) const;
};

// Capsule text button on HUD surfaces.
struct HUDButtonStyle {
    bool primary = false;
    kit::View body(const std::string& title, bool pressed = false) const;
};

// Circular glyph button on card surfaces, `size` across; the label's font is
// Inter semibold at 0.42 × size.
struct DiscButtonStyle {
    double size = 30;
    kit::View body(kit::View label, bool pressed = false) const;
    kit::Font labelFont() const;
};

// Circular glyph button on HUD surfaces, 26 pt across.
struct HUDDiscButtonStyle {
    kit::View body(kit::View label, bool pressed = false) const;
};

// Capsule chips that float over the panel: the Ask pill and the suggestions.
struct FloatChipStyle {
    double height = 28;
    double size = 12;
    double trailing = 12;
    bool shadow = true;

    static FloatChipStyle pill() { return {28, 12, 12, true}; }
    static FloatChipStyle suggestion() { return {24, 11.5, 9, false}; }
    kit::Font font() const;
    // `label` draws in the style's font and colour unless it names its own.
    kit::View body(kit::View label, bool pressed = false) const;
};

// The round close button of HUD surfaces, lit while the pointer is over it
// (or always, with `hovered`, for still pictures).
struct HUDCloseButton {
    std::function<void()> action;
    bool hovered = false;
    kit::View body() const;
};

// A styled label made a button: named `name` for controls() and presses.
kit::View button(kit::View styled, std::string name, std::function<void()> action);
// A button drawn by `look` for whether it is pressed and hovered now.
using ButtonLook = std::function<kit::View(bool pressed, bool hovered)>;
kit::View button(ButtonLook look, std::string name, std::function<void()> action);
// The look of `label` in `style`, pressed or not.
template <class Style, class Label>
ButtonLook pressLook(Style style, Label label) {
    return [style, label](bool pressed, bool) { return style.body(label, pressed); };
}

// The translucent backing of HUD surfaces. Without a window-server blur here,
// the backing is always the `hudGlass` tint, also where a blur alone would show.
struct HUDMaterial {
    bool blur = true;
    kit::View body() const;
};

// The light card container: content stacked leading, 12/14 pt insets,
// `width` wide, 14 pt corners on `elevated` with a `line` hairline.
kit::View Card(double width, std::vector<kit::View> content);

// The product's logo mark: three closed shapes in a 28-unit box, scaled by the
// shorter side of its frame from the top left, filled with `fill` (`hudInk`
// when none).
struct ZeltoMark {
    static kit::Path path();
    kit::View body(std::optional<kit::Paint> fill = std::nullopt) const;
};

} // namespace zelto
