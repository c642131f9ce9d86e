#include "dictation/dictation_service.h"

#include "protocol/helper_command.h"
#include "protocol/helper_event.h"

namespace zelto {

std::unique_ptr<DictationService> DictationService::live(Emit emit, Platform& platform) {
    return std::unique_ptr<DictationService>(new DictationService(std::move(emit), platform));
}

DictationService::DictationService(Emit emit, Platform& platform)
    : emit_(std::move(emit)), platform_(platform) {}

bool DictationService::handle(const HelperCommand& command) {
    return command.is<HelperCommand::DictationKeys>() ||
           command.is<HelperCommand::DictationActive>() ||
           command.is<HelperCommand::DictationStart>() ||
           command.is<HelperCommand::DictationStop>() || command.is<HelperCommand::FocusQuery>() ||
           command.is<HelperCommand::WatchReturnGuard>() ||
           command.is<HelperCommand::CancelReturnGuard>() ||
           command.is<HelperCommand::PressReturn>() || command.is<HelperCommand::Paste>() ||
           command.is<HelperCommand::Copy>() || command.is<HelperCommand::BarPress>() ||
           command.is<HelperCommand::RequestPermission>() ||
           command.is<HelperCommand::HostChosen>() || command.is<HelperCommand::ReturnFocus>() ||
           command.is<HelperCommand::Permissions>();
}

void DictationService::shutdown() {}

} // namespace zelto
