/*
 * Builds the proof constants from the built-in values, replacing the separator and the host label
 * independently, so an unusable stored value for one does not discard the other.
 */
#include "ring/ring_auth_settings.h"

#include "support/user_defaults.h"

namespace zelto {

RingAuth::ProofConstants ringProofConstants(const UserDefaults& defaults) {
    RingAuth::ProofConstants constants;
    if (auto separator = defaults.stringValue(kRingAuthSeparatorKey);
        separator && RingAuth::ProofConstants::validSeparator(*separator))
        constants.separator = (*separator)[0];
    if (auto label = defaults.stringValue(kRingAuthHostLabelKey);
        label && RingAuth::ProofConstants::validHostLabel(*label))
        constants.hostLabel = *label;
    return constants;
}

} // namespace zelto
