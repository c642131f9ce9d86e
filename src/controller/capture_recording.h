// The meeting capture behind the controller's recording seam.
#pragma once

#include "capture/meeting_capture.h"
#include "controller/meeting_recording.h"

namespace zelto {

struct Platform;

// Records with MeetingCapture over the platform's audio.
MeetingRecording::Make captureRecordings(Platform& platform, CaptureConfiguration configuration);

} // namespace zelto
