// The meeting coordinator. For now it owns the meeting root and the
// callbacks the host wires; detection, capture and panels join it later.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detection/meeting_app.h"
#include "detection/meeting_app_row.h"
#include "platform/stage_manager_strip.h"
#include "protocol/helper_command.h"
#include "protocol/live_meeting.h"
#include "records/discard_ledger.h"
#include "records/manifest.h"
#include "protocol/live_source.h"
#include "protocol/ask_reply.h"
#include "protocol/pill_placement.h"

namespace zelto {

class UserDefaults;
struct Platform;

// The active meeting as the controller reports it.
struct ActiveMeeting {
    std::string id;
    std::optional<MeetingApp> app;
    double startedAt = 0; // seconds since 1970
};

class MeetingNotesController {
public:
    struct Configuration {
        std::filesystem::path storageRoot;
        DiscardLedger discardLedger;
        std::shared_ptr<UserDefaults> defaults;
        bool holdForMicrophonePermission = false;
        std::optional<double> appSettingsWait;
        bool meetingsEnabled = true;
        std::function<StageManagerStrip::Reading()> stageManager;

        // dataDirectory absent: the platform's data folder.
        explicit Configuration(std::optional<std::filesystem::path> dataDirectory);
    };

    MeetingNotesController(Configuration configuration, Platform& platform);

    void start();
    void shutdown(std::function<void()> completion);

    void startManually();
    void endMeeting();
    void endMeeting(const std::string& ifCurrent);
    void startHeld(const std::string& bundleID);
    void setAppSettings(const std::map<std::string, MeetingAppSetting>& settings);
    void addApp(const std::filesystem::path& at);
    void setLive(bool enabled);
    void setLiveText(const std::string& meetingID, const std::vector<LiveLine>& lines,
                     const LiveTextStatus& status, bool hint);
    void setPageInFront(bool front);
    void placePill(PillPlacement::Edge edge, double along,
                   std::optional<HelperCommand::Rect> display);
    void setNotes(const std::string& meetingID, int64_t rev, const std::string& text);
    void notesOutcome(const std::string& meetingID, NotesOutcome outcome);
    void setDevices(const DevicePreferences& preferences);
    void setAskAnswer(const AskReply& reply);
    void setAskAdded(const std::string& meetingID, const std::string& requestID, bool ok);
    void setCopy(const std::map<std::string, std::string>& words);
    void setAppearance(bool dark);
    void setMeetingsEnabled(bool enabled);
    void setEndingNotice(bool enabled);
    void setPaused(bool paused);

    const Configuration& configuration() const { return configuration_; }

    // Callbacks (main thread, except onLivePCM).
    std::function<void(const MeetingManifest&, const std::filesystem::path&)> onMeetingFinished;
    std::function<void(const std::string&)> onDiscardFailed;
    std::function<void(std::optional<PanelTab>)> onOpenZelto;
    std::function<void()> onEndingClosed;
    std::function<void(const std::string&, const std::string&, const std::string&,
                       const std::vector<std::string>&)>
        onAsk;
    std::function<void(const std::string&, const std::string&)> onAskAddToNotes;
    std::function<void(const std::string&)> onAskOpen;
    std::function<void()> onOpenSettings;
    std::function<void(const std::string&, const std::string&)> onAddToNotes;
    std::function<void(const std::string&, int64_t, const std::string&)> onNotesEdit;
    std::function<void(const DevicePreferences&)> onDevicesChange;
    std::function<void(const std::string&, bool)> onUseAfterMeeting;
    std::function<void(const std::string&)> onUseLiveText;
    std::function<void(const std::string&)> onDismissLanguageHint;
    std::function<void(const std::vector<InputDevice>&)> onInputsChange;
    std::function<void(const std::optional<MeetingApp>&)> onPermissionNeeded;
    std::function<void(const MeetingApp&)> onHeldCallEnded;
    std::function<void(const std::string&, LiveSource, double, const std::string&)> onLivePCM;
    std::function<void(const std::optional<ActiveMeeting>&, bool)> onActiveMeetingChange;
    std::function<void(const std::string&, MeetingAppSetting)> onAppSettingChange;
    std::function<void(const std::vector<MeetingAppRow>&)> onAppsChange;

private:
    // Reports the input list when it differs from the last one reported.
    void refreshInputs();

    Configuration configuration_;
    Platform& platform_;
    std::vector<InputDevice> inputs_;
    bool meetingsEnabled_;
};

} // namespace zelto
