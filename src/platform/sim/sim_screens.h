// Simulated screens and window list: the `screens` and `windows` sections.
#pragma once

namespace zelto {

struct Platform;
class SimWorld;

// Registers the sections on `world` and sets `platform.screens`.
void installSimScreens(Platform& platform, SimWorld& world);

} // namespace zelto
