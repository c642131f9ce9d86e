// The simulated desktop around dictation: the global key tap and posted
// keys, keyboard layouts, the accessibility tree of the front application
// (and of the window manager for Stage Manager), the pasteboard and the
// workspace. Sections `frontmost`, `pasteboard`, `keyboardLayout`,
// `eventTap`, `stageManager`, `parentApp`; operations `key`, `mouseButton`,
// `tapDisabled`.
#pragma once

namespace zelto {

struct Platform;
class SimWorld;

// Sets the desktop members of `platform`; needs its runtime, permissions and
// application registry.
void installSimDesktop(Platform& platform, SimWorld& world);

} // namespace zelto
