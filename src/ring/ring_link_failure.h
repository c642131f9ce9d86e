// A failure of the ring subsystem and the status it closes a link with.
#pragma once

#include <string>
#include <variant>

#include "ring/ring_auth.h"
#include "ring/ring_wire.h"

namespace zelto {

using RingError = std::variant<RingWire::Failure, RingAuth::Failure>;

struct RingLinkFailure {
    // How a link closes: a status reason, reported "blocked" or "disconnected".
    struct Close {
        std::string reason;
        bool blocked = false;
        bool operator==(const Close&) const = default;
    };

    // The close for an error. A ring's rejection text is written to standard
    // error (escaped), never into the reason.
    static Close reason(const RingError& error);
};

} // namespace zelto
