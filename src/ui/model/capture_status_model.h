// The capture's health as the pill sees it.
// Stand-in until the capture library's health types exist; keep the names
// so the two can be merged.
#pragma once

#include <optional>

#include "records/manifest.h"
#include "support/raw_enum.h"

namespace zelto {

struct CaptureHealth {
    enum class Status { ok, permissionDenied, deviceLost, noFrames, streamError };
    Status status = Status::ok;
    // The track the status is about; none with `ok` means healthy.
    std::optional<MeetingManifest::TrackRole> track;
    bool operator==(const CaptureHealth&) const = default;
};

} // namespace zelto

ZELTO_RAW_NAMES(zelto::CaptureHealth::Status, "ok", "permission_denied", "device_lost",
                "no_frames", "stream_error");
