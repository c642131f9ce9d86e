// The applications' meeting settings as the helper works with them: the
// parent's, with the choices made here that the parent has not confirmed
// yet, and the applications heard in a call before the parent's settings
// came. Lives on the main thread; it reads the session machine's settings
// and reports the settings the machine is to work with, a choice, and the
// settings list's rows through the callbacks.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "detection/activity_diff.h"
#include "detection/meeting_app_row.h"
#include "detection/meeting_session_machine.h"

namespace zelto {

class AppRegistry;

class MeetingAppChoices {
public:
    // Without a registry there are no rows and nothing can be added.
    MeetingAppChoices(const MeetingSessionMachine& machine, std::shared_ptr<AppRegistry> registry);
    MeetingAppChoices(const MeetingAppChoices&) = delete;
    MeetingAppChoices& operator=(const MeetingAppChoices&) = delete;

    // The settings the machine is to work with.
    std::function<void(const MeetingAppSettings&)> onSettings;
    // A choice made here, for the parent (settings key, setting).
    std::function<void(const std::string&, MeetingAppSetting)> onChoice;
    std::function<void(const std::vector<MeetingAppRow>&)> onRows;

    // An application heard in a two-way call is asked about from then on.
    void noteSeen(const DetectorEvent& event);
    // The parent's settings: the choices it confirms are no longer kept here.
    void setParentSettings(const std::map<std::string, MeetingAppSetting>& settings);
    void choose(MeetingAppSetting setting, const std::string& bundleID);
    // The application at `at`, when it is not in the list yet, is always recorded.
    void add(const std::filesystem::path& at);

    // The machine's settings, with the choices made here on top.
    MeetingAppSettings effective() const;
    const std::map<std::string, MeetingAppSetting>& unconfirmed() const { return unconfirmed_; }

private:
    std::vector<MeetingAppRow> rows() const;

    const MeetingSessionMachine& machine_;
    std::shared_ptr<AppRegistry> registry_;
    std::map<std::string, MeetingAppSetting> unconfirmed_;
    std::set<std::string> seenEarly_;
};

} // namespace zelto
