// What a hand-off reports, as the parent reads it: `meeting` or
// `meetingDeferred`.
#pragma once

#include "capture/handoff_task.h"
#include "protocol/helper_event.h"

namespace zelto {

HelperEvent handoffEvent(const HandoffTask::Outcome& outcome);

} // namespace zelto
