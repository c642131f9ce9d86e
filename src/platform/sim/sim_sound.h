// The simulated sound output: a sound played goes into what a system-audio
// tap hears (the `system` signal becomes a tone for the sound's length) and
// is traced as `soundPlayed`. Section `sound`: {"fails": bool} makes every
// start fail, as a player that cannot be launched would.
#pragma once

namespace zelto {

struct Platform;
class SimWorld;

// Needs the platform's runtime and simulated audio sources.
void installSimSound(Platform& platform, SimWorld& world);

} // namespace zelto
