#include "controller/meeting_notes_controller.h"

#include "detection/audio_devices.h"
#include "detection/core_audio.h"
#include "platform/platform.h"
#include "records/manifest_store.h"
#include "runtime/runtime.h"
#include "ui/model/copy.h"
#include "support/files.h"
#include "support/user_defaults.h"

namespace zelto {

namespace fs = std::filesystem;

namespace {
fs::path dataFolder(const std::optional<fs::path>& dataDirectory) {
    return dataDirectory ? *dataDirectory : defaultDataDirectory();
}
} // namespace

MeetingNotesController::Configuration::Configuration(std::optional<fs::path> dataDirectory)
    : storageRoot(dataFolder(dataDirectory) / "Meetings"),
      discardLedger(dataFolder(dataDirectory) / "MeetingHelper" / "discarded-meetings") {
    defaults = UserDefaults::standard();
}

MeetingNotesController::MeetingNotesController(Configuration configuration, Platform& platform)
    : configuration_(std::move(configuration)), platform_(platform),
      meetingsEnabled_(configuration_.meetingsEnabled) {}

void MeetingNotesController::start() {
    std::error_code ec;
    fs::create_directories(configuration_.storageRoot, ec); // a failure is ignored
    // Meetings an earlier run left recording are closed and reported first.
    for (auto& [manifest, directory] : ManifestStore::recoverInterrupted(
             configuration_.storageRoot, configuration_.discardLedger,
             platform_.runtime->clock().wall()))
        if (onMeetingFinished) onMeetingFinished(manifest, directory);
    refreshInputs();
}

void MeetingNotesController::refreshInputs() {
    if (!platform_.audioHardware) return;
    auto& hw = *platform_.audioHardware;
    std::optional<std::string> defaultUID;
    if (auto device = CoreAudioProperty::uint32(hw, audio::kSystemObject,
                                                audio::kHardwareDefaultInputDevice,
                                                audio::kScopeGlobal))
        defaultUID = CoreAudioProperty::string(hw, *device, audio::kDeviceUID, audio::kScopeGlobal);
    std::vector<InputDevice> inputs;
    for (auto& input : AudioDevices::namedInputs(hw))
        inputs.push_back({input.info.uid, input.name, input.info.transport,
                          defaultUID && input.info.uid == *defaultUID});
    if (inputs == inputs_) return;
    inputs_ = std::move(inputs);
    if (onInputsChange) onInputsChange(inputs_);
}

void MeetingNotesController::shutdown(std::function<void()> completion) {
    // No capture can be running yet, so nothing is pending.
    if (completion) completion();
}

void MeetingNotesController::startManually() {}
void MeetingNotesController::endMeeting() {}
void MeetingNotesController::endMeeting(const std::string&) {}
void MeetingNotesController::startHeld(const std::string&) {}
void MeetingNotesController::setAppSettings(const std::map<std::string, MeetingAppSetting>&) {}
void MeetingNotesController::addApp(const fs::path&) {}
void MeetingNotesController::setLive(bool) {}
void MeetingNotesController::setLiveText(const std::string&, const std::vector<LiveLine>&,
                                         const LiveTextStatus&, bool) {}
void MeetingNotesController::setPageInFront(bool) {}
void MeetingNotesController::placePill(PillPlacement::Edge, double,
                                       std::optional<HelperCommand::Rect>) {}
void MeetingNotesController::setNotes(const std::string&, int64_t, const std::string&) {}
void MeetingNotesController::notesOutcome(const std::string&, NotesOutcome) {}
void MeetingNotesController::setDevices(const DevicePreferences&) {}
void MeetingNotesController::setAskAnswer(const AskReply&) {}
void MeetingNotesController::setAskAdded(const std::string&, const std::string&, bool) {}

void MeetingNotesController::setCopy(const std::map<std::string, std::string>& words) {
    if (words == Copy::table()) return;
    Copy::use(words);
    // No meeting can be active yet: the report says so again.
    if (onActiveMeetingChange) onActiveMeetingChange(std::nullopt, false);
}

void MeetingNotesController::setAppearance(bool) {}
void MeetingNotesController::setMeetingsEnabled(bool enabled) { meetingsEnabled_ = enabled; }
void MeetingNotesController::setEndingNotice(bool) {}
void MeetingNotesController::setPaused(bool) {}

} // namespace zelto
