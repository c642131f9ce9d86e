/*
 * Builds a list of named still pictures of the pill, prompts, cards, live panel and Ask area from
 * one made-up meeting. Samples derives its states in steps, base to speaking to live to panel, and
 * each variant changes the result of one step. viewSamples pairs every name with a closure that
 * makes the view once an Environment is given, so the list can be built before anything is drawn.
 * The public sample functions draw single views and also serve the closures.
 */
#include "ui/views/samples.h"

#include <ctime>

#include "ui/model/copy.h"
#include "ui/theme.h"
#include "ui/views/ask_views.h"
#include "ui/views/card_views.h"
#include "ui/views/live_panel_view.h"
#include "ui/views/pill_view.h"

namespace zelto {

using namespace kit;
using Edge = PillPlacement::Edge;

namespace {

const MeetingApp& zoom = sampleMeetingApp;
const MeetingApp& wechat = sampleOtherApp;
const MeetingApp& longName = sampleLongNamedApp;

// The time and icon lookup shared by the samples. Closures that need it capture a copy, because
// the instance in viewSamples is gone by the time they run.
struct Samples {
    double now;
    std::function<Image(const std::string&)> icon;

    // The meeting is placed 723 s before `now`, which makes it 12 minutes and 3 seconds old.
    PillState base() const { return PillState(PillState::Phase::active, zoom, now - 723); }
    PillState speaking() const {
        PillState s = base();
        s.microphoneLevel = 0.55f;
        s.systemLevel = 0.8f;
        return s;
    }
    PillState live(std::function<void(PillState&)> change = {}) const {
        PillState s = speaking();
        s.liveText = LiveTextStatus::on();
        s.liveLines = rolloutLines();
        // Runs last, so a change can override anything set above. The test is needed because
        // calling an empty std::function throws.
        if (change) change(s);
        return s;
    }

    static View pill(const PillState& s, bool hovered, Edge edge, const Environment& env) {
        return samplePill(s, hovered, edge, env);
    }
    static View hoverRow(const PillState& tip, const PillState& s, const Environment& env) {
        return sampleHoverRow(tip, s, env);
    }
    static View bottomHover(const PillState& s, const Environment& env) { return sampleBottomHover(s, env); }
    // The live panel as a still picture of a side panel, 380 pt tall.
    MeetingPanel panel(std::function<void(MeetingPanel&)> change = {}) const {
        MeetingPanel p = live().panel();
        // Shades are worked out from the complete lines before `change` runs. A change that
        // removes or replaces lines does not recompute them.
        p.shades = MeetingPanel::shadesAdding({}, p.lines);
        if (change) change(p);
        return p;
    }
    // Takes the panel by value and captures it, so each picture keeps its own state however late
    // it is drawn. Only the edge decides the height: 290 pt at the bottom, 380 pt at a side.
    static ViewSample livePanel(std::string name, MeetingPanel p, std::optional<std::string> notes = std::nullopt,
                                bool focused = false, Edge edge = Edge::right) {
        return {std::move(name), [p, notes, focused, edge](const Environment& env) {
                    LivePanelView v;
                    v.panel = p;
                    v.edge = edge;
                    // `still` gets a value with or without notes, since its presence is what marks
                    // the view as a still picture. No window state is set either.
                    v.still = notes ? notes : std::optional<std::string>("");
                    v.stillFocused = focused;
                    double height = edge == Edge::bottom ? 290 : 380;
                    return v.body(env).frame(std::nullopt, height);
                }};
    }
    void addLivePanels(std::vector<ViewSample>& out) const;
    ViewSample prompt(std::string name, MeetingPrompt p) const {
        // The icon is looked up while the list is being built, not when the picture is drawn, so
        // the lookup must be callable by then and is not needed afterwards.
        auto img = icon(p.app.bundleID);
        return {std::move(name), [p, img](const Environment& env) { return samplePrompt(p, img, env); }};
    }
};

// The Ask area as it sits at the bottom of a 400 pt live panel.
View onPanel(View v) {
    // The width is fixed and the height is left to the view, so the background is as tall as the
    // layer itself.
    return v.frame(400, std::nullopt, Alignment::bottom()).background(Shape::rectangle(), Theme::elevated);
}

// Mixes the forms an answer can hold: bold, italic and code spans, list items, a blank line, and
// times both bare and in brackets, with and without hours. The streaming sample splits it at the
// last line break, so the closing sentence has to stay on a line of its own.
const char* const sampleAnswer =
    "Maya asked you to **own the rollout checklist** [12:34], and to send the numbers by Thursday.\n"
    "- Confirm the twenty percent target with *Ops* at 14:05\n"
    "- Fix the permissions prompt copy; see `onboarding.md`\n"
    "\n"
    "She also wants a short recap at the end of the call (around 1:02:03).";

void addAskSamples(std::vector<ViewSample>& out, double now) {
    out.push_back({"ask-pill", [](const Environment&) { return AskPill{}.body(); }});
    out.push_back({"ask-field", [](const Environment& env) {
                       AskFieldLayer layer;
                       layer.still = true;
                       layer.files = {{"F1", "Q3 roadmap.pdf", "/Users/me/Q3 roadmap.pdf", false},
                                      {"F2", "A very long file name for the launch review notes.docx",
                                       "/Users/me/A very long file name for the launch review notes.docx", false}};
                       layer.filesFull = true;
                       return onPanel(layer.body(env));
                   }});
    out.push_back({"ask-field-typing", [](const Environment& env) {
                       // Static because the layer holds only a pointer to the input, which must
                       // outlive this closure. Every draw shares it and sets it up again, so draws
                       // of this sample must not overlap.
                       static AskInput input(12.5);
                       input.setText("What did Maya ask me to do");
                       input.isEmpty = false;
                       input.focused = true;
                       input.field()->setFocus(true);
                       AskFieldLayer layer;
                       layer.input = &input;
                       // Shown five seconds before the moment of drawing, so an entrance timed
                       // from here is well past its start.
                       layer.shownAt = env.now - 5;
                       layer.edge = Edge::bottom;
                       return onPanel(layer.body(env));
                   }});
    auto card = [](AskReply::Status status, AskCard::Notes notes, std::string text, std::optional<std::string> error,
                   bool reveal) {
        // Captures by copy, since the arguments of `card` are gone when the returned closure runs.
        return [=](const Environment& env) {
            AskCardView v;
            v.card = AskCard("r1", "What was I asked to do, and by when?");
            v.card.status = status;
            v.card.notes = notes;
            v.card.text = text;
            v.card.error = error;
            v.maxHeight = 420;
            // One object for all closures made here, because they share this lambda's code; only
            // those with `reveal` set touch it. It is static so that the pointer handed to the
            // view stays valid after the return.
            static AnswerReveal fading;
            if (reveal) {
                // The last sentence arrived a moment ago and is half faded in.
                fading = {};
                // Cuts before the last line break. For sampleAnswer the head holds the opening
                // sentence and both list items, and the closing sentence is what counts as new. A
                // text without a line break would be all head, leaving nothing to fade in.
                std::string head = text.substr(0, text.rfind('\n'));
                // The two updates go in order of time: the head 1 s ago, then the whole text 0.16
                // s ago. Resetting `fading` first matters on a second draw, when it would
                // otherwise already hold the whole text.
                fading.update(head, env.now - 1);
                fading.update(text, env.now - 0.16);
                v.reveal = &fading;
            }
            return onPanel(v.body(env));
        };
    };
    using S = AskReply::Status;
    using N = AskCard::Notes;
    out.push_back({"ask-thinking", card(S::thinking, N::not_, "", std::nullopt, false)});
    out.push_back({"ask-streaming", card(S::streaming, N::not_, sampleAnswer, std::nullopt, true)});
    out.push_back({"ask-done", card(S::done, N::not_, sampleAnswer, std::nullopt, false)});
    // Adding to the notes is tracked apart from the answer's status, which stays done in this and
    // the next sample.
    out.push_back({"ask-adding", card(S::done, N::adding, sampleAnswer, std::nullopt, false)});
    out.push_back({"ask-added", card(S::done, N::added, sampleAnswer, std::nullopt, false)});
    out.push_back({"ask-failed", card(S::failed, N::not_, "", std::string("The answer could not be finished. Check your connection and try again."), false)});
    (void)now;
}

} // namespace

// Gives the same clock reading in every time zone: said(8) is 10:42:08 local time anywhere. Only
// the date may differ; at UTC-5 the reference falls on 31 December 2000, so the result lies on
// that day.
double said(double seconds) {
    // The local date of 2001-01-01 00:00 UTC at 10:42:00 local time; mktime
    // settles a time that daylight saving skips or repeats.
    std::time_t reference = 978307200;
    std::tm local{};
    localtime_r(&reference, &local);
    local.tm_hour = 10;
    local.tm_min = 42;
    local.tm_sec = 0;
    // A negative value makes mktime work out whether daylight saving applies, instead of trusting
    // the flag left by localtime_r.
    local.tm_isdst = -1;
    return static_cast<double>(std::mktime(&local)) + seconds;
}

// Other samples refer to these lines by id: l3 for the added and missed marks, l4 for the pause.
// The last one, l5, is still being spoken, with its flag set and no time; samples that want only
// finished lines drop it from the end, so it must stay last.
std::vector<LiveLine> rolloutLines() {
    return {
        {"l1", "Speaker 2", "Thanks for joining. The rollout numbers look steady.", false, said(0), {}},
        {"l2", "You", "Good. Do we still want twenty percent by Thursday?", false, said(8), {}},
        {"l3", "Speaker 2", "The weak spot is still the permissions prompt.", false, said(15), {}},
        {"l4", "Speaker 2", "Nearly a quarter of people leave there.", false, said(19), {}},
        {"l5", "", "So my proposal is simple: ship to", true, {}, {}},
    };
}

View samplePill(const PillState& state, bool hovered, Edge edge, const Environment& env) {
    // A meter that has not moved yet: at the state's level, every bar at full jitter.
    LiveLevel level;
    level.target = level.level = state.meterLevel();
    // The vector needs one entry per bar, as barLengths passes it on together with pillBars.
    level.jitter.assign(WaveMeter::pillBars, 1.0);
    return PillView::make(state, level, hovered, edge, false, env).body(env);
}

// The tooltip and the pill take separate states, so a sample can change one and leave the other.
// The pill counts as hovered, which shows its stop mark at full size.
View sampleHoverRow(const PillState& tip, const PillState& pill, const Environment& env) {
    return hstack({PillTooltipView{tip.tooltip()}.body(env).padding(EdgeInsets{10, 0, 0, 0}),
                   samplePill(pill, true, Edge::right, env)},
                  8, VAlign::top);
}

View sampleBottomHover(const PillState& state, const Environment& env) {
    return vstack({PillTooltipView{state.tooltip()}.body(env),
                   samplePill(state, true, Edge::bottom, env).padding(EdgeInsets{0, 26, 0, 0})},
                  8);
}

View samplePrompt(const MeetingPrompt& prompt, const Image& icon, const Environment& env) {
    PromptView v;
    v.prompt = prompt;
    v.icon = icon;
    // One function that does nothing goes to all four callbacks, so calling any of them does not
    // throw as an empty std::function would.
    v.onStart = v.onNotNow = v.onContinue = v.onMore = [] {};
    v.blur = false;
    return v.body(env);
}

View sampleStartedByMistake(const Environment& env) {
    StartedByMistakeView v;
    v.onDiscard = v.onKeep = v.onClose = [] {};
    v.blur = false;
    return v.body(env);
}

View sampleOtherCall(const MeetingApp& app, const Environment& env) {
    OtherCallView v;
    v.title = Copy::otherCallTitle(app);
    v.detail = Copy::otherCallIncluded();
    v.onSeparate = v.onClose = [] {};
    v.blur = false;
    return v.body(env);
}

// The states are fixed to this `now`, but the views read env.now when drawn. The two should be
// equal for the pictures to show the intended times: drawn 60 s later, the tooltip title would be
// asked for a moment 783 s into the meeting and not 723 s. Samples appear in the order they are
// added.
std::vector<ViewSample> viewSamples(double now, std::function<Image(const std::string&)> icon) {
    Samples s{now, std::move(icon)};
    std::vector<ViewSample> out;
    out.push_back(s.prompt("prompt-ask-app", {wechat, std::nullopt, std::nullopt, true, now + 15}));
    out.push_back(s.prompt("prompt-ask-long-name", {longName, std::nullopt, std::nullopt, true, now + 15}));
    out.push_back(s.prompt("prompt-countdown", {zoom, now + 3.6, std::nullopt, false, std::nullopt}));
    out.push_back(s.prompt("prompt-ask", {zoom, std::nullopt, std::nullopt, false, std::nullopt}));
    out.push_back(s.prompt("prompt-after-wake", {zoom, now + 4.6, std::string("m"), false, std::nullopt}));
    // The function has the signature a sample needs, so it goes in directly without a closure.
    out.push_back({"prompt-started-by-mistake", sampleStartedByMistake});
    out.push_back({"card-other-call", [](const Environment& env) { return sampleOtherCall(zoom, env); }});
    out.push_back({"pill-silent", [s](const Environment& env) { return s.pill(s.base(), false, Edge::right, env); }});
    out.push_back(
        {"pill-speaking", [s](const Environment& env) { return s.pill(s.speaking(), false, Edge::right, env); }});
    // Sets both the phase, which the pill's dot, meter and label go by, and the moment the clock
    // stopped, 723 s into the meeting.
    auto paused = [now](PillState& p) {
        p.phase = PillState::Phase::paused;
        p.clock.pausedAt = now;
    };
    out.push_back({"pill-paused", [s, paused](const Environment& env) {
                       return s.hoverRow(s.live(paused), s.live(paused), env);
                   }});
    out.push_back({"pill-hover-in-progress", [s](const Environment& env) {
                       // Only the tooltip's state gets the longer unfinished line; the pill draws
                       // no transcript text and keeps the plain live state.
                       PillState tip = s.live([](PillState& p) {
                           p.liveLines.back() = {"l5", "", "and leave the permissions step alone for a week", true, {}, {}};
                       });
                       return s.hoverRow(tip, s.live(), env);
                   }});
    // Leaves l4, a finished line, as the newest. The list cannot be empty here, because live()
    // fills it before running the change.
    auto dropLast = [](PillState& p) { p.liveLines.pop_back(); };
    out.push_back({"pill-hover-newest-line", [s, dropLast](const Environment& env) {
                       return s.hoverRow(s.live(dropLast), s.live(dropLast), env);
                   }});
    out.push_back({"pill-hover", [s](const Environment& env) { return s.hoverRow(s.speaking(), s.speaking(), env); }});
    out.push_back({"pill-hover-reconnecting", [s](const Environment& env) {
                       auto reconnecting = [](PillState& p) { p.liveText = LiveTextStatus::reconnecting(); };
                       return s.hoverRow(s.live(reconnecting), s.live(reconnecting), env);
                   }});
    out.push_back({"pill-bottom-speaking",
                   [s](const Environment& env) { return s.pill(s.speaking(), false, Edge::bottom, env); }});
    out.push_back(
        {"pill-bottom-silent", [s](const Environment& env) { return s.pill(s.base(), false, Edge::bottom, env); }});
    out.push_back(
        {"pill-bottom-hover", [s, dropLast](const Environment& env) { return s.bottomHover(s.live(dropLast), env); }});
    out.push_back({"pill-quiet", [s](const Environment& env) {
                       PillState p = s.base();
                       p.quietFor = 61;
                       // Not hovered, because bodyOpacity() fades a quiet pill only while the
                       // pointer is away.
                       return s.pill(p, false, Edge::right, env);
                   }});
    out.push_back({"pill-finishing", [s](const Environment& env) {
                       PillState p = s.speaking();
                       // The levels from speaking() stay, so the bars keep their lengths while the
                       // meter drops to half opacity and the dot turns faint.
                       p.phase = PillState::Phase::finishing;
                       return s.pill(p, false, Edge::right, env);
                   }});
    auto problem = [s] {
        PillState p = s.speaking();
        // With a problem the dot takes the problem colour and the meter drops to half opacity,
        // although the levels are still those of speaking().
        p.health = CaptureHealth(CaptureHealth::Status::noFrames, MeetingManifest::TrackRole::system);
        return p;
    };
    out.push_back({"pill-problem", [s, problem](const Environment& env) { return s.hoverRow(problem(), problem(), env); }});
    auto hint = [](CaptureHealth health) {
        return [health](const Environment& env) {
            HintView v;
            // The health passed in must be one that from() turns into a problem, since the result
            // is dereferenced here without a test.
            v.problem = *HealthProblem::from(health);
            return v.body(env);
        };
    };
    out.push_back({"card-hint-system-lost",
                   hint(CaptureHealth(CaptureHealth::Status::noFrames, MeetingManifest::TrackRole::system))});
    out.push_back({"card-hint-microphone-disconnected",
                   hint(CaptureHealth(CaptureHealth::Status::deviceLost, MeetingManifest::TrackRole::microphone))});
    for (auto sample : {std::pair{"card-audio-check-ready", AudioCheck::State::ready},
                               std::pair{"card-audio-check-listening", AudioCheck::State::listening},
                               std::pair{"card-audio-check-heard", AudioCheck::State::heard},
                               std::pair{"card-audio-check-not-heard", AudioCheck::State::notHeard}}) {
        // A named copy, not a structured binding: clang 14 cannot capture those.
        AudioCheck::State state = sample.second;
        out.push_back({sample.first, [state](const Environment& env) {
                           AudioCheckView v;
                           v.check.state = state;
                           return v.body(env);
                       }});
    }
    s.addLivePanels(out);
    addAskSamples(out, now);
    return out;
}

// Unlike most pill samples, these build their panel at once, while the list is filled; the closure
// only draws the finished copy. Each change starts from a fresh panel, so no sample affects the
// next.
void Samples::addLivePanels(std::vector<ViewSample>& out) const {
    out.push_back(livePanel("live-transcript", panel()));
    out.push_back(livePanel("live-transcript-added", panel([](MeetingPanel& p) {
                                p.added = {"l3"};
                                p.note = PanelNote{Copy::noSoundFromOthersYet(), PillMenuItem::checkAudio};
                            })));
    // A lambda cannot capture a member by its name, so the time is copied to a local first.
    const double at = now;
    out.push_back(livePanel("live-missed", panel([at](MeetingPanel& p) {
                                p.missedFrom = "l3";
                                // The span starts 345 s and ends 40 s before `now`, so it lasts
                                // 305 s, or 5 minutes and 5 seconds. It is unrelated to the times
                                // of the lines, which lie around the start of 2001.
                                p.missedSpan = MissedSpan{at - 45 - 300, at - 40};
                            })));
    out.push_back(livePanel("live-notes", panel([](MeetingPanel& p) {
                                p.tab = PanelTab::notes;
                                p.unseenWhileNotes = 3;
                            }),
                            std::string("Rollout: 20% by Thursday\nFix the permissions prompt first\n- Ana owns the copy")));
    out.push_back(livePanel("live-notes-empty", panel([](MeetingPanel& p) { p.tab = PanelTab::notes; })));
    out.push_back(livePanel("live-notes-focused", panel([](MeetingPanel& p) { p.tab = PanelTab::notes; }), "", true));
    out.push_back(livePanel("live-paused", panel([at](MeetingPanel& p) {
                                p.phase = PillState::Phase::paused;
                                p.clock.pausedAt = at;
                                p.pauses = {PauseMark{"l4", 700}};
                            })));
    // Three separate conditions share one picture: the language hint, the discard question in the
    // bottom row, and live text that is reconnecting.
    out.push_back(livePanel("live-hint-discard", panel([](MeetingPanel& p) {
                                p.hint = true;
                                p.confirmingDiscard = true;
                                p.liveText = LiveTextStatus::reconnecting();
                            })));
    out.push_back(livePanel("live-ending", panel([](MeetingPanel& p) {
                                p.ending = NotesEnding::writing;
                                p.phase = PillState::Phase::finishing;
                                // Drops the unfinished l5, so the transcript of the ended meeting
                                // closes on a complete line.
                                p.lines.pop_back();
                            })));
    // The notes and focus arguments are spelled out only to reach the edge, which also makes this
    // picture 290 pt tall.
    out.push_back(livePanel("live-bottom", panel(), std::nullopt, false, Edge::bottom));
    out.push_back(livePanel("live-ask-field", panel([](MeetingPanel& p) {
                                // `stage` holds one alternative at a time, the field here and a
                                // card in the next sample. Assigning it does not touch `wide`, so
                                // both samples set that themselves.
                                p.ask.stage = PanelAsk::Field{};
                                p.ask.wide = true;
                                p.ask.files = {{"F1", "Q3 roadmap.pdf", "/Users/me/Q3 roadmap.pdf", false}};
                            })));
    out.push_back(livePanel("live-ask-card", panel([](MeetingPanel& p) {
                                AskCard card("r1", "What was I asked to do?");
                                card.status = AskReply::Status::done;
                                card.text = "Own the rollout checklist [12:34] and send the numbers by Thursday.";
                                p.ask.stage = card;
                                p.ask.wide = true;
                            })));
    out.push_back(livePanel("live-listening", panel([](MeetingPanel& p) {
                                // Live text is on but no line has arrived yet, as at the start of
                                // a meeting.
                                p.lines.clear();
                                p.liveText = LiveTextStatus::on();
                            })));
    for (auto ending : {std::pair{"capsule-writing", NotesEnding::writing}, std::pair{"capsule-ready", NotesEnding::ready}}) {
        // Copied to a named variable so that the closure owns the value after the loop's pair is
        // gone.
        NotesEnding e = ending.second;
        out.push_back({ending.first, [e](const Environment& env) {
                           NotesEndingCapsule c;
                           c.ending = e;
                           c.blur = false;
                           return c.body(env);
                       }});
    }
}

// Leaves a margin of 24 around each view over a plain backdrop; any scheme other than dark gets
// the light colour.
RenderOptions sampleRenderOptions(ColorScheme scheme) {
    RenderOptions o;
    o.scale = 2;
    o.scheme = scheme;
    o.margin = 24;
    o.backdrop = scheme == ColorScheme::dark ? Color{0.12, 0.12, 0.12, 1} : Color{0.85, 0.87, 0.92, 1};
    return o;
}

} // namespace zelto
