// Application icons as images the views can draw.
#pragma once

#include "detection/meeting_app_list.h"
#include "ui/kit/image.h"

namespace zelto {

// The application's icon file drawn into 20 × 20 points at double density,
// or, without one that reads, the icon set's generic application icon.
kit::Image appIconImage(const AppIcon& icon);
// The generic application icon, 20 × 20 points at double density.
kit::Image genericAppIcon();

} // namespace zelto
