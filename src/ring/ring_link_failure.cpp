/*
 * Maps a failure of the wire protocol or of authentication to the reason and blocked flag a link
 * closes with. A rejection's status goes into the reason, so status 3 gives rejected_3, while wire
 * kinds without a case of their own end as audio_integrity_failed, not blocked.
 */
#include "ring/ring_link_failure.h"

#include "ring/ring_diagnostics.h"

namespace zelto {

RingLinkFailure::Close RingLinkFailure::reason(const RingError& error) {
    if (const auto* wire = std::get_if<RingWire::Failure>(&error)) {
        using K = RingWire::Failure::Kind;
        switch (wire->kind()) {
        case K::rejected: return {"rejected_" + std::to_string(wire->status()), true};
        case K::stale: return {"authorization_expired", true};
        case K::timeout: return {"timeout", false};
        case K::unsupported: return {"unsupported", true};
        case K::ownership: return {"ownership_conflict", true};
        default: return {"audio_integrity_failed", false};
        }
    }
    // RingError has just two alternatives, so with the wire failure excluded above this get finds
    // the other one.
    const auto& auth = std::get<RingAuth::Failure>(error);
    using K = RingAuth::Failure::Kind;
    switch (auth.kind()) {
    case K::rejected:
        ringDiagnostic("[ring.auth]", "rejected message=" + auth.text());
        return {"auth_failed", true};
    case K::key: return {auth.text(), true};
    case K::malformed:
    case K::verification: return {"auth_failed", true};
    case K::unbound: return {"ring_unbound", true};
    case K::pairing: return {"pairing_failed", true};
    case K::keyTimeout: return {"auth_unavailable", true};
    }
    return {"audio_integrity_failed", false};
}

} // namespace zelto
