// Named sample states of the pill, tooltip and card views, built from fixed
// data around one `now`, for looking at them as pictures.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "detection/meeting_session_machine.h"
#include "protocol/live_meeting.h"
#include "protocol/pill_placement.h"
#include "ui/kit/image.h"
#include "ui/kit/render.h"
#include "ui/kit/view.h"
#include "ui/model/pill_state.h"

namespace zelto {

struct ViewSample {
    std::string name;
    // Builds the view for an environment (scheme, reduce motion, now).
    std::function<kit::View(const kit::Environment&)> view;
};

// `icon` gives the application icon for a bundle identifier.
std::vector<ViewSample> viewSamples(double now, std::function<kit::Image(const std::string&)> icon);

// The application of every sample meeting, and two more that prompts name.
inline const MeetingApp sampleMeetingApp{"us.zoom.xos", "Zoom", MeetingApp::Kind::native};
inline const MeetingApp sampleOtherApp{"com.tencent.xinWeChat", "WeChat", MeetingApp::Kind::native};
inline const MeetingApp sampleLongNamedApp{"com.example.calls", "Very Long Conference Calling App",
                                           MeetingApp::Kind::native};

// 10:42:00 in the local time zone on a fixed day, plus `seconds`: transcript
// times that read the same whatever day the samples are drawn.
double said(double seconds);
// A short exchange about a rollout: four final lines from 10:42:00 on, then a
// line still being spoken.
std::vector<LiveLine> rolloutLines();

// The pill as the samples draw it: its meter not yet moved, at the state's level.
kit::View samplePill(const PillState& state, bool hovered, PillPlacement::Edge edge, const kit::Environment& env);
// The tooltip of `tip` beside the hovered pill of `pill` at a side edge.
kit::View sampleHoverRow(const PillState& tip, const PillState& pill, const kit::Environment& env);
// The tooltip above the hovered pill at the bottom edge.
kit::View sampleBottomHover(const PillState& state, const kit::Environment& env);
kit::View samplePrompt(const MeetingPrompt& prompt, const kit::Image& icon, const kit::Environment& env);
kit::View sampleStartedByMistake(const kit::Environment& env);
// Another call of `app` started; its sound is in this meeting's notes.
kit::View sampleOtherCall(const MeetingApp& app, const kit::Environment& env);

// How a sample is drawn for looking at: 24 pt around it on a backdrop, at scale 2.
kit::RenderOptions sampleRenderOptions(kit::ColorScheme scheme);

} // namespace zelto
