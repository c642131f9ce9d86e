/*
 * Decides when a call is offered, recorded and ended, as a state machine that is idle, prompting
 * or active. handle() takes one event with the current time, expires old records, lets a handler
 * change the phase and append effects, and finally offers a waiting call if the machine is idle
 * and not dormant. The effects go back to the caller in the order they are to happen, and
 * nextDeadline() says when a tick is due. Calls on audio live in `active_`, those that just left
 * in `lastCall_`, and those not to be offered in `suppressed_`, under their bundle identifiers.
 */
#include "detection/meeting_session_machine.h"

#include <algorithm>
#include <tuple>

#include "support/text.h"

namespace zelto {

// ---- Effects ----

MeetingEffect MeetingEffect::showPrompt(MeetingPrompt prompt) {
    // These makers fill just the fields their kind uses, so a reader has to look at the kind
    // before the fields.
    auto e = of(Kind::showPrompt);
    e.prompt = std::move(prompt);
    return e;
}

MeetingEffect MeetingEffect::showOtherCall(MeetingApp app) {
    auto e = of(Kind::showOtherCall);
    e.app = std::move(app);
    return e;
}

MeetingEffect MeetingEffect::startCapture(Meeting meeting, std::vector<std::string> microphoneUIDs) {
    auto e = of(Kind::startCapture);
    e.meeting = std::move(meeting);
    e.microphoneUIDs = std::move(microphoneUIDs);
    return e;
}

MeetingEffect MeetingEffect::followMicrophone(std::string meetingID,
                                              std::vector<std::string> microphoneUIDs) {
    auto e = of(Kind::followMicrophone);
    e.meetingID = std::move(meetingID);
    e.microphoneUIDs = std::move(microphoneUIDs);
    return e;
}

MeetingEffect MeetingEffect::endCapture(std::string meetingID, MeetingEndReason reason,
                                        bool discard) {
    auto e = of(Kind::endCapture);
    e.meetingID = std::move(meetingID);
    e.reason = reason;
    e.discard = discard;
    return e;
}

// The application is absent when a manual start found no call to attach to.
MeetingEffect MeetingEffect::permissionNeeded(std::optional<MeetingApp> app) {
    auto e = of(Kind::permissionNeeded);
    e.app = std::move(app);
    return e;
}

MeetingEffect MeetingEffect::heldCallEnded(MeetingApp app) {
    auto e = of(Kind::heldCallEnded);
    e.app = std::move(app);
    return e;
}

// ---- Machine ----

MeetingSessionMachine::MeetingSessionMachine(MeetingPolicy policy,
                                             std::function<std::string()> makeID)
    : policy_(policy), makeID_(makeID ? std::move(makeID) : [] { return makeUuid(); }) {}

namespace {
// A call whose setting is not known yet counts as `ask`, so it may be asked about but gets no
// countdown.
MeetingAppSetting effectiveSetting(const MeetingSessionMachine::Activity& a) {
    return a.setting.value_or(MeetingAppSetting::ask);
}
} // namespace

// `always` qualifies on any activity, `ask` once audio has gone both ways, and `never` not at all.
// audio() keeps `twoWay` set once seen, so a call does not stop qualifying when one side falls
// silent.
bool MeetingSessionMachine::qualifies(const Activity& a) const {
    auto setting = effectiveSetting(a);
    return setting == MeetingAppSetting::always || (setting == MeetingAppSetting::ask && a.twoWay);
}

std::vector<MeetingEffect> MeetingSessionMachine::handle(const MeetingEvent& event, double now) {
    using K = MeetingEvent::Kind;
    using P = Phase::Kind;
    Effects out;
    // Comes first, so that the handlers below do not act on suppressions or dropped calls whose
    // time has run out.
    expire(now);
    switch (event.kind) {
    case K::detector:
        // Nothing is recorded while meetings are off, so calls that were running then stay unknown
        // until they are reported again.
        if (meetingsOff_) break;
        if (event.detectorEvent.kind == DetectorEvent::Kind::audioStopped)
            audioStopped(event.detectorEvent.app(), now, out);
        else
            audio(event.detectorEvent.activity, now, out);
        break;
    case K::holdPrompt: holdPrompt(event.flag, now); break;
    case K::appSettings:
        appSettings = event.settings;
        resolveUnknownCalls(event.settings, out);
        break;
    case K::startHeld: {
        if (meetingsOff_) break;
        // The hold is spent even if the start is refused, for example because another meeting is
        // running. If permission is still awaited, start() holds the application again.
        bool wasHeld = heldForPermission_.erase(event.id) > 0;
        if (phase_.kind != P::idle || !wasHeld) break;
        auto it = active_.find(event.id);
        if (it != active_.end() && it->second.since) start(it->second.app, std::nullopt, now, out);
        break;
    }
    case K::holdOtherCall: holdOtherCall(event.flag, now); break;
    case K::captureFailed:
        if (phase_.kind == P::active && phase_.meeting.id == event.id) {
            // Copied because stopByUser() resets the phase. That call also writes a fresh
            // suppression, so the failure mark has to be set after it.
            auto app = phase_.meeting.app;
            stopByUser(MeetingEndReason::captureFailed, false, now, out);
            // That attempt only: no choice of the user's to keep.
            if (app) suppressed_[app->bundleID].recordingFailed = true;
        }
        break;
    case K::recordingPossible:
        // Lifts the suppressions left by failed recordings alone, so the offer at the end can
        // bring those calls back; refused ones stay suppressed.
        std::erase_if(suppressed_, [](const auto& entry) { return entry.second.recordingFailed; });
        break;
    case K::meetings:
        if (event.flag) {
            meetingsOff_ = false;
            dormant_ = false;
        } else if (!meetingsOff_) {
            meetingsOffNow(now, out);
        }
        break;
    case K::tick: tick(now, out); break;
    case K::startNow:
        if (phase_.kind == P::prompting) start(phase_.prompt.app, std::nullopt, now, out);
        break;
    case K::continuePrevious:
        if (phase_.kind == P::prompting && phase_.prompt.continuableMeetingID) {
            // start() replaces the phase that holds the prompt, and this copy keeps its arguments
            // valid throughout.
            auto prompt = phase_.prompt;
            start(prompt.app, prompt.continuableMeetingID, now, out);
        }
        break;
    case K::notNow:
        if (phase_.kind == P::prompting) decline(phase_.prompt, out);
        break;
    case K::startManually:
        if (meetingsOff_) break;
        // During a prompt a manual start takes the prompted application, whatever else is running.
        // During a meeting it does nothing.
        if (phase_.kind == P::prompting)
            start(phase_.prompt.app, std::nullopt, now, out);
        else if (phase_.kind == P::idle)
            startManually(now, out);
        break;
    case K::endMeeting: stopByUser(MeetingEndReason::userEnded, false, now, out); break;
    case K::startNewMeeting:
        if (phase_.kind == P::active) {
            // The same application goes straight into a new meeting. No suppression is written in
            // between, because start() would only erase it again.
            auto meeting = phase_.meeting;
            hideOtherCall(out);
            out.push_back(endActive(MeetingEndReason::userStartedNew, false));
            phase_ = Phase::idle();
            start(meeting.app, std::nullopt, now, out);
        }
        break;
    case K::switchToOtherCall:
        if (phase_.kind == P::active && otherCall_) switchToOtherCall(now, out);
        break;
    case K::dismissOtherCall: hideOtherCall(out); break;
    case K::discardMeeting: stopByUser(MeetingEndReason::userDiscarded, true, now, out); break;
    case K::willSleep: sleep(now, out); break;
    case K::didWake: wake(now); break;
    case K::quit: enterDormancy(MeetingEndReason::helperQuit, now, out); break;
    case K::audioService: audioService(event.flag, now, out); break;
    }
    // The cases break rather than return so that they all arrive here: one event can end a meeting
    // and show the next prompt in the same list of effects.
    if (phase_.kind == P::idle && !dormant_) offerNextCandidate(now, out);
    return out;
}

// Has to agree with tick(): a time given here that tick() does not act on would be given again and
// again. No value means that no tick is needed.
std::optional<double> MeetingSessionMachine::nextDeadline() const {
    switch (phase_.kind) {
    case Phase::Kind::prompting:
        if (phase_.prompt.autoStartAt) return phase_.prompt.autoStartAt;
        if (!heldPromptRemaining_) return phase_.prompt.expiresAt;
        return std::nullopt;
    case Phase::Kind::active: {
        std::optional<double> deadline;
        // Waiting for the sound server takes the place of the grace period. With bounds of 30 and
        // 5 seconds, a server gone at 100 gives a deadline of 135; once it is back, the time
        // allowed for the application's return counts instead.
        if (phase_.serviceGoneAt) {
            deadline = phase_.serviceBackAt
                           ? *phase_.serviceBackAt + policy_.audioServiceReturn
                           : *phase_.serviceGoneAt + policy_.audioServiceGone + policy_.audioServiceSeenWithin;
        } else if (phase_.releasedAt) {
            deadline = *phase_.releasedAt + policy_.grace;
        }
        // The other call's question runs out independently of the meeting, so the earlier time
        // wins. A held question has no `expiresAt` and adds no deadline.
        if (otherCall_ && otherCall_->expiresAt)
            deadline = deadline ? std::min(*deadline, *otherCall_->expiresAt) : *otherCall_->expiresAt;
        return deadline;
    }
    case Phase::Kind::idle: return std::nullopt;
    }
    return std::nullopt;
}

void MeetingSessionMachine::expire(double now) {
    // Past absences are kept for a while after the server returns, because leftWithTheServer()
    // needs them to judge earlier stops. An absence still going on keeps the whole list.
    if (!absences_.empty() && absences_.back().backAt &&
        now > *absences_.back().backAt + policy_.audioServiceReturn)
        absences_.clear();
    // A dropped call can be resumed for `grace` seconds. One that left with the server stays
    // longer, until the absences above are cleared.
    std::erase_if(lastCall_, [&](auto& entry) {
        return now - entry.second.stoppedAt > policy_.grace && !leftWithTheServer(entry.second.stoppedAt);
    });
    // Suppressions and the slept meeting do not age during sleep; wake() restarts their time.
    if (dormant_) return;
    // A suppression without `releasedAt` belongs to an application still on audio and does not run
    // out by time.
    std::erase_if(suppressed_, [&](auto& entry) {
        auto& released = entry.second.releasedAt;
        return released && now - *released > policy_.ambiguityWindow;
    });
    if (sleptMeeting_ && now - sleptMeeting_->at > policy_.ambiguityWindow) sleptMeeting_.reset();
}

void MeetingSessionMachine::tick(double now, Effects& out) {
    if (otherCall_ && otherCall_->expiresAt && now >= *otherCall_->expiresAt) hideOtherCall(out);
    if (phase_.kind == Phase::Kind::prompting) {
        // A copy, because start() and decline() both replace the phase that holds the prompt.
        auto prompt = phase_.prompt;
        if (prompt.autoStartAt && now >= *prompt.autoStartAt) {
            // A countdown never continues a slept meeting; only continuePrevious does.
            start(prompt.app, std::nullopt, now, out);
        } else if (prompt.expiresAt && !heldPromptRemaining_ && now >= *prompt.expiresAt) {
            decline(prompt, out);
        }
    } else if (phase_.kind == Phase::Kind::active && phase_.serviceGoneAt) {
        if (!phase_.serviceBackAt) {
            if (now >= *phase_.serviceGoneAt + policy_.audioServiceGone + policy_.audioServiceSeenWithin)
                serverAwayTooLong(now, out);
            return;
        }
        // The server is back, and the application has this long to take the microphone again. If
        // it does, audio() clears the waiting fields and this branch is no longer reached.
        if (now < *phase_.serviceBackAt + policy_.audioServiceReturn) return;
        if (phase_.releasedAt) {
            endReleased(MeetingEndReason::meetingAppReleasedMicrophone, out);
        } else {
            // The app never left audio as far as the detector saw: it goes on.
            phase_.serviceLostAt.reset();
            phase_.serviceGoneAt.reset();
            phase_.serviceBackAt.reset();
        }
    } else if (phase_.kind == Phase::Kind::active && phase_.releasedAt &&
               now >= *phase_.releasedAt + policy_.grace) {
        endReleased(MeetingEndReason::meetingAppReleasedMicrophone, out);
    }
}

// Only builds the effect. It reads the phase, so callers must use it while the meeting is still
// active and go idle afterwards.
MeetingEffect MeetingSessionMachine::endActive(MeetingEndReason reason, bool discard) const {
    auto effect = MeetingEffect::endCapture(phase_.meeting.id, reason, discard);
    // Whatever ends it while it waits for the sound server, the meeting went with the server.
    effect.endedAt = phase_.serviceLostAt;
    return effect;
}

// Writes no suppression, unlike stopByUser(): the application has left audio, and its next call
// may be offered in the usual way.
void MeetingSessionMachine::endReleased(MeetingEndReason reason, Effects& out) {
    auto effect = endActive(reason, false);
    hideOtherCall(out);
    out.push_back(std::move(effect));
    phase_ = Phase::idle();
}

// Losing the sound server takes every app off audio at once: neither a
// released microphone nor a refused permission. The meeting of an app waits
// for the server, then a while for the app to take the microphone again.
void MeetingSessionMachine::audioService(bool running, double now, Effects& out) {
    // An entry without `backAt` is an absence still going on, so reporting the same state twice
    // neither adds an entry nor moves a return time.
    const bool away = !absences_.empty() && !absences_.back().backAt;
    if (!running && !away) absences_.push_back(Absence{now, std::nullopt});
    if (running && away) absences_.back().backAt = now;
    // A meeting without an application has no call to wait for and goes on through the loss.
    if (phase_.kind != Phase::Kind::active || !phase_.meeting.app) return;
    auto& p = phase_;
    if (!running) {
        // Keeps the first loss even if the server comes back and fails again, since endActive()
        // dates the end by it. `serviceGoneAt` moves to the latest loss, from which the bound is
        // measured.
        if (!p.serviceLostAt) p.serviceLostAt = now;
        // An app reported leaving audio before the loss keeps its grace: its
        // call was over, and whatever ends the meeting dates it at the loss.
        // The loss's own report comes first (the controller sees to it), so
        // a stop reported with it, at the same moment or after, left with it.
        const bool leftBefore = p.releasedAt && *p.releasedAt < now;
        // With a loss at 55, an application that stopped at 50 keeps its grace from 50, while one
        // that stopped at 55 waits for the server. The second test keeps a meeting that is already
        // waiting from falling back to grace at another loss.
        if (leftBefore && !p.serviceGoneAt) return;
        if (!p.serviceGoneAt || p.serviceBackAt) p.serviceGoneAt = now;
        p.serviceBackAt.reset();
    } else if (p.serviceGoneAt && !p.serviceBackAt) {
        p.serviceBackAt = now;
        // The bound measures the absence: a return seen too late to be
        // within it (the tick may come after the return) ends the meeting.
        if (now - *p.serviceGoneAt > policy_.audioServiceGone + policy_.audioServiceSeenWithin)
            serverAwayTooLong(now, out);
    }
}

// A server away this long takes the meeting with it; an app still seen on
// audio is not offered again until it leaves and returns.
void MeetingSessionMachine::serverAwayTooLong(double now, Effects& out) {
    // The application is present here because `serviceGoneAt` is set only for meetings that have
    // one. It is copied before endReleased() clears the phase.
    auto app = *phase_.meeting.app;
    auto releasedAt = phase_.releasedAt;
    endReleased(MeetingEndReason::meetingAppReleasedMicrophone, out);
    if (active_.count(app.bundleID)) suppressAfterMeeting(app, releasedAt, now);
}

// Both ends count, so a stop at the very moment of the loss or of the return belongs to the
// absence. An absence still going on covers any later stop.
bool MeetingSessionMachine::leftWithTheServer(double stoppedAt) const {
    return std::any_of(absences_.begin(), absences_.end(), [&](const Absence& a) {
        return stoppedAt >= a.lostAt && (!a.backAt || stoppedAt <= *a.backAt);
    });
}

void MeetingSessionMachine::start(const std::optional<MeetingApp>& requested,
                                  const std::optional<std::string>& continuing, double now,
                                  Effects& out) {
    auto app = requested; // may alias the phase that changes below
    if (phase_.kind == Phase::Kind::prompting) out.push_back(MeetingEffect::hidePrompt());
    // Without permission nothing starts. The suppression keeps the offer at the end of handle()
    // from prompting for the same call at once, and the hold lets a later startHeld begin it.
    if (awaitingPermission) {
        if (app) {
            suppressed_[app->bundleID] = Suppression{std::nullopt, false};
            askNext_.erase(app->bundleID);
            heldForPermission_.insert(app->bundleID);
        }
        phase_ = Phase::idle();
        out.push_back(MeetingEffect::permissionNeeded(app));
        return;
    }
    // A continued meeting still receives an identifier of its own; `continuing` names the earlier
    // one.
    Meeting meeting{makeID_(), app, now, continuing};
    const Activity* activity = nullptr;
    if (app) {
        auto it = active_.find(app->bundleID);
        if (it != active_.end()) activity = &it->second;
    }
    // An app already off audio starts its grace period at once.
    std::optional<double> releasedAt;
    if (app && !activity) releasedAt = now;
    auto microphones = activity ? activity->deviceUIDs : std::vector<std::string>{};
    phase_ = Phase::active(meeting, releasedAt);
    if (app) {
        // A start overrides what was decided about this application before, and its slept meeting
        // can no longer be continued by a later prompt.
        suppressed_.erase(app->bundleID);
        askNext_.erase(app->bundleID);
        if (sleptMeeting_ && sleptMeeting_->bundleID == app->bundleID) sleptMeeting_.reset();
    }
    out.push_back(MeetingEffect::startCapture(meeting, std::move(microphones)));
}

// True until `recordingPossible` arrives or the marked suppressions end in some other way.
bool MeetingSessionMachine::waitsToRecord() const {
    return std::any_of(suppressed_.begin(), suppressed_.end(),
                       [](const auto& entry) { return entry.second.recordingFailed; });
}

// Used both for a refusal and for a question that ran out. The suppression has no `releasedAt`, so
// it holds while the call lasts; audioStopped() starts its time.
void MeetingSessionMachine::decline(const MeetingPrompt& prompt, Effects& out) {
    auto bundleID = prompt.app.bundleID; // the prompt lives in the phase that changes below
    out.push_back(MeetingEffect::hidePrompt());
    suppressed_[bundleID] = Suppression{std::nullopt, false};
    askNext_.erase(bundleID);
    phase_ = Phase::idle();
}

// If the application has already left, the time counts from its release and not from the end of
// the meeting: released at 100 and ended at 108, it counts from 100.
void MeetingSessionMachine::suppressAfterMeeting(const MeetingApp& app,
                                                 std::optional<double> releasedAt, double now) {
    Suppression s;
    // Still on audio: the running call is not offered again until it leaves and comes back.
    if (!active_.count(app.bundleID)) s.releasedAt = releasedAt.value_or(now);
    // Replaces an existing entry whole, so earlier `askOnReturn` and `recordingFailed` marks are
    // dropped.
    suppressed_[app.bundleID] = s;
}

void MeetingSessionMachine::stopByUser(MeetingEndReason reason, bool discard, double now,
                                       Effects& out) {
    if (phase_.kind != Phase::Kind::active) return;
    auto meeting = phase_.meeting;
    auto releasedAt = phase_.releasedAt;
    hideOtherCall(out);
    out.push_back(endActive(reason, discard));
    phase_ = Phase::idle();
    // Without this, the offer at the end of handle() would propose the call whose meeting was just
    // stopped.
    if (meeting.app) suppressAfterMeeting(*meeting.app, releasedAt, now);
}

void MeetingSessionMachine::enterDormancy(MeetingEndReason reason, double now, Effects& out) {
    // Keeps handle() from offering anything until waking or switching meetings on clears it.
    dormant_ = true;
    if (phase_.kind == Phase::Kind::prompting) {
        out.push_back(MeetingEffect::hidePrompt());
        phase_ = Phase::idle();
    } else if (phase_.kind == Phase::Kind::active) {
        auto meeting = phase_.meeting;
        hideOtherCall(out);
        out.push_back(endActive(reason, false));
        phase_ = Phase::idle();
        // Only sleep leaves a meeting to continue, and only with an application, since a later
        // prompt is matched to it by bundle identifier.
        if (reason == MeetingEndReason::sleep && meeting.app)
            sleptMeeting_ = SleptMeeting{meeting.id, meeting.app->bundleID, now};
    }
}

// Picks by three keys in turn: `always` before `ask`, then the earlier start, then the identifier
// to settle ties. An `always` call from 200 therefore beats an `ask` call from 100.
void MeetingSessionMachine::offerNextCandidate(double now, Effects& out) {
    const Activity* best = nullptr;
    auto rankOf = [](const Activity& a) { return effectiveSetting(a) == MeetingAppSetting::always ? 0 : 1; };
    for (auto& [bundleID, a] : active_) {
        // `since` is unset for an application that has only played sound so far; that is not a
        // call to offer.
        if (!a.since || !qualifies(a) || suppressed_.count(bundleID)) continue;
        if (!best || std::make_tuple(rankOf(a), *a.since, std::cref(a.app.bundleID)) <
                         std::make_tuple(rankOf(*best), *best->since, std::cref(best->app.bundleID)))
            best = &a;
    }
    if (!best) return;
    MeetingPrompt prompt;
    prompt.app = best->app;
    // A prompt takes one of three forms: a question that runs out, a countdown that starts by
    // itself, or, with `autoStart` off or the application in `askNext_`, one with no deadline that
    // waits for an answer or the end of the call.
    if (effectiveSetting(*best) != MeetingAppSetting::always) {
        prompt.asksAboutApp = true;
        prompt.expiresAt = now + policy_.askFor;
    } else if (!askNext_.count(best->app.bundleID) && policy_.autoStart) {
        prompt.autoStartAt = now + policy_.countdown;
    }
    if (sleptMeeting_ && sleptMeeting_->bundleID == best->app.bundleID)
        prompt.continuableMeetingID = sleptMeeting_->id;
    // A remainder left by an earlier prompt would keep this one from running out.
    heldPromptRemaining_.reset();
    phase_ = Phase::prompting(prompt);
    out.push_back(MeetingEffect::showPrompt(prompt));
}

// The running meeting or prompt is ended first, then everything known about calls is forgotten, so
// switching on again begins from nothing.
void MeetingSessionMachine::meetingsOffNow(double now, Effects& out) {
    meetingsOff_ = true;
    enterDormancy(MeetingEndReason::meetingsOff, now, out);
    active_.clear();
    lastCall_.clear();
    suppressed_.clear();
    askNext_.clear();
    heldForPermission_.clear();
    sleptMeeting_.reset();
}

void MeetingSessionMachine::switchToOtherCall(double now, Effects& out) {
    // Copied first: hiding the question clears `otherCall_`, and going idle clears the meeting.
    // The application left behind is suppressed so that its call is not offered again.
    auto other = otherCall_->app;
    auto meeting = phase_.meeting;
    auto releasedAt = phase_.releasedAt;
    hideOtherCall(out);
    out.push_back(endActive(MeetingEndReason::otherMeetingStarted, false));
    phase_ = Phase::idle();
    if (meeting.app) suppressAfterMeeting(*meeting.app, releasedAt, now);
    start(other, std::nullopt, now, out);
}

void MeetingSessionMachine::sleep(double now, Effects& out) {
    enterDormancy(MeetingEndReason::sleep, now, out);
    // Makes returned() lift the suppression even after a short gap, so the call can be offered
    // once it is seen again after waking.
    for (auto& [bundleID, s] : suppressed_) s.askOnReturn = true;
    // Calls still running after waking then count as new when they are reported.
    active_.clear();
    lastCall_.clear();
}

void MeetingSessionMachine::wake(double now) {
    // Waking does not bring offers back if meetings were switched off.
    dormant_ = meetingsOff_;
    // The continuation window and every suppression count from waking.
    if (sleptMeeting_) sleptMeeting_->at = now;
    // Even suppressions without a release time receive one, since sleep() emptied `active_`; they
    // run out if the application does not come back.
    for (auto& [bundleID, s] : suppressed_) s.releasedAt = now;
}

void MeetingSessionMachine::startManually(double now, Effects& out) {
    const Activity* chosen = nullptr;
    for (auto& [bundleID, a] : active_) {
        if (!a.since) continue;
        // Unlike qualifies(), a missing setting falls back to the built-in default, so a
        // catalogued application that only records can be chosen. Suppressions are not consulted,
        // since the user is asking for the start.
        auto setting = a.setting.value_or(
            MeetingAppSettings::defaultSetting(bundleID, MeetingAppCatalog::standard()));
        bool kept = setting == MeetingAppSetting::always ||
                    (setting == MeetingAppSetting::ask && a.twoWay);
        // The call running longest wins, and the strict comparison leaves a tie with the first
        // identifier in map order. If none is kept, the meeting starts without an application.
        if (kept && (!chosen || *a.since < *chosen->since)) chosen = &a;
    }
    start(chosen ? std::optional(chosen->app) : std::nullopt, std::nullopt, now, out);
}

// A question due at 130 and held at 127 has 3 seconds left; released at 140, it runs out at 140
// plus 3 or `askResumesWith`, whichever is more. While held, `expiresAt` keeps its old value, and
// the stored remainder tells tick() and nextDeadline() to ignore it.
void MeetingSessionMachine::holdPrompt(bool held, double now) {
    if (phase_.kind != Phase::Kind::prompting || !phase_.prompt.expiresAt) return;
    if (held) {
        if (!heldPromptRemaining_) heldPromptRemaining_ = *phase_.prompt.expiresAt - now;
    } else if (heldPromptRemaining_) {
        phase_.prompt.expiresAt = now + std::max(*heldPromptRemaining_, policy_.askResumesWith);
        heldPromptRemaining_.reset();
    }
}

// Works like holdPrompt(), except that a hold removes `expiresAt` itself, so tick() and
// nextDeadline() need no further test.
void MeetingSessionMachine::holdOtherCall(bool held, double now) {
    if (phase_.kind != Phase::Kind::active || !otherCall_) return;
    if (held) {
        if (otherCall_->expiresAt) {
            otherCall_->heldRemaining = *otherCall_->expiresAt - now;
            otherCall_->expiresAt.reset();
        }
    } else if (otherCall_->heldRemaining) {
        otherCall_->expiresAt = now + std::max(*otherCall_->heldRemaining, policy_.askResumesWith);
        otherCall_->heldRemaining.reset();
    }
}

// ---- Audio activity ----

void MeetingSessionMachine::hideOtherCall(Effects& out) {
    // The effect is sent only if a question is showing, so callers need not check first.
    if (!otherCall_) return;
    otherCall_.reset();
    out.push_back(MeetingEffect::hideOtherCall());
}

void MeetingSessionMachine::audio(const AudioActivity& a, double now, Effects& out) {
    const auto& id = a.app.bundleID;
    // A browser counts only while it records.
    if (a.app.kind == MeetingApp::Kind::browser && !a.input) {
        // A browser that stops recording but plays on is handled as having left audio.
        if (active_.count(id)) audioStopped(a.app, now, out);
        return;
    }
    // Taken before the record is stored below, because the return and the microphone are judged by
    // it later.
    bool wasAbsent = !active_.count(id);
    Activity rec;
    if (auto it = active_.find(id); it != active_.end()) {
        rec = it->second;
    } else if (auto last = lastCall_.find(id); last != lastCall_.end()) {
        // A call that dropped out less than `grace` ago comes back as it was.
        rec = last->second.activity;
        lastCall_.erase(last);
    } else {
        rec.app = a.app;
    }
    bool devicesChanged = false;
    bool justStarted = false;
    if (a.input) {
        devicesChanged = rec.deviceUIDs != a.deviceUIDs;
        rec.deviceUIDs = a.deviceUIDs;
        rec.input = true;
        rec.twoWay = rec.twoWay || a.twoWay;
        // The first input begins the call; until then the record exists without a start time.
        if (!rec.since) {
            rec.since = now;
            // Read once when the call begins, so a later change of settings leaves a running call
            // alone. Without settings it stays unset for resolveUnknownCalls() to fill.
            if (appSettings) rec.setting = appSettings->setting(id, MeetingAppCatalog::standard());
            justStarted = true;
        }
    } else {
        // The devices are left as they were, so recording again on the same microphone is not
        // taken for a change.
        rec.input = false;
        rec.twoWay = rec.twoWay || a.twoWay;
    }
    active_[id] = rec;
    if (wasAbsent) returned(id, now);

    if (phase_.kind == Phase::Kind::prompting) {
        auto& p = phase_.prompt;
        // A question makes way for a call set to `always`.
        if (p.asksAboutApp && p.app.bundleID != id && justStarted &&
            rec.setting == MeetingAppSetting::always) {
            // Going idle lets the end of handle() offer the `always` call. The one asked about is
            // not suppressed and can be offered again later.
            out.push_back(MeetingEffect::hidePrompt());
            phase_ = Phase::idle();
        }
    } else if (phase_.kind == Phase::Kind::active) {
        auto& m = phase_.meeting;
        if (!m.app || m.app->bundleID != id) {
            // While the meeting's app is off audio, a new qualifying call ends it at once.
            if (phase_.releasedAt && justStarted && qualifies(rec))
                endReleased(MeetingEndReason::otherMeetingStarted, out);
        } else {
            // Any activity of the meeting's own application, even playback alone, ends both the
            // grace period and the wait for the server.
            phase_.releasedAt.reset();
            phase_.serviceLostAt.reset();
            phase_.serviceGoneAt.reset();
            phase_.serviceBackAt.reset();
            // An application that comes back may be on another microphone, so its devices are sent
            // even if the list looks the same.
            if (a.input && (wasAbsent || devicesChanged))
                out.push_back(MeetingEffect::followMicrophone(m.id, rec.deviceUIDs));
        }
        // The phase is tested again because endReleased() may just have ended the meeting.
        if (phase_.kind == Phase::Kind::active && !phase_.releasedAt) {
            auto meeting = phase_.meeting;
            askAboutOtherCall(a.app, meeting, now, out);
        }
    }
}

void MeetingSessionMachine::audioStopped(const MeetingApp& app, double now, Effects& out) {
    const auto& id = app.bundleID;
    // A held call that is over can no longer be started, so the hold is dropped and the end
    // reported.
    if (heldForPermission_.erase(id)) out.push_back(MeetingEffect::heldCallEnded(app));
    if (auto it = active_.find(id); it != active_.end()) {
        lastCall_[id] = LastCall{it->second, now};
        active_.erase(it);
    }
    // Starts the time of a suppression that had none while the application was on audio.
    if (auto it = suppressed_.find(id); it != suppressed_.end()) it->second.releasedAt = now;
    if (otherCall_ && otherCall_->app.bundleID == id) hideOtherCall(out);
    if (phase_.kind == Phase::Kind::prompting && phase_.prompt.app.bundleID == id) {
        out.push_back(MeetingEffect::hidePrompt());
        phase_ = Phase::idle();
    } else if (phase_.kind == Phase::Kind::active && !phase_.releasedAt && phase_.meeting.app &&
               phase_.meeting.app->bundleID == id) {
        // The meeting ends at releasedAt + grace unless the app comes back first.
        phase_.releasedAt = now;
    }
}

// Decides whether a suppressed application has resumed the same call or begun another. With a
// grace of 10, one that left at 100 stays suppressed if back at 108; back at 115 it loses the
// suppression, and its next prompt has no countdown.
void MeetingSessionMachine::returned(const std::string& bundleID, double now) {
    auto it = suppressed_.find(bundleID);
    if (it == suppressed_.end()) return;
    auto& s = it->second;
    // Time away with the sound server does not age a suppression.
    bool late = s.releasedAt && now - *s.releasedAt > policy_.grace && !leftWithTheServer(*s.releasedAt);
    if (!late && !s.askOnReturn) {
        // A short drop-out: the call goes on and stays suppressed.
        s.releasedAt.reset();
        return;
    }
    // Read before the erase, because `s` refers into the entry being removed.
    const bool failed = s.recordingFailed;
    suppressed_.erase(it);
    // A call whose recording failed comes back as any call.
    if (!failed) askNext_.insert(bundleID);
}

void MeetingSessionMachine::askAboutOtherCall(const MeetingApp& app, const Meeting& meeting,
                                              double now, Effects& out) {
    // One question shows at a time. The call turned away here is not marked, so a later activity
    // report can still raise it.
    if (otherCall_) return;
    if (meeting.app && meeting.app->bundleID == app.bundleID) return;
    if (suppressed_.count(app.bundleID)) return;
    auto it = active_.find(app.bundleID);
    if (it == active_.end() || !it->second.since) return;
    auto& rec = it->second;
    if (!qualifies(rec) || rec.askedAbout) return;
    // A call that was already running when the meeting started is never offered.
    if (*rec.since < meeting.startedAt) return;
    // Written through the reference into `active_`, so the mark lasts as long as the call and
    // follows it through a short drop-out.
    rec.askedAbout = true;
    otherCall_ = OtherCall{app, now + policy_.otherCallFor, std::nullopt};
    out.push_back(MeetingEffect::showOtherCall(app));
}

// Withdraws the prompt before filling in settings, because afterwards it could not tell that the
// setting had been unknown. The end of handle() then offers by the real setting, which may mean a
// countdown or no prompt at all.
void MeetingSessionMachine::resolveUnknownCalls(const MeetingAppSettings& settings, Effects& out) {
    if (phase_.kind == Phase::Kind::prompting) {
        auto it = active_.find(phase_.prompt.app.bundleID);
        // The prompt was built without the app's setting: offer again with it known.
        if (it != active_.end() && it->second.since && !it->second.setting) {
            out.push_back(MeetingEffect::hidePrompt());
            phase_ = Phase::idle();
        }
    }
    auto resolve = [&](Activity& a) {
        if (a.since && !a.setting) a.setting = settings.setting(a.app.bundleID, MeetingAppCatalog::standard());
    };
    for (auto& [bundleID, a] : active_) resolve(a);
    // Dropped calls are filled in too, since audio() restores them with the setting they had.
    for (auto& [bundleID, last] : lastCall_) resolve(last.activity);
}

} // namespace zelto
