/*
 * Wraps one window from the window service, which starts with a shadow and without permission to
 * become key, sends the paste shortcut to the registered Ask field and describes the current
 * appearance for building views.
 */
#include "ui/panels/floating_panel.h"

#include "platform/platform.h"
#include "runtime/runtime.h"

namespace zelto {

bool KeyEquivalent::isPaste() const {
    return type == keyDown && (flags & deviceIndependentMask) == command &&
           charactersIgnoringModifiers == "v";
}

FloatingPanel::FloatingPanel(Platform& platform, std::string kind)
    : windows_(*platform.windows),
      clock_(platform.runtime->clock()),
      window_(windows_.makePanel(kind)) {
    window_->setHasShadow(true);
    window_->setAllowsKey(false);
}

void FloatingPanel::setAllowsKey(bool allows) { window_->setAllowsKey(allows); }

bool FloatingPanel::performKeyEquivalent(const KeyEquivalent& event) {
    if (!event.isPaste() || !pasteField_) return false;
    // No registered field returns false above; an expired owner gets no paste, yet the event still
    // counts as handled.
    if (auto owner = pasteField_->lock()) owner->paste();
    return true;
}

kit::Environment FloatingPanel::environment() const {
    DisplaySettings d = windows_.display();
    return {windows_.darkAppearance() ? kit::ColorScheme::dark : kit::ColorScheme::light,
            d.reduceMotion, clock_.wall()};
}

} // namespace zelto
