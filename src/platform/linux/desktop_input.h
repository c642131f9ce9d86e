// Dictation's desktop services on X: keys and layout (X11KeyEvents), the
// clipboard (X11Pasteboard), accessibility (AtspiAccessibility), and the
// permissions that stand for them (accessibility: the accessibility bus
// answering with accessibility on; input monitoring: the X server answering).
// The real platform installs them; the simulated one does on request
// (ZELTO_SIM_DESKTOP=x11), for tests that drive a real X desktop while the
// rest of the world stays simulated.
#pragma once

#include <string>
#include <vector>

namespace zelto {

struct Platform;

// Whether the environment asks the simulated platform for the real desktop input.
bool desktopInputChosen(const std::vector<std::string>& environment);
// Replaces the platform's key events, layouts, pasteboard and accessibility,
// and wraps its permissions. Says in one line when no X server answers.
void installDesktopInput(Platform& platform);

} // namespace zelto
