// One row of the application list sent to the parent.
#pragma once

#include <optional>
#include <string>

#include "detection/meeting_app.h"

namespace zelto {

struct MeetingAppRow {
    enum class Group { meeting, other, dictation };
    std::string bundleID;
    std::string name;
    std::optional<std::string> path;
    MeetingApp::Kind kind = MeetingApp::Kind::native;
    Group group = Group::meeting;
    MeetingAppSetting setting = MeetingAppSetting::ask;
    bool operator==(const MeetingAppRow&) const = default;
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::MeetingAppRow::Group, "meeting", "other", "dictation");
