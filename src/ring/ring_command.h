// A command for the ring accessory, carried by the `ring` command line.
#pragma once

#include <optional>

#include "support/json.h"

namespace zelto {

// Holds no actions yet: until the ring service exists every ring command is
// refused, so the line is dropped like any other invalid command.
struct RingCommand {
    // The whole command object, its `type` included; nothing when invalid.
    static std::optional<RingCommand> fromJson(const Json& object);

    bool operator==(const RingCommand&) const = default;
};

} // namespace zelto
