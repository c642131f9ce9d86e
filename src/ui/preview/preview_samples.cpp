/*
 * Builds the named sample views of prompts, cards, pills and panels that the preview pictures are
 * drawn from. States are built up in layers from one basic meeting, turned into a panel where
 * needed, and wrapped in a function that makes the view when it is given an environment. Times are
 * derived from the `now` passed in or from a fixed clock time, so the samples don't read the clock
 * themselves. The functions run after the catalogue is gone, so each has to own what it draws.
 */
#include "ui/preview/preview_samples.h"

#include <algorithm>
#include <ctime>
#include <memory>

#include "detection/meeting_session_machine.h"
#include "protocol/pill_placement.h"
#include "support/text.h"
#include "ui/kit/image.h"
#include "ui/model/copy.h"
#include "ui/model/meeting_panel.h"
#include "ui/model/pill_state.h"
#include "ui/views/app_icon.h"
#include "ui/views/card_views.h"
#include "ui/views/live_panel_view.h"
#include "ui/views/pill_view.h"

namespace zelto {

using namespace kit;
using Edge = PillPlacement::Edge;

namespace {

// The application of every sample meeting, and two more that prompts name.
const MeetingApp zoom{"us.zoom.xos", "Zoom", MeetingApp::Kind::native};
const MeetingApp wechat{"com.tencent.xinWeChat", "WeChat", MeetingApp::Kind::native};
const MeetingApp longName{"com.example.calls", "Very Long Conference Calling App", MeetingApp::Kind::native};

// 10:42:00 in the local time zone on a fixed day, plus `seconds`: transcript
// times that read the same whatever day the samples are drawn.
double said(double seconds) {
    // The local date of 2001-01-01 00:00 UTC at 10:42:00 local time; mktime
    // settles a time that daylight saving skips or repeats.
    std::time_t reference = 978307200;
    // West of Greenwich this moment still falls on 31 December 2000, so the day can differ by zone
    // while the clock reading stays 10:42.
    std::tm local{};
    localtime_r(&reference, &local);
    local.tm_hour = 10;
    local.tm_min = 42;
    local.tm_sec = 0;
    // Leaves it to mktime to work out whether daylight saving applies at the new time; the value
    // filled in above belongs to the reference moment.
    local.tm_isdst = -1;
    return static_cast<double>(std::mktime(&local)) + seconds;
}

// The pill as the samples draw it: its meter not yet moved, at the state's level.
View samplePill(const PillState& state, bool hovered, Edge edge, const Environment& env) {
    // A meter that has not moved yet: at the state's level, every bar at full jitter.
    LiveLevel level;
    // Level and target are set alike, so the picture does not depend on a meter frame having run.
    level.target = level.level = state.meterLevel();
    level.jitter.assign(WaveMeter::pillBars, 1.0);
    // Blur is off here and in the other sample views that offer it: a still picture has no window
    // behind it to blur.
    return PillView::make(state, level, hovered, edge, false, env).body(env);
}

// The tooltip of `tip` beside the hovered pill of `pill` at a side edge.
View sampleHoverRow(const PillState& tip, const PillState& pill, const Environment& env) {
    return hstack({PillTooltipView{tip.tooltip()}.body(env).padding(EdgeInsets{10, 0, 0, 0}),
                   samplePill(pill, true, Edge::right, env)},
                  8, VAlign::top);
}

// The tooltip above the hovered pill at the bottom edge.
View sampleBottomHover(const PillState& state, const Environment& env) {
    return vstack({PillTooltipView{state.tooltip()}.body(env),
                   samplePill(state, true, Edge::bottom, env).padding(EdgeInsets{0, 26, 0, 0})},
                  8);
}

View samplePrompt(const MeetingPrompt& prompt, const Image& icon, const Environment& env) {
    PromptView v;
    v.prompt = prompt;
    v.icon = icon;
    // Nobody clicks a picture, but the callbacks are filled so that none of them is an empty
    // function.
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

// Another call of `app` started; its sound is in this meeting's notes.
View sampleOtherCall(const MeetingApp& app, const Environment& env) {
    OtherCallView v;
    v.title = Copy::otherCallTitle(app);
    v.detail = Copy::otherCallIncluded();
    v.onSeparate = v.onClose = [] {};
    v.blur = false;
    return v.body(env);
}

// 12 minutes 3 seconds into the meeting.
constexpr double meetingAge = 723;

const char* const notesText = "Rollout → 20% Thursday?\n- perms step: wait for Monday's data\n\n"
                              "> The weak spot is still the permissions prompt. Speaker 2 · 10:11\n";
const char* const askQuestion = "Help us get unstuck";
// The card and the reply made for it must carry the same id; card() below builds both from this
// one.
const char* const askRequestID = "r";
const char* const askAnswer =
    "Everyone wants the checklist out; the dispute is whether the permissions change ships with it. [10:19]\n\n"
    "- **Split it:** checklist to 20% Thursday, permissions after Monday’s numbers (your Oct 5 rule).\n"
    "- **Or** ship both at 10% behind two flags.";
const char* const askFailure = "Zelto couldn't answer this time. Your question is saved in the meeting's topic.";

// These lines carry no times, unlike those of rolloutLines(), and none is still in progress.
std::vector<LiveLine> stuckLines() {
    return {
        {"a1", "Speaker 2",
         "I’d still rather wait for Monday’s numbers. If drop-off moves, we won’t know which change did it.", false,
         {}, {}},
        {"a2", "Speaker 1", "But the checklist result is clear. Waiting a week costs us a week of new users.", false,
         {}, {}},
        {"a3", "Speaker 2", "Then we’re testing two things at once.", false, {}, {}},
        {"a4", "Speaker 1", "We’ve gone around this three times now.", false, {}, {}},
    };
}

using StateChange = std::function<void(PillState&)>;
using PanelChange = std::function<void(MeetingPanel&)>;

// A live panel sample: its model and what the notes tab shows in place of
// the live editor.
struct PanelSample {
    // Copied out of a PillState by Catalogue::panel() and then changed freely, so edits here don't
    // reach the state it came from.
    MeetingPanel panel;
    Edge edge = Edge::right;
    std::string still;
    bool stillFocused = false;
};

// The panel as a still picture: the notes tab draws `still` in place of the
// live editor, so no editor object is needed.
std::function<View(const Environment&)> livePanelView(const PanelSample& p) {
    // The sample is captured by value, because the view is made long after the caller's copy is
    // gone.
    return [p](const Environment& env) {
        LivePanelView v;
        v.panel = p.panel;
        v.edge = p.edge;
        v.still = p.still;
        v.stillFocused = p.stillFocused;
        v.onAction = [](PanelAction) {};
        v.onFix = [](PillMenuItem) {};
        v.onTab = [](PanelTab) {};
        v.onAddToNotes = [](const std::string&) {};
        v.onMissed = v.onCaughtUp = [] {};
        v.onDiscardAnswer = v.onDrag = v.onResize = [](bool) {};
        return v.body(env);
    };
}

std::function<View(const Environment&)> notesEndingView(NotesEnding ending) {
    return [ending](const Environment& env) {
        NotesEndingCapsule c;
        c.ending = ending;
        c.onOpen = c.onClose = [] {};
        c.blur = false;
        return c.body(env);
    };
}

// Makes the samples from small steps that each return a new value: base() is extended by
// speaking(), that by talking(), and live() and stuck() choose the lines. Since nothing is shared
// between results, a change made for one sample can't show up in another.
class Catalogue {
public:
    // The icon is fetched once here and copied into each prompt.
    explicit Catalogue(double now) : now_(now), icon_(genericAppIcon()) {}

    std::vector<PreviewSample> build() const;

private:
    double now_;
    // Drawn without the process's application registry: the generic icon.
    Image icon_;

    PillState base() const { return PillState(PillState::Phase::active, zoom, now_ - meetingAge); }
    PillState speaking() const {
        PillState s = base();
        s.microphoneLevel = 0.55f;
        s.systemLevel = 0.8f;
        return s;
    }
    // Speaking with live text on and these lines, then the change.
    PillState talking(std::vector<LiveLine> lines, const StateChange& change) const {
        // The change runs last, so it can override the live text status and the lines set just
        // before. An empty change is skipped, because calling an empty std::function throws.
        PillState s = speaking();
        s.liveText = LiveTextStatus::on();
        s.liveLines = std::move(lines);
        if (change) change(s);
        return s;
    }
    PillState live(const StateChange& change = {}) const { return talking(rolloutLines(), change); }
    PillState stuck(const StateChange& change = {}) const { return talking(stuckLines(), change); }

    static PanelSample panel(const PillState& state, Edge edge, const PanelChange& change = {}) {
        PanelSample p;
        p.panel = state.panel();
        // Shades are worked out from the lines as the state gave them, before the change runs. A
        // change that removes lines therefore leaves the shades of the remaining ones alone.
        p.panel.shades = MeetingPanel::shadesAdding({}, p.panel.lines);
        if (change) change(p.panel);
        p.edge = edge;
        return p;
    }
    static PreviewSample panelSample(std::string name, const PanelSample& p) {
        return {std::move(name), livePanelView(p)};
    }

    // An Ask card that went through the parent's reply and, where asked, the
    // adding to the notes.
    static PanelAsk card(AskReply::Status status, const std::string& text, std::optional<std::string> error,
                         AskCard::Notes notes) {
        PanelAsk ask;
        // The reply below repeats this id and question, so it is received as the answer to this
        // very card.
        ask.stage = AskCard(askRequestID, askQuestion);
        ask.wide = true;
        ask.receive({"", askRequestID, askQuestion, text, status, std::move(error)});
        if (notes != AskCard::Notes::not_) {
            // "Added" is reached by way of "adding", as in a real run: the mark is set first, and
            // the step to added is taken only if the stage still holds this card in the adding
            // state.
            ask.markAdding();
            auto* c = std::get_if<AskCard>(&ask.stage);
            if (notes == AskCard::Notes::added && c && c->requestID == askRequestID &&
                c->notes == AskCard::Notes::adding)
                c->notes = AskCard::Notes::added;
        }
        return ask;
    }

    PreviewSample prompt(std::string name, MeetingPrompt p) const {
        // The icon is copied instead of reaching it through `this`: previewSamples() builds from a
        // temporary Catalogue, which is gone before any view is drawn.
        return {std::move(name), [p, icon = icon_](const Environment& env) { return samplePrompt(p, icon, env); }};
    }
    static PreviewSample pill(std::string name, PillState s, Edge edge) {
        // The state moves into the function, which can be called repeatedly, once for each
        // appearance, since drawing only reads it.
        return {std::move(name),
                [s = std::move(s), edge](const Environment& env) { return samplePill(s, false, edge, env); }};
    }
    // The tooltip and the pill are two separate states, even when built alike.
    static PreviewSample hoverRow(std::string name, PillState tip, PillState s) {
        return {std::move(name), [tip = std::move(tip), s = std::move(s)](const Environment& env) {
                    return sampleHoverRow(tip, s, env);
                }};
    }
    // Pass only a health that gives a problem: the result is used without a test, and already
    // while the list is being built, not when the hint is drawn.
    static PreviewSample hint(std::string name, CaptureHealth health) {
        // Both healths name a track in trouble, so each gives a problem.
        HealthProblem problem = *HealthProblem::from(health);
        return {std::move(name), [problem](const Environment& env) {
                    HintView v;
                    v.problem = problem;
                    v.onAction = v.onNotNow = [] {};
                    return v.body(env);
                }};
    }
    static PreviewSample audioCheck(std::string name, AudioCheck::State state) {
        return {std::move(name), [state](const Environment& env) {
                    AudioCheckView v;
                    v.check.state = state;
                    v.onAction = [](AudioCheck::Action) {};
                    return v.body(env);
                }};
    }
};

// The order of the entries is the order in which pictures are drawn and their paths returned. Each
// name becomes a file name, so it has to be unique, and it also decides whether the picture gets a
// fixed height.
std::vector<PreviewSample> Catalogue::build() const {
    const double now = now_;
    // Needs at least one line. On live() it removes the unfinished l5 and leaves four complete
    // lines, ending with l4.
    auto dropLast = [](PillState& s) { s.liveLines.pop_back(); };
    // For states without live text: it starts from speaking(), so there are no transcript lines,
    // where live() would bring five.
    auto speakingThen = [this](const StateChange& change) {
        PillState s = speaking();
        change(s);
        return s;
    };
    // Returns a change that first selects the notes tab and then runs the extra one, which may
    // therefore adjust anything on that tab. With no extra change it only switches the tab.
    auto notesTab = [](PanelChange more = {}) {
        return [more](MeetingPanel& p) {
            p.tab = PanelTab::notes;
            if (more) more(p);
        };
    };
    auto withStill = [](PanelSample p, std::string still, bool focused) {
        p.still = std::move(still);
        p.stillFocused = focused;
        return p;
    };
    // The clock is stopped at `now`, which for a meeting begun 723 seconds earlier holds it at 12
    // minutes 3 seconds.
    auto paused = [now](PillState& s) {
        s.phase = PillState::Phase::paused;
        s.clock.pausedAt = now;
    };
    // Ends the meeting's clock at the same `now`. This changes the pill state; what the panel says
    // about the notes is set separately by `ending` below.
    auto ended = [now](PillState& s) {
        s.phase = PillState::Phase::finishing;
        s.clock.endedAt = now;
    };
    // Lines still in progress are taken out, since an ended meeting has no more speech to complete
    // them. For live() that is l5.
    auto ending = [](NotesEnding e) {
        return [e](MeetingPanel& p) {
            p.ending = e;
            std::erase_if(p.lines, [](const LiveLine& l) { return l.partial; });
        };
    };
    // The ask is copied into the change, so one prepared ask can serve several samples, as `field`
    // and `done` do at both edges.
    auto withAsk = [](PanelAsk ask) { return [ask](MeetingPanel& p) { p.ask = ask; }; };
    PanelAsk field;
    field.stage = PanelAsk::Field{};
    field.wide = true;
    // The streaming sample shows the first 150 graphemes of this text, so the cut never falls
    // inside a character such as the curly apostrophe; the finished samples show it whole.
    const std::string answer = askAnswer;
    const PanelAsk done = card(AskReply::Status::done, answer, std::nullopt, AskCard::Notes::not_);
    // Shared by the pill with a problem and the matching hint, so both pictures show the same
    // trouble.
    const CaptureHealth systemLost(CaptureHealth::Status::noFrames, MeetingManifest::TrackRole::system);

    std::vector<PreviewSample> out;
    out.push_back(prompt("prompt-ask-app", {wechat, std::nullopt, std::nullopt, true, now + 15}));
    out.push_back(prompt("prompt-ask-long-name", {longName, std::nullopt, std::nullopt, true, now + 15}));
    // Times in the prompts are offsets from `now`. The renderer puts the same `now` in the
    // environment, so the countdown has 3.6 seconds left however long the drawing of earlier
    // samples took.
    out.push_back(prompt("prompt-countdown", {zoom, now + 3.6, std::nullopt, false, std::nullopt}));
    out.push_back(prompt("prompt-ask", {zoom, std::nullopt, std::nullopt, false, std::nullopt}));
    out.push_back(prompt("prompt-after-wake", {zoom, now + 4.6, std::string("m"), false, std::nullopt}));
    out.push_back({"prompt-started-by-mistake", sampleStartedByMistake});
    out.push_back({"card-other-call", [](const Environment& env) { return sampleOtherCall(zoom, env); }});
    out.push_back(pill("pill-silent", base(), Edge::right));
    out.push_back(pill("pill-speaking", speaking(), Edge::right));

    out.push_back(panelSample("panel-transcript", panel(live(), Edge::right)));
    out.push_back(panelSample("panel-transcript-note",
                              panel(live([](PillState& s) { s.othersQuietSinceStart = true; }), Edge::right)));
    out.push_back(panelSample("panel-waiting-for-app", panel(live([](PillState& s) {
                                                                 s.onlyMeetingApp = true;
                                                                 s.waitingForMeetingApp = true;
                                                             }),
                                                             Edge::right)));
    out.push_back(panelSample("panel-only-app-quiet", panel(live([](PillState& s) {
                                                                s.onlyMeetingApp = true;
                                                                s.othersQuietSinceStart = true;
                                                            }),
                                                            Edge::right)));
    out.push_back(panelSample(
        "panel-notes",
        withStill(panel(live(), Edge::right, notesTab([](MeetingPanel& p) { p.unseenWhileNotes = 3; })), notesText,
                  false)));
    out.push_back(panelSample("panel-notes-empty", withStill(panel(live(), Edge::right, notesTab()), "", false)));
    out.push_back(panelSample("panel-notes-focused", withStill(panel(live(), Edge::right, notesTab()), "", true)));
    out.push_back(panelSample("panel-notes-focused-text",
                              withStill(panel(live(), Edge::right, notesTab()), notesText, true)));
    out.push_back(panelSample("panel-added-to-notes",
                              panel(live(), Edge::right, [](MeetingPanel& p) { p.added = {"l3"}; })));
    // The pause mark names l4, and dropping l5 makes l4 the last line, so the mark stands at the
    // end of the transcript. Its time is the same 723 seconds at which the clock was paused.
    out.push_back(panelSample("panel-paused", panel(live([&](PillState& s) {
                                                        paused(s);
                                                        s.pauses = {PauseMark{std::string("l4"), meetingAge}};
                                                        dropLast(s);
                                                    }),
                                                    Edge::right)));
    // The missed part starts at l2 and spans the last 360 seconds, which is six minutes up to
    // `now`.
    out.push_back(panelSample("panel-what-did-i-miss", panel(live(), Edge::right, [now](MeetingPanel& p) {
                                  p.missedFrom = "l2";
                                  p.missedSpan = MissedSpan{now - 360, now};
                              })));
    out.push_back(panelSample("panel-live-text-off", panel(speaking(), Edge::right)));
    // Reconnecting keeps the lines already heard, so it builds on live(); the two unavailable
    // samples below have no lines.
    out.push_back(panelSample(
        "panel-live-text-reconnecting",
        panel(live([](PillState& s) { s.liveText = LiveTextStatus::reconnecting(); }), Edge::right)));
    out.push_back(panelSample(
        "panel-language-unavailable",
        panel(speakingThen([](PillState& s) { s.liveText = LiveTextStatus::unavailable("Cantonese"); }), Edge::right)));
    out.push_back(panelSample(
        "panel-live-text-down",
        panel(speakingThen([](PillState& s) { s.liveText = LiveTextStatus::unavailable(); }), Edge::right)));
    out.push_back(panelSample("panel-language-hint", panel(live([](PillState& s) { s.liveHint = true; }), Edge::right)));
    // Gives two samples that differ in the flag alone. The change captures it by reference, which
    // works because live() runs the change before it returns.
    for (bool always : {false, true}) {
        out.push_back(panelSample(always ? "panel-switched-always" : "panel-switched",
                                  panel(live([&](PillState& s) {
                                            s.liveText = LiveTextStatus::switched(always);
                                            dropLast(s);
                                        }),
                                        Edge::right)));
    }
    out.push_back(
        panelSample("panel-discard-confirm", panel(live([](PillState& s) { s.discardAsked = true; }), Edge::right)));
    // Two changes at two levels: the state is ended before the panel is made from it, then the
    // panel gets its ending and loses the unfinished line.
    out.push_back(panelSample("panel-writing-notes", panel(live(ended), Edge::right, ending(NotesEnding::writing))));
    out.push_back(panelSample("panel-notes-ready", panel(live(ended), Edge::right, ending(NotesEnding::ready))));
    out.push_back({"capsule-writing-notes", notesEndingView(NotesEnding::writing)});
    out.push_back({"capsule-notes-ready", notesEndingView(NotesEnding::ready)});

    out.push_back(hoverRow("pill-paused", live(paused), live(paused)));
    // Only the tooltip's state has its last line replaced, by a longer unfinished one without a
    // speaker; the pill beside it is made from an unchanged live().
    out.push_back(hoverRow("pill-hover-in-progress", live([](PillState& s) {
                               s.liveLines.back() = {"l5", "", "and leave the permissions step alone for a week", true,
                                                     std::nullopt, std::nullopt};
                           }),
                           live()));
    out.push_back(hoverRow("pill-hover-newest-line", live(dropLast), live(dropLast)));
    out.push_back(hoverRow("pill-hover", speaking(), speaking()));
    out.push_back(pill("pill-bottom-speaking", speaking(), Edge::bottom));
    out.push_back(pill("pill-bottom-silent", base(), Edge::bottom));
    // The state is built once, now, and kept in the function; both the tooltip and the pill are
    // drawn from it.
    out.push_back({"pill-bottom-hover",
                   [s = live(dropLast)](const Environment& env) { return sampleBottomHover(s, env); }});
    out.push_back(panelSample("panel-bottom-transcript", panel(live(), Edge::bottom)));
    out.push_back(panelSample("panel-bottom-notes", withStill(panel(live(), Edge::bottom, notesTab()), notesText, false)));

    // The Ask states, at a side edge and then at the bottom.
    const std::vector<std::pair<std::string, PanelAsk>> askStates = {
        {"field", field},
        {"thinking", card(AskReply::Status::thinking, "", std::nullopt, AskCard::Notes::not_)},
        {"streaming", card(AskReply::Status::streaming, graphemePrefix(answer, 150), std::nullopt, AskCard::Notes::not_)},
        {"done", done},
        {"adding", card(AskReply::Status::done, answer, std::nullopt, AskCard::Notes::adding)},
        {"added", card(AskReply::Status::done, answer, std::nullopt, AskCard::Notes::added)},
        {"failed", card(AskReply::Status::failed, "", std::string(askFailure), AskCard::Notes::not_)},
    };
    // No ask is set here, so this is the panel as it stands before one of the stages below.
    out.push_back(panelSample("panel-ask-pill", panel(stuck(), Edge::right)));
    // The stage name completes the sample name, so "streaming" becomes panel-ask-streaming. A new
    // entry in the table is drawn at the side edge without further code; the bottom edge lists its
    // own stages below.
    for (const auto& [stage, ask] : askStates)
        out.push_back(panelSample("panel-ask-" + stage, panel(stuck(), Edge::right, withAsk(ask))));
    out.push_back(panelSample("panel-bottom-ask-pill", panel(stuck(), Edge::bottom)));
    out.push_back(panelSample("panel-bottom-ask-field", panel(stuck(), Edge::bottom, withAsk(field))));
    out.push_back(panelSample("panel-bottom-ask-done", panel(stuck(), Edge::bottom, withAsk(done))));

    // A lambda called on the spot, so that the state can be altered within the argument list. The
    // quiet time is put on base(), which unlike speaking() has no levels set.
    out.push_back(pill("pill-quiet", [&] {
        PillState s = base();
        s.quietFor = 61;
        return s;
    }(), Edge::right));
    out.push_back(pill("pill-finishing", speakingThen([](PillState& s) { s.phase = PillState::Phase::finishing; }),
                       Edge::right));
    // Applied twice, to build the tooltip's state and the pill's state alike.
    auto problem = [&](PillState& s) { s.health = systemLost; };
    out.push_back(hoverRow("pill-problem", speakingThen(problem), speakingThen(problem)));
    out.push_back(hint("hint-system-lost", systemLost));
    out.push_back(hint("hint-microphone-disconnected",
                       CaptureHealth(CaptureHealth::Status::deviceLost, MeetingManifest::TrackRole::microphone)));
    out.push_back(audioCheck("audio-check-ready", AudioCheck::State::ready));
    out.push_back(audioCheck("audio-check-not-heard", AudioCheck::State::notHeard));
    return out;
}

} // namespace

// The ids are relied on by build(): l2 starts the missed part, l3 is the line added to the notes
// and l4 carries the pause mark. l5 must stay last and unfinished, because dropLast and the ending
// samples remove it. The times run from 10:42:00 to 10:42:19.
std::vector<LiveLine> rolloutLines() {
    return {
        {"l1", "Speaker 2", "Thanks for joining. The rollout numbers look steady.", false, said(0), {}},
        {"l2", "You", "Good. Do we still want twenty percent by Thursday?", false, said(8), {}},
        {"l3", "Speaker 2", "The weak spot is still the permissions prompt.", false, said(15), {}},
        {"l4", "Speaker 2", "Nearly a quarter of people leave there.", false, said(19), {}},
        {"l5", "", "So my proposal is simple: ship to", true, {}, {}},
    };
}

// Draw the samples with this same `now` in the environment; their start times and deadlines are
// offsets from it.
std::vector<PreviewSample> previewSamples(double now) { return Catalogue(now).build(); }

// The prefix test comes first, so a name without the prefix has no fixed height and its view keeps
// its own. Of the rest, panel-bottom-notes gets 290 and panel-notes gets 380. Renaming a sample
// can therefore change the size of its picture.
std::optional<double> previewFixedHeight(const std::string& name) {
    if (!name.starts_with(previewPanelPrefix)) return std::nullopt;
    return name.starts_with("panel-bottom") ? 290 : 380;
}

} // namespace zelto
