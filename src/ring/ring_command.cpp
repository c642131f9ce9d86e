/*
 * Refuses every ring command, whatever the JSON object holds.
 */
#include "ring/ring_command.h"

namespace zelto {

std::optional<RingCommand> RingCommand::fromJson(const Json&) { return std::nullopt; }

} // namespace zelto
