#include "dictation/dictation_service.h"

#include "protocol/helper_command.h"
#include "protocol/helper_event.h"

namespace zelto {

std::unique_ptr<DictationService> DictationService::live(Emit emit, Platform& platform) {
    return std::unique_ptr<DictationService>(new DictationService(std::move(emit), platform));
}

DictationService::DictationService(Emit emit, Platform& platform)
    : emit_(std::move(emit)), platform_(platform) {}

namespace {
template <typename... T>
bool holdsAny(const HelperCommand& command) {
    return (std::holds_alternative<T>(command.value) || ...);
}
} // namespace

bool DictationService::handle(const HelperCommand& command) {
    using C = HelperCommand;
    return holdsAny<C::DictationKeys, C::DictationActive, C::DictationStart, C::DictationStop,
                    C::FocusQuery, C::WatchReturnGuard, C::CancelReturnGuard, C::PressReturn,
                    C::Paste, C::Copy, C::BarPress, C::RequestPermission, C::HostChosen,
                    C::ReturnFocus, C::Permissions>(command);
}

void DictationService::shutdown() {}

} // namespace zelto
