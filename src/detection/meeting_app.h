// Meeting applications and the per-application setting.
#pragma once

#include <string>

#include "support/raw_enum.h"

namespace zelto {

enum class MeetingAppSetting { always, ask, never };

struct MeetingApp {
    enum class Kind { native, browser };
    std::string bundleID;
    std::string name;
    Kind kind = Kind::native;
    bool operator==(const MeetingApp&) const = default;
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::MeetingAppSetting, "always", "ask", "never");
ZELTO_RAW_NAMES(zelto::MeetingApp::Kind, "native", "browser");
