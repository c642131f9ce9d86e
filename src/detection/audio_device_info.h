// An audio device as the system sees it.
#pragma once

#include <string>

#include "support/raw_enum.h"

namespace zelto {

struct AudioDeviceInfo {
    enum class Transport { builtIn, bluetooth, usb, virtual_, aggregate, other };
    std::string uid;
    Transport transport = Transport::other;
    bool hasInput = false;
    bool operator==(const AudioDeviceInfo&) const = default;
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::AudioDeviceInfo::Transport, "builtIn", "bluetooth", "usb", "virtual",
                "aggregate", "other");
