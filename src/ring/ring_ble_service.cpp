#include "ring/ring_ble_service.h"

#include "ring/ring_command.h"

namespace zelto {

RingBLEService::RingBLEService(Emit emit, Platform& platform)
    : emit_(std::move(emit)), platform_(platform) {}

void RingBLEService::handle(const RingCommand&) {}

void RingBLEService::shutdown(std::function<void()> completion) {
    if (completion) completion(); // no link
}

} // namespace zelto
