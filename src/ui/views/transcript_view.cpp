/*
 * Draws the live transcript and keeps what must survive from one drawing to the next: scroll
 * position, follow mode, hovered line and the held height of the line being spoken. In live mode
 * each body() first hands the new panel to TranscriptState::update, then builds rows and chips
 * from the state that results. Scroll geometry comes back through geometryChanged, which posts its
 * follow-up work to the main executor and asks for a redraw. Still pictures skip the update and
 * the scroll view. Callbacks hold the state weakly, so the state must be owned by a shared
 * pointer.
 */
#include "ui/views/transcript_view.h"

#include <algorithm>
#include <cmath>

#include "ui/model/copy.h"
#include "ui/theme.h"
#include "ui/views/styles.h"

namespace zelto {

using namespace kit;

View fade(Axis axis, double length, double breadth, const Paint& paint, double from, double solidFrom) {
    // Thin slices of growing opacity stand in for a gradient.
    constexpr int slices = 12;
    std::vector<View> parts;
    // Each slice takes the opacity at its middle. With from 0 and solidFrom 0.65, the first slice
    // (t = 0.042) gets about 0.06, the eighth (t = 0.625) about 0.96, and the last four are solid.
    // A solidFrom of 0 makes every slice solid before the division is reached.
    for (int i = 0; i < slices; ++i) {
        double t = (i + 0.5) / slices;
        double a = t >= solidFrom ? 1 : std::clamp(from + (1 - from) * t / solidFrom, 0.0, 1.0);
        View slice = shape(Shape::rectangle(), paint.opacity(a));
        parts.push_back(axis == Axis::horizontal ? slice.frame(length / slices, breadth)
                                                 : slice.frame(breadth, length / slices));
    }
    View v = axis == Axis::horizontal ? hstack(std::move(parts)) : vstack(std::move(parts));
    return v.accessibilityHidden();
}

View IconButton::body() const {
    // A disabled button loses its action as well as its enabled flag, and is dimmed below.
    View b = button(pressLook(DiscButtonStyle{24}, kit::symbol(symbol)), name, enabled ? action : nullptr)
                 .label(label)
                 .help(label)
                 .enabled(enabled);
    return enabled ? b : b.opacity(0.4);
}

View SpeakerHead::body() const {
    // Shades count from 1 and repeat after three: 1 and 4 both give the first pair, and 0 or less
    // is treated as 1.
    const auto& pair = Theme::speakers[static_cast<size_t>((std::max(shade, 1) - 1) % 3)];
    auto mark = MeetingPanel::speakerMark(name);
    // A name that yields no mark gets the person glyph instead, in the same ink.
    View content = mark ? text(*mark, Theme::inter(9, Weight::bold).withTracking(-0.2), pair.second, 1).fixedSize()
                        : kit::symbol("person.fill", 9, Weight::semibold, pair.second);
    View badge = content.frame(18, 18)
                     .background(Shape::roundedRectangle(5), pair.first)
                     .accessibilityHidden();
    std::vector<View> items = {badge, text(name, Theme::manropeSemiBold(12), Theme::ink, 1)};
    // A span that starts and ends at the same moment borrows the clock formatting of missed spans.
    if (at) items.push_back(text(MissedSpan{*at, *at}.clockText(), Theme::inter(11).monospacedDigit(), Theme::faint, 1).fixedSize());
    return hstack(std::move(items), 7).frame(std::nullopt, 18);
}

View TranscriptLine::body() const {
    const bool final = !line.partial;
    View words = text(line.text, Theme::inter(13), final ? Theme::ink : Theme::faint)
                     .frame(0, infinity, std::nullopt, std::nullopt, Alignment::topLeading());
    if (added)
        words = words.padding(EdgeInsets{0, 6, 0, 0})
                    .background(shape(Shape::rectangle(), Theme::accent).frame(2, std::nullopt), Alignment::leading());
    // A line still being spoken never offers the button, even if it is marked as hovered.
    if (hovered && final) {
        // The click handler copies the callback and the id, since this view value may be gone by
        // the time of the press.
        auto add = onAddToNotes;
        std::string id = line.id;
        View plus = button(pressLook(DiscButtonStyle{22}, kit::symbol("plus")), "addToNotes",
                           [add, id] {
                               if (add) add(id);
                           })
                        .label(Copy::addToNotes())
                        .help(Copy::addToNotes());
        if (onHover) plus = plus.onHover(onHover);
        // The fade comes before the button so that words running beneath it dissolve into the card
        // colour rather than stopping at the disc.
        View button = hstack({fade(Axis::horizontal, 30, 22, Theme::elevated), plus}).offset(0, -1.5);
        words = words.overlay(button, Alignment{HAlign::trailing, VAlign::top});
    }
    if (onHover) words = words.onHover(onHover);
    return words;
}

namespace {

// The label keeps its own width, and the two flexible hairlines take up what is left on either
// side of it.
View divider(const std::string& label, double spacing, const Paint& rule, Font font, const Paint& ink) {
    View r = shape(Shape::rectangle(), rule).frame(0, infinity, 0.5, 0.5, Alignment::center());
    return hstack({r, text(label, std::move(font), ink, 1).fixedSize(), r}, spacing);
}

} // namespace

View pauseDivider(const std::string& label) { return divider(label, 6, Theme::line, Theme::inter(11), Theme::faint); }

View missedMarker(const std::string& label) {
    return divider(label, 8, Theme::accent.opacity(0.5), Theme::inter(11, Weight::semibold).monospacedDigit(),
                   Theme::accent);
}

// ---- State ----

TranscriptState::TranscriptState(Executor* main) : main_(main), scroll_(std::make_shared<ScrollArea>()) {}

// Posts `task` to the main executor. Without an executor the task is dropped, and if the state is
// destroyed before its turn the task does nothing.
void TranscriptState::later(std::function<void(TranscriptState&)> task) {
    if (!main_) return;
    std::weak_ptr<TranscriptState> weak = weak_from_this();
    main_->post([weak, task = std::move(task)] {
        if (auto self = weak.lock()) task(*self);
    });
}

// Carries out what the follow logic decided: the scroll request goes to the scroll area at once,
// the caught-up notice is posted.
void TranscriptState::apply(const TranscriptReaction& reaction) {
    if (reaction.scroll)
        scroll_->scrollTo(reaction.scroll->target, reaction.scroll->edge == TranscriptScroll::Edge::top
                                                       ? ScrollArea::Edge::top
                                                       : ScrollArea::Edge::bottom);
    if (reaction.caughtUp) {
        // The controller may rebuild the panel: never inside a layout.
        later([](TranscriptState& s) {
            if (auto caught = s.onCaughtUp) caught();
        });
    }
}

void TranscriptState::geometryChanged() {
    // At once, before a later update can lay a shorter partial line out.
    notePartialRow();
    // The offset and heights are read when the task runs, not when it is posted, so the follow
    // logic sees the latest geometry and the latest panel.
    later([](TranscriptState& s) {
        if (!s.panel_) return;
        auto reaction = s.follow_.scrolled(s.scroll_->offset(), s.scroll_->containerHeight(),
                                           s.scroll_->contentHeight(), *s.panel_);
        s.apply(reaction);
        if (auto draw = s.redraw) draw();
    });
}

// Takes in the panel about to be drawn. The first one counts as the transcript appearing; later
// ones are compared with the panel before them, and only a change in the lines or in the missed
// mark reaches the follow logic.
void TranscriptState::update(const MeetingPanel& panel) {
    if (!scroll_->onGeometryChange && main_) {
        // The state owns the scroll area, so a strong reference in this callback would form a
        // cycle and neither would be freed.
        std::weak_ptr<TranscriptState> weak = weak_from_this();
        scroll_->onGeometryChange = [weak] {
            if (auto self = weak.lock()) self->geometryChanged();
        };
    }
    // These comparisons need the previous panel, so they come before it is overwritten.
    const bool first = !panel_;
    const bool linesChanged = panel_ && panel_->lines != panel.lines;
    const bool missedChanged = panel_ && panel_->missedFrom != panel.missedFrom;
    panel_ = panel;
    if (first && !appeared_) {
        appeared_ = true;
        apply(follow_.appeared(panel));
        return;
    }
    if (missedChanged) apply(follow_.missedFromChanged(panel));
    if (linesChanged) apply(follow_.linesChanged(panel));
}

void TranscriptState::hover(const std::string& lineID, bool inside) {
    auto before = hoveredLine_;
    // A leave event clears the hover only if it names the line still held. If the pointer moves
    // from A to B and B's enter arrives first, A's late leave must not put out B.
    if (inside)
        hoveredLine_ = lineID;
    else if (hoveredLine_ == lineID)
        hoveredLine_.reset();
    // Redraws only on a real change, so repeated events for the same line cost nothing.
    if (before != hoveredLine_) {
        later([](TranscriptState& s) {
            if (auto draw = s.redraw) draw();
        });
    }
}

void TranscriptState::partialRow(const std::optional<std::string>& after, double height) {
    greyFloor_.update(after, height);
}

// Measures the line being spoken as it is laid out now and feeds its height to the floor that
// keeps the row from shrinking. With no such line, or none placed yet, the floor starts afresh.
void TranscriptState::notePartialRow() {
    if (!panel_) return;
    const auto& lines = panel_->lines;
    // Searched from the end, so the latest partial line is the one measured.
    auto partial = std::find_if(lines.rbegin(), lines.rend(), [](const LiveLine& l) { return l.partial; });
    // The scroll area knows the line's own height: the held minimum wraps it.
    auto place = partial != lines.rend() ? scroll_->place(partial->id) : std::nullopt;
    if (!place) {
        greyFloor_ = {};
        return;
    }
    // The height is filed under the last final line; content() asks for it with the same key, so
    // the two must be worked out alike.
    partialRow(TranscriptRows::lastFinalID(lines), place->second - place->first);
}

// The follow state is not changed here: it learns the new position through geometryChanged.
void TranscriptState::scrollToEnd() {
    apply(TranscriptFollow::scrollToEnd());
    if (auto draw = redraw) draw();
}

// ---- View ----

namespace {

View statusLine(const MeetingPanel& panel, const std::string& line, double size) {
    std::vector<View> items;
    if (std::holds_alternative<LiveTextStatus::Reconnecting>(panel.liveText.value))
        items.push_back(kit::symbol("progress", 11, Weight::regular, Theme::muted));
    items.push_back(text(line, Theme::inter(size), Theme::muted));
    return hstack(std::move(items), 6);
}

} // namespace

// Builds the column from top to bottom: a status or listening line if there are no lines yet, the
// transcript rows, the status below them once there are lines, then the follow-up links.
View LiveTranscriptView::content(const TranscriptState& state) const {
    std::vector<View> children;
    const auto status = panel.liveTextLine();
    if (status && panel.lines.empty())
        children.push_back(statusLine(panel, *status, 12));
    else if (panel.lines.empty() && panel.pauses.empty())
        children.push_back(text(Copy::listening(), Theme::inter(12), Theme::muted));

    const auto lastFinal = TranscriptRows::lastFinalID(panel.lines);
    for (const TranscriptRow& row : TranscriptRows::rows(panel)) {
        if (auto* name = std::get_if<TranscriptRow::Name>(&row.value)) {
            // A speaker without an entry in the shades falls back to shade 1.
            auto shade = panel.shades.find(name->speaker);
            children.push_back(SpeakerHead{name->speaker, shade == panel.shades.end() ? 1 : shade->second, name->at}
                                   .body()
                                   .padding(EdgeInsets{10, 0, 0, 0}));
        } else if (auto* l = std::get_if<TranscriptRow::Line>(&row.value)) {
            const LiveLine& line = l->line;
            TranscriptLine view{line, state.hoveredLine() == line.id, panel.added.count(line.id) > 0, onAddToNotes, {}};
            if (!still && !line.partial) {
                // Hovering changes the state, which is const here, hence the cast. It also needs a
                // state held by a shared pointer, as body() provides; a bare one would throw in
                // shared_from_this.
                std::weak_ptr<TranscriptState> weak =
                    std::const_pointer_cast<TranscriptState>(state.shared_from_this());
                std::string id = line.id;
                view.onHover = [weak, id](bool inside) {
                    if (auto s = weak.lock()) s->hover(id, inside);
                };
            }
            // The id is attached before the held frame goes around the line. The other way round,
            // notePartialRow would measure the floor together with the text.
            View v = view.body().scrollID(line.id);
            if (line.partial) {
                // Held at the tallest it has been since the last final line.
                const double visible = state.scroll() ? state.scroll()->containerHeight() : 0;
                if (auto held = state.greyFloor().heldHeight(lastFinal, visible, panel.ending.has_value()))
                    v = v.frame(std::nullopt, std::nullopt, *held, std::nullopt, Alignment::topLeading());
            }
            children.push_back(v);
        } else if (auto* p = std::get_if<TranscriptRow::Pause>(&row.value)) {
            children.push_back(pauseDivider(p->text).padding(EdgeInsets::vertical(8)).scrollID(p->id));
        } else if (auto* m = std::get_if<TranscriptRow::Missed>(&row.value)) {
            children.push_back(missedMarker(m->text).padding(EdgeInsets{4, 0, 0, 0}).scrollID(MeetingPanel::missedDividerID));
        }
    }
    if (status && !panel.lines.empty()) children.push_back(statusLine(panel, *status, 11.5).padding(EdgeInsets{8, 0, 0, 0}));
    int index = 0;
    for (const auto& follow : panel.liveTextFollowUps()) {
        auto action = follow.action;
        auto fire = onFollowUp;
        View link = text(follow.link, Theme::inter(11.5, Weight::medium), Theme::ink, 1)
                        .fixedSize()
                        .named("followUp" + std::to_string(index++))
                        .onClick([fire, action] {
                            if (fire) fire(action);
                        });
        children.push_back(hstack({text(follow.text, Theme::inter(11.5), Theme::muted, 1).fixedSize(), link}, 0)
                               .padding(EdgeInsets{4, 0, 0, 0}));
    }
    return vstack(std::move(children), 6, HAlign::leading);
}

// Lays the floating row over the bottom of the transcript: at most one leading chip and one way
// back to the latest line. The model decides which; this only draws them.
View LiveTranscriptView::chips(const TranscriptState& state, const TranscriptChips& c) const {
    if (!c.shown) return empty();
    std::vector<View> items;
    auto chip = [](std::vector<View> label, double spacing) {
        return pressLook(FloatChipStyle::pill(), hstack(std::move(label), spacing));
    };
    if (c.leading == TranscriptChips::Leading::whatDidIMiss) {
        std::vector<View> label = {ZeltoMark{}.body(Theme::ink).frame(15, 15),
                                   text(Copy::whatDidIMiss(), Theme::inter(12, Weight::medium), Theme::ink, 1).fixedSize()};
        if (c.gap) label.push_back(text(*c.gap, Theme::inter(12), Theme::muted, 1).fixedSize());
        auto missed = onMissed;
        items.push_back(button(chip(std::move(label), 5), "whatDidIMiss", [missed] {
            if (missed) missed();
        }));
    } else if (c.leading == TranscriptChips::Leading::askPill && askPill) {
        items.push_back(askPill());
    }
    if (c.trailing != TranscriptChips::Trailing::none) {
        // Held weakly because the state can keep things that outlast a drawing; a click after the
        // state is gone does nothing.
        std::weak_ptr<TranscriptState> weak = std::const_pointer_cast<TranscriptState>(state.shared_from_this());
        auto jump = [weak] {
            if (auto s = weak.lock()) s->scrollToEnd();
        };
        // Unseen lines get a chip with their count, otherwise a bare arrow. Both carry the name
        // toLatest and the same action, so presses by name work for either.
        if (c.trailing == TranscriptChips::Trailing::newLines) {
            const std::string count = Copy::newLines(static_cast<long long>(c.newLines));
            items.push_back(button(chip({kit::symbol("arrow.down", 12, Weight::semibold, Theme::ink),
                                         text(count, Theme::inter(12, Weight::medium), Theme::ink, 1).fixedSize()},
                                        4),
                                   "toLatest", jump)
                                .label(Copy::scrollToLatest())
                                .accessibilityValue(count));
        } else {
            items.push_back(button(pressLook(DiscButtonStyle{26}, kit::symbol("arrow.down")), "toLatest", jump)
                                .label(Copy::scrollToLatest()));
        }
    }
    View row = hstack(std::move(items), 8).padding(EdgeInsets{0, 0, 8, 0});
    return row.frame(0, infinity, std::nullopt, std::nullopt, Alignment::bottom())
        .background(fade(Axis::vertical, 48, 1, Theme::elevated, 0, 0.65).frame(0, infinity, 48, 48, Alignment::bottom()),
                    Alignment::bottom());
}

View LiveTranscriptView::body(const Environment&) const {
    // A view given no state gets a fresh one for this drawing only, so hover and scroll do not
    // carry over.
    auto st = state ? state : std::make_shared<TranscriptState>();
    // Must run before the chips are worked out, since it may change the follow mode and the unseen
    // count they are made from.
    if (!still) st->update(panel);
    const bool ending = panel.ending.has_value();
    const auto chipModel = TranscriptChips::of(panel, st->follow().following(), st->follow().unseen());

    View area;
    if (still) {
        // Pinned to the bottom and clipped, so a transcript too tall for the picture loses its
        // oldest lines, as if scrolled to the end.
        area = content(*st)
                   .padding(EdgeInsets{0, 14, ending ? 10.0 : 44.0, 14})
                   .frame(0, infinity, 0, infinity, Alignment{HAlign::leading, VAlign::bottom})
                   .clipShape(Shape::rectangle());
    } else {
        // An unfilled spacer that serves as the scroll target for the end and keeps the last line
        // clear of the chips. With the 6 pt spacing and 10 pt inset it leaves 6 + 28 + 10 = 44 pt,
        // the same as the still picture; when ending it shrinks to 1 pt.
        View end = shape(Shape::rectangle(), std::nullopt).frame(std::nullopt, ending ? 1.0 : 28.0).scrollID(TranscriptRows::endID);
        View stack = vstack({content(*st), end}, 6, HAlign::leading)
                         .frame(0, infinity, std::nullopt, std::nullopt, Alignment::topLeading())
                         .padding(EdgeInsets{0, 14, 10, 14});
        area = scrollView(stack, st->scroll()).frame(0, infinity, 0, infinity, Alignment::top());
    }
    // The chips lie over the area rather than inside the scrolled stack, so they stay put while
    // the lines move.
    return area.overlay(chips(*st, chipModel), Alignment::bottom());
}

} // namespace zelto
