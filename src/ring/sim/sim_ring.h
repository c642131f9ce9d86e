// Simulated rings in radio range: the world's `rings` section and the `ring`
// control operation (faults, presses, gestures, captures). Each ring is a
// SimGattDevice of the simulated Bluetooth adapter whose answers come from
// its SimRingFirmware.
#pragma once

namespace zelto {

struct Platform;
class SimWorld;

void installSimRings(Platform& platform, SimWorld& world);

} // namespace zelto
