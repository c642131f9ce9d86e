/*
 * Draws the open live panel as a column of rows and lays the Ask field or card over the bottom of
 * its content. The view is rebuilt from the panel's model for each drawing; what must outlast one,
 * such as the transcript's state and the start times of Ask motion, lives in LivePanelViewState,
 * which `content` updates while it draws. While a layer moves, `content` asks `nextFrame` for
 * another drawing, and that chain ends once everything is at rest. Presses and drags leave through
 * the callbacks, and the model changes elsewhere.
 */
#include "ui/views/live_panel_view.h"

#include <cmath>

#include "ui/model/copy.h"
#include "ui/theme.h"
#include "ui/views/ask_views.h"
#include "ui/views/styles.h"

namespace zelto {

using namespace kit;
using Edge = PillPlacement::Edge;

namespace {

// Seconds from 1970 to the desktop's reference date, 1 January 2001.
constexpr double referenceDate = 978307200;

// Binds one action to a copy of the handler, so the result stays usable after the view is gone; an
// empty handler makes the press do nothing.
std::function<void()> fire(const std::function<void(PanelAction)>& onAction, PanelAction action) {
    return [onAction, action] {
        if (onAction) onAction(action);
    };
}

// A drag of at least `minimum` points: false on every change, true once at the end.
std::function<void(const PointerEvent&)> dragGesture(std::function<void(bool)> report, double minimum) {
    // The flag sits behind a shared pointer because copying a std::function copies its captures;
    // this way all copies of one gesture agree on whether the drag has begun.
    auto started = std::make_shared<bool>(false);
    return [report = std::move(report), minimum, started](const PointerEvent& e) {
        if (!report) return;
        switch (e.phase) {
        // Clears what a press without a matching release may have left behind.
        case PointerEvent::Phase::down: *started = false; break;
        case PointerEvent::Phase::dragged:
            // The minimum only counts until the drag has begun. With a minimum of 3, distances of
            // 2, 4 and 1 report nothing, false and false, so dragging back near the start still
            // moves the panel.
            if (!*started && e.distance() < minimum) return;
            *started = true;
            report(false);
            break;
        case PointerEvent::Phase::up:
            // A press that stayed under the minimum ends without any report, so a plain click is
            // not taken for a drag.
            if (*started) report(true);
            *started = false;
            break;
        }
    };
}

} // namespace

// Built once, on first use. Callers get the one shared object, and `content` checks that each of
// its functions is set before relying on it.
AskViews& AskViews::shared() {
    static AskViews views = askPanelViews();
    return views;
}

LivePanelViewState::LivePanelViewState(Executor* main) : main(main) {}

// Asks for one more drawing after frameInterval. `frameDue` merges requests: further calls before
// the posted task runs do nothing. The task holds the state weakly, so a pending frame does not
// keep a closed panel's state alive.
void LivePanelViewState::nextFrame(const std::shared_ptr<LivePanelViewState>& state) {
    if (!state || state->ask.frameDue || !state->main || !state->redraw) return;
    state->ask.frameDue = true;
    std::weak_ptr<LivePanelViewState> weak = state;
    state->main->postAfter(frameInterval, [weak] {
        auto s = weak.lock();
        if (!s) return;
        // Cleared before redrawing, because a drawing that runs inside `redraw` and still has
        // motion must be able to request the next frame.
        s->ask.frameDue = false;
        if (s->redraw) s->redraw();
    });
}

// With `shown` false the old state is destroyed and a new one made on every call, so a return to
// the transcript starts afresh. With `shown` true the existing state is kept. The returned
// reference is good only until the next call with false.
TranscriptState& LivePanelViewState::transcriptFor(bool shown) {
    if (!shown) {
        transcript.reset();
        transcript = std::make_shared<TranscriptState>(main);
    }
    if (!transcript) transcript = std::make_shared<TranscriptState>(main);
    return *transcript;
}

View insertionPoint(bool blinks, double now) {
    double alpha = 1;
    if (blinks) {
        // The blink comes from the clock alone, in steps of 0.53 s: 0.2 s after the reference date
        // is step 0 and visible, 1 s after is step 1 and hidden. `floor` and the test against 0
        // also keep the alternation right for earlier times, where odd steps leave -1.
        long long phase = static_cast<long long>(std::floor((now - referenceDate) / 0.53));
        alpha = phase % 2 != 0 ? 0 : 1;
    }
    return shape(Shape::rectangle(), Theme::accent).frame(1.5, 16).opacity(alpha).accessibilityHidden();
}

// Two thirds of the measured height, so 600 gives 400. Before there is a measurement, an assumed
// height stands in: 290 at the bottom edge and 380 elsewhere, giving about 193 and 253.
double LivePanelView::askCardMaxHeight(double measured) const {
    if (measured > 0) return measured * 2 / 3;
    return (edge == Edge::bottom ? 290.0 : 380.0) * 2 / 3;
}

// While the notes are ending only the dot, the title and the fold button remain. The drag area is
// a clear background behind the buttons, and a drag counts from 3 pt.
View LivePanelView::titleRow(const Environment& env) const {
    const bool live = !panel.ending;
    std::vector<View> items;
    const Paint dot = panel.phase == PillState::Phase::active && live ? Theme::gold : Theme::faint;
    items.push_back(shape(Shape::circle(), dot).frame(8, 8).padding(EdgeInsets{0, 0, 0, 4}));
    // Digits of equal width keep a running time in the title from jittering.
    items.push_back(text(panel.title(env.now), Theme::manropeSemiBold(13).monospacedDigit(), Theme::ink, 1).fixedSize());
    items.push_back(spacer());
    if (live) {
        if (panel.phase == PillState::Phase::paused)
            items.push_back(IconButton{"play.fill", Copy::resume(), fire(onAction, PanelAction::resume), "resume"}.body());
        else
            items.push_back(IconButton{"pause.fill", Copy::pause(), fire(onAction, PanelAction::pause), "pause",
                                       panel.phase != PillState::Phase::finishing}
                                .body());
        items.push_back(IconButton{"arrow.up.left.and.arrow.down.right", Copy::openInZelto(),
                                   fire(onAction, PanelAction::openZelto), "openZelto"}
                            .body());
        items.push_back(IconButton{"ellipsis", Copy::more(), fire(onAction, PanelAction::more), "more"}.body());
        items.push_back(button(pressLook(CardButtonStyle{true}, Copy::end()), "end", fire(onAction, PanelAction::end)));
    }
    const char* chevron = edge == Edge::left ? "chevron.left" : edge == Edge::right ? "chevron.right" : "chevron.down";
    items.push_back(IconButton{chevron, Copy::fold(), fire(onAction, PanelAction::fold), "fold"}.body());
    // The whole row takes the pointer, empty parts included.
    return hstack(std::move(items), 3)
        .padding(EdgeInsets{0, 12, 0, 7})
        .frame(0, infinity, 40, 40, Alignment::center())
        .background(shape(Shape::rectangle(), Paint::fixed(Color::clear())).onPointer(dragGesture(onDrag, 3)));
}

// A click only reports the tab through onTab; the highlight moves when the owner draws again with
// a changed `panel.tab`.
View LivePanelView::tabSwitch() const {
    std::vector<View> tabs;
    for (PanelTab tab : {PanelTab::transcript, PanelTab::notes}) {
        const bool selected = panel.tab == tab;
        std::vector<View> label = {text(tab == PanelTab::transcript ? Copy::transcript() : Copy::notes(),
                                        Theme::inter(12.5, selected ? Weight::semibold : Weight::regular),
                                        selected ? Theme::ink : Theme::muted, 1)
                                       .fixedSize()};
        if (tab == PanelTab::transcript && panel.unseenWhileNotes > 0)
            label.push_back(text(Copy::newLines(panel.unseenWhileNotes), Theme::inter(12.5), Theme::accent, 1).fixedSize());
        View v = hstack(std::move(label), 5).frame(0, infinity, 24, 24, Alignment::center());
        if (selected)
            v = v.background(shape(Shape::capsule(), Theme::segThumb, Stroke{Theme::thumbEdge, 1})
                                 .shadow(Paint::fixed(Color{0, 0, 0, 0.12}), 1, 0, 1));
        auto select = onTab;
        tabs.push_back(v.named(tab == PanelTab::transcript ? "transcript" : "notes").onClick([select, tab] {
            if (select) select(tab);
        }));
    }
    return hstack(std::move(tabs), 0)
        .padding(3)
        .background(shape(Shape::capsule(), Theme::segTrack, Stroke{Theme::edge, 1}))
        .padding(EdgeInsets::horizontal(12))
        .frame(std::nullopt, 32);
}

// Needs `panel.note` to be set; `body` checks that before calling.
View LivePanelView::noteLine() const {
    const PanelNote& note = *panel.note;
    std::vector<View> items = {text(note.text, Theme::inter(11.5), Theme::muted, 1)};
    if (note.fix) {
        std::string label = title(*note.fix);
        // Removes each ellipsis from the label, so "Open…" becomes "Open". The character is three
        // bytes in UTF-8, hence the 3; every pass shortens the string, so the loop ends.
        for (size_t at; (at = label.find("\xE2\x80\xA6")) != std::string::npos;) label.erase(at, 3);
        auto fix = onFix;
        auto item = *note.fix;
        items.push_back(text("\xC2\xB7", Theme::inter(11.5), Theme::faint, 1).fixedSize());
        items.push_back(text(label, Theme::inter(11.5), Theme::accent, 1).fixedSize().named("fix").onClick([fix, item] {
            if (fix) fix(item);
        }));
    }
    // Leading in the full width: a spacer would take half of the room the text needs.
    return hstack(std::move(items), 4)
        .frame(0, infinity, std::nullopt, std::nullopt, Alignment::leading())
        .padding(EdgeInsets{4, 14, 4, 14});
}

View LivePanelView::languageHint() const {
    // The 28 pt trailing inset keeps the words clear of the 24 pt close button stacked over the
    // top trailing corner.
    View words = vstack({text(Copy::languageHint(), Theme::inter(11.5), Theme::muted),
                         button(pressLook(CardButtonStyle{false}, Copy::useAfterTranscript()), "hintSwitch",
                                fire(onAction, PanelAction::hintSwitch))},
                        7, HAlign::leading)
                     .padding(EdgeInsets{0, 0, 0, 28})
                     .frame(0, infinity, std::nullopt, std::nullopt, Alignment::leading());
    View close = kit::symbol("xmark", 0, Weight::semibold, Theme::muted)
                     .font(Theme::inter(11, Weight::semibold))
                     .frame(24, 24)
                     .offset(0, -4)
                     .named("hintDismiss")
                     .label(Copy::dismiss())
                     .onClick(fire(onAction, PanelAction::hintDismiss));
    return zstack({words, close}, Alignment{HAlign::trailing, VAlign::top}).padding(EdgeInsets{0, 14, 8, 6});
}

View LivePanelView::notesArea(const Environment& env) const {
    // Still text takes precedence over the editor for content and focus alike. With neither, the
    // field counts as empty and unfocused and shows only its placeholder.
    const bool empty = still ? still->empty() : (!editor || editor->isEmpty());
    const bool focused = still ? stillFocused : (editor && editor->focused());
    const Shape field = Shape::roundedRectangle(10);
    std::vector<View> layers = {shape(field, Theme::field)};
    if (still) {
        layers.push_back(text(*still, Theme::inter(13), Theme::ink)
                             .padding(EdgeInsets{8, 13, 8, 13})
                             .frame(0, infinity, 0, infinity, Alignment::topLeading()));
    } else if (editor) {
        layers.push_back(textField(editor->textView(), env.now).field("notes").frame(0, infinity, 0, infinity,
                                                                                     Alignment::topLeading()));
    }
    if (empty) {
        // The drawn caret is steady in a still picture and blinks in a live field without the
        // keyboard. The row's insets of 8 and 13 match the still text's, so the placeholder stands
        // where that text would.
        std::vector<View> row;
        // The field shows its own caret while it has the keyboard.
        if (!(focused && !still)) row.push_back(insertionPoint(!still, env.now));
        row.push_back(text(Copy::typeNotes(), Theme::inter(13), Theme::faint, 1).fixedSize());
        layers.push_back(hstack(std::move(row), 2).padding(EdgeInsets{8, 13, 0, 0}));
    }
    View area = zstack(std::move(layers), Alignment::topLeading());
    area = focused ? area.border(field, Theme::accent.opacity(0.7), 1.5) : area.border(field, Theme::edge, 1);
    return area.padding(EdgeInsets{2, 10, 8, 10});
}

// Chooses the notes or the transcript, then works out which Ask layer is current, draws a leaving
// layer and puts the current one on top. It changes `st` as it goes, so the order of these steps
// matters.
View LivePanelView::content(const Environment& env, LivePanelViewState& st) const {
    // An ending panel shows the transcript whichever tab was selected.
    const bool notesShown = panel.tab == PanelTab::notes && !panel.ending;
    View base;
    if (notesShown) {
        st.transcriptFor(false);
        base = notesArea(env);
    } else {
        LiveTranscriptView transcript;
        transcript.panel = panel;
        transcript.still = still.has_value();
        transcript.onAddToNotes = onAddToNotes;
        transcript.onMissed = onMissed;
        transcript.onCaughtUp = onCaughtUp;
        transcript.onFollowUp = onAction;
        // Must come before `st.transcript` is read below, since this call may create it. The
        // callbacks are set again on every drawing so the kept state does not hold on to old ones.
        TranscriptState& ts = st.transcriptFor(true);
        ts.onCaughtUp = onCaughtUp;
        ts.redraw = st.redraw;
        transcript.state = st.transcript;
        // The pill's function can run after this view object is gone, so it captures copies of the
        // view and the environment.
        const LivePanelView self = *this;
        if (panel.showsAskPill() && AskViews::shared().pill)
            transcript.askPill = [self, env] { return AskViews::shared().pill(self, env); };
        base = transcript.body(env);
    }
    base = base.frame(0, infinity, 0, infinity, Alignment::top());
    // The Ask layer over the content's bottom.
    const AskViews& ask = AskViews::shared();
    // A layer that went starts its motion afresh when it comes back.
    if (!panel.ask.isField() || panel.ending) {
        st.ask.fieldShownAt.reset();
        st.ask.fieldStrip.reset();
    }
    if (notesShown || !panel.showsAskPill()) st.ask.pillShownAt.reset();
    if (!panel.ask.card()) {
        st.ask.cardHeight.reset();
        st.ask.cardStrip.reset();
    }
    using Layer = AskMotionState::Layer;
    AskMotionState& m = st.ask;
    // The field wins over the card. Ending the panel rules out the field but not the card, and a
    // layer whose drawing function is not set is passed over.
    const Layer layer = panel.ask.isField() && !panel.ending && ask.field ? Layer::field
                        : panel.ask.card() && ask.card                  ? Layer::card
                                                                        : Layer::none;
    // Still pictures, and views without a window keeping their state, show
    // every layer settled.
    const bool moves = !still && state;
    if (layer != m.layer) {
        // The model can no longer produce the old layer, so its last drawn view is kept to fade
        // out. Going from field to card at time 100 makes the field leave from 100 while the
        // card's entrance starts at 100. A further change replaces a layer that is still leaving.
        if (moves && m.layerView) m.leaving = AskMotionState::Leaving{*m.layerView, m.layer, env.now};
        m.layer = layer;
        m.layerView.reset();
        m.layerShownAt = env.now;
    }
    const bool reduce = env.reduceMotion;
    bool moving = false;
    if (m.leaving) {
        const double t = env.now - m.leaving->at;
        const bool field = m.leaving->layer == Layer::field;
        const AskMotion::Look out = field ? AskMotion::fieldLayer(false, t, reduce) : AskMotion::cardLayer(false, t, reduce);
        if (t >= (field ? AskMotion::fieldExitTime(reduce) : AskMotion::cardFadeTime)) {
            m.leaving.reset();
        } else {
            // The leaving layer is only a picture: it takes no clicks and is hidden from
            // accessibility, so its controls cannot act. Being added first, it lies under the new
            // layer.
            base = base.overlay(m.leaving->view.opacity(out.opacity)
                                    .offset(0, out.offset)
                                    .allowsHitTesting(false)
                                    .accessibilityHidden(),
                                Alignment::bottom());
            moving = true;
        }
    }
    if (layer != Layer::none) {
        View shown = layer == Layer::field ? ask.field(*this, env) : ask.card(*this, env, askCardMaxHeight(st.height));
        // Saved before the entrance opacity and offset are applied; otherwise a layer that leaves
        // halfway in would carry them into its exit motion as well.
        m.layerView = shown;
        if (moves) {
            const double t = env.now - m.layerShownAt;
            const AskMotion::Look in =
                layer == Layer::field ? AskMotion::fieldLayer(true, t, reduce) : AskMotion::cardLayer(true, t, reduce);
            shown = shown.opacity(in.opacity).offset(0, in.offset);
            // Keeps drawing for 1 s of entrance, or 0.2 s with reduce motion, without dropping a
            // request the leaving layer already made.
            moving = moving || t < (reduce ? 0.2 : AskMotion::entranceTime);
        }
        base = base.overlay(shown, Alignment::bottom());
    }
    if (moving) LivePanelViewState::nextFrame(state);
    return base;
}

// The discard question takes precedence over the ending row. When neither applies the result is
// empty and `body` adds no row.
std::optional<View> LivePanelView::bottomRow() const {
    View rule = shape(Shape::rectangle(), Theme::line).frame(0, infinity, 0.5, 0.5, Alignment::center());
    if (panel.confirmingDiscard) {
        auto answer = onDiscardAnswer;
        View row = vstack({text(Copy::discardAsk(), Theme::inter(12.5), Theme::muted),
                           hstack({button(pressLook(CardButtonStyle{true}, Copy::discard()), "discard",
                                          [answer] {
                                              if (answer) answer(true);
                                          }),
                                   button(pressLook(CardButtonStyle{false}, Copy::cancel()), "cancel",
                                          [answer] {
                                              if (answer) answer(false);
                                          })},
                                  6)},
                          8, HAlign::leading)
                       .padding(12)
                       .frame(0, infinity, std::nullopt, std::nullopt, Alignment::leading());
        return vstack({rule, row});
    }
    if (panel.ending) {
        const std::string message = *panel.ending == NotesEnding::writing ? Copy::writingNotes() : Copy::notesReady();
        View row = hstack({text(message, Theme::inter(12.5), Theme::muted, 1).fixedSize(), spacer(),
                           button(pressLook(CardButtonStyle{false}, Copy::open()), "open", fire(onAction, PanelAction::open)),
                           button(pressLook(DiscButtonStyle{22}, kit::symbol("xmark")), "closeEnding",
                                  fire(onAction, PanelAction::closeEnding))
                               .label(Copy::close())
                               .help(Copy::close())},
                          8)
                       .padding(12);
        return vstack({rule, row});
    }
    return std::nullopt;
}

View LivePanelView::resizeStrip() const {
    return shape(Shape::rectangle(), Paint::fixed(Color::clear()))
        .frame(0, infinity, 6, 6, Alignment::center())
        .onPointer(dragGesture(onResize, 1));
}

View LivePanelView::body(const Environment& env) const {
    // Without a kept state, a temporary one serves this drawing alone; `content` then sees `state`
    // as null and shows the Ask layers settled.
    auto st = state ? state : std::make_shared<LivePanelViewState>();
    std::vector<View> rows = {titleRow(env)};
    if (!panel.ending) {
        rows.push_back(tabSwitch());
        if (panel.note) rows.push_back(noteLine());
        if (panel.hint) rows.push_back(languageHint());
    }
    rows.push_back(content(env, *st));
    if (auto bottom = bottomRow()) rows.push_back(*bottom);
    // The strip is the last row, so it lies along the panel's lower edge; a panel at the bottom
    // edge gets none.
    if (edge != Edge::bottom) rows.push_back(resizeStrip());

    const Shape outline = Shape::roundedRectangle(16);
    View v = vstack(std::move(rows), 0, HAlign::center);
    // A still picture has no window to set its width, so it is fixed here; the bottom edge's width
    // goes before the wide Ask one.
    if (still) v = v.frame(edge == Edge::bottom ? stillWidthBottom : panel.ask.wide ? stillWidthWide : stillWidth, std::nullopt);
    // The window tells the state when the pointer is over the panel.
    return v.frame(0, infinity, 0, infinity, Alignment::top())
        .background(outline, Theme::elevated)
        .border(outline, Theme::line, 0.5)
        .clipShape(outline)
        .opacity(faded && !st->hovered ? fadedOpacity : 1);
}

} // namespace zelto
