// What a finished track reports: seconds written and dropped, and whether
// every frame reached a completed file.
#pragma once

namespace zelto {

struct CaptureTrackOutcome {
    double writtenSeconds = 0;
    double droppedSeconds = 0;
    bool complete = false;
    bool operator==(const CaptureTrackOutcome&) const = default;
};

} // namespace zelto
