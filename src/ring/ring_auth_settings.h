// Where the proof constants come from: user defaults, falling back to the
// built-in values when a stored one is absent or not of the right form.
#pragma once

#include "ring/ring_auth.h"

namespace zelto {

class UserDefaults;

inline constexpr const char* kRingAuthSeparatorKey = "com.tovenlabs.zelto.ring-auth-separator";
inline constexpr const char* kRingAuthHostLabelKey = "com.tovenlabs.zelto.ring-auth-host-label";

RingAuth::ProofConstants ringProofConstants(const UserDefaults& defaults);

} // namespace zelto
