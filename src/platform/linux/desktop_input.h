// Dictation's desktop services on X: keys and layout (X11KeyEvents), the
// clipboard (X11Pasteboard), accessibility (AtspiAccessibility), and the
// permissions that stand for them (accessibility: the accessibility bus
// answering with accessibility on; input monitoring: the X server answering).
// The real platform installs them; the host puts them on the simulated one
// on request, for tests that drive a real X desktop while the rest of the
// world stays simulated.
#pragma once

namespace zelto {

struct Platform;

// Replaces the platform's key events, layouts, pasteboard and accessibility,
// and wraps its permissions. Says in one line when no X server answers.
void installDesktopInput(Platform& platform);

} // namespace zelto
