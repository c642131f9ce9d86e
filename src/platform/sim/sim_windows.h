// The panel windows in the simulated world: the `display` section, the
// operations `panels`, `press`, `mouse`, `focus`, `type`, `scroll` and
// `render`, and the traces `panelShown` and `panelHidden`.
#pragma once

#include <memory>

#include "platform/panel_windows.h"

namespace zelto {

struct Platform;
class SimWorld;

// Registers `windows` on `world` (which outlives them) and sends its traces there.
void installSimWindows(SimWorld& world, const std::shared_ptr<PanelWindows>& windows);
// Creates the panel windows, registers them on `world` and sets `platform.windows`.
std::shared_ptr<PanelWindows> installSimWindows(Platform& platform, SimWorld& world, Executor& main,
                                                const Clock& clock);

} // namespace zelto
