// A replay harness for the session machine: a table of (time, event) steps
// with the effects and the next deadline expected after each.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "detection/meeting_session_machine.h"

namespace zelto::replay {

inline std::string number(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.12g", v);
    return buffer;
}

// Two items a and b give "[a,b]", and none give "[]".
inline std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

// A compact, readable form of an effect for the tables.
inline std::string describe(const MeetingEffect& e) {
    using K = MeetingEffect::Kind;
    auto appID = [&] { return e.app ? e.app->bundleID : std::string("none"); };
    switch (e.kind) {
    case K::showPrompt: {
        auto& p = e.prompt;
        std::string text = "showPrompt(" + p.app.bundleID;
        if (p.asksAboutApp) text += " question";
        if (p.autoStartAt) text += " countdown " + number(*p.autoStartAt);
        // A prompt that neither asks nor counts down is marked as standing, so its text differs
        // from the other two. A countdown to 8 that expires at 20 reads "showPrompt(us.zoom.xos
        // countdown 8 expires 20)".
        if (!p.asksAboutApp && !p.autoStartAt) text += " standing";
        if (p.expiresAt) text += " expires " + number(*p.expiresAt);
        if (p.continuableMeetingID) text += " continues " + *p.continuableMeetingID;
        return text + ")";
    }
    case K::showOtherCall: return "showOtherCall(" + appID() + ")";
    case K::startCapture: {
        auto& m = e.meeting;
        std::string text = "startCapture(" + m.id + " " + (m.app ? m.app->bundleID : "none") +
                           " at " + number(m.startedAt);
        if (m.continuesMeetingID) text += " continues " + *m.continuesMeetingID;
        return text + " mics " + list(e.microphoneUIDs) + ")";
    }
    case K::followMicrophone: return "followMicrophone(" + e.meetingID + " " + list(e.microphoneUIDs) + ")";
    case K::endCapture:
        // Optional parts appear only when set, so a table row without "discard" or "ended" also
        // checks that they are absent.
        return "endCapture(" + e.meetingID + " " + rawValue(e.reason) + (e.discard ? " discard" : "") +
               (e.endedAt ? " ended " + number(*e.endedAt) : "") + ")";
    case K::permissionNeeded: return "permissionNeeded(" + appID() + ")";
    case K::heldCallEnded: return "heldCallEnded(" + appID() + ")";
    case K::hidePrompt: return "hidePrompt";
    case K::hideOtherCall: return "hideOtherCall";
    }
    // The switch has no default, which lets compiler warnings point at a kind it does not handle;
    // such a kind would print as "?".
    return "?";
}

inline MeetingApp app(const std::string& bundleID) {
    return MeetingAppCatalog::standard().app(bundleID, bundleID);
}

// The microphones are dropped when input is false, so an activity that does not record cannot list
// any. twoWay is passed in rather than derived, because split needs both directions without it.
inline AudioActivity activity(const std::string& bundleID, bool input, bool output, bool twoWay,
                              std::vector<std::string> mics) {
    return AudioActivity{app(bundleID), input ? std::move(mics) : std::vector<std::string>{}, input,
                         output, twoWay};
}

// A call: one process records from `mics` and plays.
inline MeetingEvent call(const std::string& bundleID, std::vector<std::string> mics = {"mic"}) {
    return MeetingEvent::detector(DetectorEvent::audioStarted(activity(bundleID, true, true, true, mics)));
}
// Records in one process and plays in another: not two-way.
inline MeetingEvent split(const std::string& bundleID, std::vector<std::string> mics = {"mic"}) {
    return MeetingEvent::detector(DetectorEvent::audioStarted(activity(bundleID, true, true, false, mics)));
}
// Sent as a change, not a start, so it suits an app that an earlier step has already started.
inline MeetingEvent playing(const std::string& bundleID) {
    return MeetingEvent::detector(DetectorEvent::audioChanged(activity(bundleID, false, true, false, {})));
}
inline MeetingEvent stopped(const std::string& bundleID) {
    return MeetingEvent::detector(DetectorEvent::audioStopped(app(bundleID)));
}

// at and deadline are on the same clock. An empty deadline means that none may be pending after
// the step, and effects must match in number and order.
struct Step {
    double at;
    MeetingEvent event;
    std::vector<std::string> effects;
    std::optional<double> deadline;
    bool awaitingPermission = false;
};

// Ids m1, m2, ... in order of creation.
inline MeetingSessionMachine machine(MeetingPolicy policy = {}) {
    // The counter is shared because copying the function copies the lambda; with a counter in each
    // copy, an id could be handed out twice.
    auto counter = std::make_shared<int>(0);
    return MeetingSessionMachine(policy, [counter] { return "m" + std::to_string(++*counter); });
}

// Takes the machine by reference, so several tables can be run on it in turn. A mismatch does not
// stop the run, and later steps work on the state it left, so the first reported step is the one
// to look at.
inline void run(MeetingSessionMachine& m, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        auto& step = steps[i];
        // Set before the event and on every step, so a step that leaves it out turns it off again.
        m.awaitingPermission = step.awaitingPermission;
        std::vector<std::string> effects;
        for (auto& e : m.handle(step.event, step.at)) effects.push_back(describe(e));
        EXPECT_EQ(effects, step.effects) << "step " << i << " at " << step.at << " ("
                                         << rawValue(step.event.kind) << ")";
        EXPECT_EQ(m.nextDeadline(), step.deadline) << "deadline after step " << i << " at " << step.at;
    }
}

} // namespace zelto::replay
