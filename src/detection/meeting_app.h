// Meeting applications and the per-application setting.
#pragma once

#include <optional>
#include <string>

#include "support/json.h"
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

// {"bundleID", "name", "kind"}; reading needs all three, with a known kind.
Json toJson(const MeetingApp& app);
std::optional<MeetingApp> meetingAppFromJson(const Json& json);

} // namespace zelto

ZELTO_RAW_NAMES(zelto::MeetingAppSetting, "always", "ask", "never");
ZELTO_RAW_NAMES(zelto::MeetingApp::Kind, "native", "browser");
