/*
 * Draws the ask feature of the live panel (the pill, the field with its suggestions and
 * attachments, and the answer card) and works out its animations. Motion is a function of elapsed
 * time: the AskMotion functions turn seconds since a change into opacity, offset, scale or height,
 * and the views apply the result. askPanelViews ties this to a panel: its three callbacks compare
 * the panel's present values with those kept in the view state, record when something changed, and
 * request another frame while anything still moves. Reveal and scroll position of an answer live
 * apart from that, in a short list keyed by request id. Still pictures skip this bookkeeping and
 * are drawn settled.
 */
#include "ui/views/ask_views.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>

#include "support/text.h"
#include "ui/kit/layout.h"
#include "ui/kit/text.h"
#include "ui/model/copy.h"
#include "ui/theme.h"
#include "ui/model/panel_layout.h"
#include "ui/views/live_panel_view.h"
#include "ui/views/styles.h"

namespace zelto {

using namespace kit;

namespace {

const Paint black = Paint::fixed(Color{0, 0, 0, 1}, "black");

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Ease-out progress of an animation of `duration` that starts `delay` after `start`.
double easeOut(double now, double start, double delay, double duration) {
    // Progress is 0 until the delay has passed and 1 from the end on, so an infinite `now` gives
    // the settled value. Halfway through the duration the result is 1 - 0.5 * 0.5 = 0.75.
    double t = clamp01((now - start - delay) / duration);
    return 1 - (1 - t) * (1 - t);
}

View mark(Paint fill) { return ZeltoMark{}.body(std::move(fill)).frame(15, 15); }

// A cut of a styled piece's characters [from, to) (grapheme offsets).
std::string graphemeSlice(const std::vector<std::string>& chars, int from, int to) {
    std::string out;
    // Both ends are clamped to the characters there are, so a range that reaches outside gives a
    // shorter or empty string.
    for (int i = std::max(0, from); i < to && i < static_cast<int>(chars.size()); ++i) out += chars[i];
    return out;
}

} // namespace

// Closed form of an underdamped spring going from 0 to 1, with damping 0.86 and an undamped period
// of 0.32 s. It passes 1 by about half a percent near 0.31 s before it settles, so a caller that
// uses it as an opacity has to clamp it. After 2 s it returns exactly 1, which also covers an
// infinite time.
double askSpring(double t) {
    if (t <= 0) return 0;
    if (t > 2) return 1;
    const double zeta = 0.86, omega = 2 * M_PI / 0.32;
    const double wd = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-zeta * omega * t) * (std::cos(wd * t) + zeta * omega / wd * std::sin(wd * t));
}

double AskMotion::fade(double t) { return easeOut(t, 0, 0, 0.12); }

// With reduced motion the spring gives way to a quadratic ease in and out over 0.2 s, without
// overshoot: 0.05 s gives 2 * 0.25 * 0.25 = 0.125, and at 0.1 s both halves meet at 0.5.
double AskMotion::change(double t, bool reduceMotion) {
    if (!reduceMotion) return askSpring(t);
    double x = clamp01(t / 0.2);
    return x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x);
}

AskMotion::Look AskMotion::fieldLayer(bool shown, double t, bool reduceMotion) {
    if (reduceMotion) {
        double p = change(t, true);
        return {shown ? p : 1 - p, 0, 1};
    }
    // Coming in, the layer is opaque at once because its chips, capsule and backdrop each have an
    // entrance of their own; going out, it fades as a whole.
    return {shown ? 1 : 1 - easeOut(t, 0, 0, fieldExitTime(false)), 0, 1};
}

// The card slides 16 points while it fades: from 16 to 0 as it comes, from 0 to 16 as it goes.
// Reduced motion keeps the fade and drops the slide.
AskMotion::Look AskMotion::cardLayer(bool shown, double t, bool reduceMotion) {
    double fade = easeOut(t, 0, 0, cardFadeTime);
    double moved = reduceMotion ? 0 : 16 * (shown ? 1 - change(t, false) : change(t, false));
    return {shown ? fade : 1 - fade, moved, 1};
}

// Waits 0.08 s and then takes 0.16 s, so the capsule is fully opaque 0.24 s after the layer
// appeared.
double AskMotion::field(double t, bool reduceMotion) { return reduceMotion ? 1 : easeOut(t, 0, 0.08, 0.16); }

// `position` counts from 0 and staggers the chips by 0.03 s: the third one, position 2, starts at
// 0.18 s. The spring is clamped because the same value serves as the opacity and drives the rise
// from 6 points below.
AskMotion::Look AskMotion::chip(double t, int position, bool reduceMotion) {
    double delay = 0.12 + 0.03 * position;
    if (reduceMotion) return {easeOut(t, 0, delay, 0.2), 0, 1};
    double p = clamp01(askSpring(t - delay));
    return {p, 6 * (1 - p), 1};
}

// Opacity and scale run together, so a half-faded disc has the scale 0.6 + 0.4 * 0.5 = 0.8.
// Reduced motion leaves the scale at 1.
AskMotion::Look AskMotion::sendDisc(bool shown, double t, bool reduceMotion) {
    double p = easeOut(t, 0, 0, 0.12);
    double o = shown ? p : 1 - p;
    return {o, 0, reduceMotion ? 1 : 0.6 + 0.4 * o};
}

double AskMotion::ring(bool focused, double t) {
    double p = easeOut(t, 0, 0, 0.12);
    return focused ? p : 1 - p;
}

// `t` counts from the moment `to` became the target. Reduced motion jumps there; otherwise the
// spring carries the height slightly past `to` before it settles.
double AskMotion::height(double from, double to, double t, bool reduceMotion) {
    if (reduceMotion) return to;
    return from + (to - from) * askSpring(t);
}

View AskPill::body() const {
    FloatChipStyle style = FloatChipStyle::pill();
    View label = hstack({mark(Theme::ink), text(Copy::askZelto(), style.font(), Theme::ink, 1)}, 5);
    return button(pressLook(style, label), "askPill", action);
}

// Ties the view to the geometry named "ask", which the pill and the field capsule share, so that
// one grows out of the other's last frame. Without a space, or with reduced motion, the view is
// returned as it came.
View AskMatch::apply(View view, bool reduceMotion) const {
    if (!space || reduceMotion) return view;
    return view.matchedGeometry(space, "ask", from, AskMotion::morph(since));
}

View FieldRing::body() const {
    // Without an input (still pictures) the ring shows focused, unmoving.
    double on = input ? AskMotion::ring(input->focused, since) : 1;
    // The stroke goes from 0.5 points in the line colour to 1.5 points in the accent as `on` goes
    // from 0 to 1.
    return shape(Shape::capsule(), std::nullopt, Stroke{mix(Theme::line, Theme::accent, on), 0.5 + on});
}

View FieldCloseButton::body() const {
    // Copied into a local so that the look function holds a plain value and not a pointer to this
    // short-lived view. Either this flag or the second state passed to the look lights the button.
    const bool shown = hovering;
    auto look = [shown](bool, bool over) {
        const bool lit = shown || over;
        return symbol("xmark", 0, Weight::semibold)
            .font(Theme::inter(10, Weight::semibold))
            .foreground(lit ? Theme::ink : Theme::muted)
            .frame(24, 24)
            .background(Shape::circle(), lit ? Theme::chip : Theme::chip.opacity(0));
    };
    return button(look, "askClose", action).label(Copy::close()).help(Copy::close() + " \xC2\xB7 Esc");
}

// Draws the disc in one of three ways: nothing without an input or once it has faded out, a
// picture without an action while it fades, and a clickable control while it is shown. The leaving
// picture comes from a second SendDisc whose file flag is set to true, which makes it count as
// shown and ends the recursion there.
View SendDisc::body() const {
    if (!input) return empty();
    AskMotion::Look look = AskMotion::sendDisc(shown(), since, reduceMotion);
    if (!shown()) {
        if (look.opacity <= 0) return empty();
        // Leaving: drawn while it fades, but no longer a control.
        return SendDisc{input, true, {}}.body().scaleEffect(look.scale).opacity(look.opacity).accessibilityHidden();
    }
    return symbol("arrow.up", 0, Weight::semibold)
        .font(Theme::inter(11, Weight::semibold))
        .foreground(Theme::onForeground)
        .frame(24, 24)
        .background(Shape::circle(), Theme::foreground)
        .named("askSend")
        .label(Copy::askSend())
        .help(Copy::askSend())
        .onClick(action)
        .scaleEffect(look.scale)
        .opacity(look.opacity);
}

// The shared text line of the ask field and the follow-up field. With no input it draws the
// placeholder as plain text, which is what still pictures get; otherwise the input's own editing
// field is drawn.
View askTextField(AskInput* input, const std::string& name, const std::string& placeholder, double fontSize,
                  double now) {
    Font font = Theme::inter(fontSize);
    if (!input) return text(placeholder, font, Theme::faint, 1).frame(0, infinity, std::nullopt, std::nullopt, Alignment::leading());
    input->setPlaceholder(placeholder);
    // One line tall, the text field over its placeholder.
    double lineHeight = measureText("Ag", font, std::nullopt, 1, Truncation::tail)->size.height;
    std::vector<View> layers;
    // The placeholder is a layer of its own beneath the editing field and is left out as soon as
    // there is text.
    if (input->text().empty()) layers.push_back(text(placeholder, font, Theme::faint, 1));
    layers.push_back(textField(input->field(), now).field(name));
    // Minimum and maximum are both the measured height of one line, so the row keeps its height
    // when typed text replaces the placeholder.
    return zstack(std::move(layers), Alignment::leading())
        .frame(0, infinity, lineHeight, lineHeight, Alignment::leading());
}

// Returns a decoded picture by path, reading the file on the first request. The lock is held
// through the reading, so two callers never decode at the same time, and a slow read makes the
// others wait. Failures are not kept, so such a path is tried again at the next call; a picture
// that is kept is not compared with its file again.
std::optional<Image> PictureCache::picture(const std::string& path) {
    static std::mutex lock;
    static std::map<std::string, Image> cache;
    static std::deque<std::string> order;
    std::lock_guard guard(lock);
    if (auto it = cache.find(path); it != cache.end()) return it->second;
    // Only a regular file of a sane size: a path could name a device or a pipe.
    struct stat st {};
    // stat follows symbolic links, so the type and size tested are those of the file the path
    // finally leads to.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uintmax_t>(st.st_size) > maxBytes)
        return std::nullopt;
    auto picture = Image::fromFile(path);
    if (!picture || picture->empty()) return std::nullopt;
    // Eviction goes by age of insertion, not by use: `order` holds the same paths as `cache`,
    // oldest first, and both must lose the entry together.
    if (order.size() >= maxEntries) {
        cache.erase(order.front());
        order.pop_front();
    }
    cache.emplace(path, *picture);
    order.push_back(path);
    return picture;
}

View AskFileStrip::Tile::body() const {
    std::optional<Image> picture = file.isImage() ? PictureCache::picture(file.path) : std::nullopt;
    View content;
    if (picture) {
        Size s = picture->pointSize();
        // The larger factor makes the picture cover the 40 × 40 tile, with the excess cut by the
        // clip below: 400 × 200 gives max(0.1, 0.2) = 0.2, so 80 × 40. The lower bound of 1 keeps
        // a zero size from dividing.
        double k = std::max(40 / std::max(1.0, s.width), 40 / std::max(1.0, s.height));
        content = image(*picture).frame(s.width * k, s.height * k).frame(40, 40);
    } else {
        // A file without a picture, whether of another kind or one that could not be read, becomes
        // a chip with its name. Cutting the name in the middle keeps its start and its extension
        // in sight.
        content = hstack({symbol("doc").font(Theme::inter(11)).foreground(Theme::muted),
                          text(file.name, Theme::inter(11.5), Theme::ink, 1, Truncation::middle)},
                         4)
                      .padding(EdgeInsets::horizontal(8))
                      .frame(std::nullopt, 160, 28, 28, Alignment::leading())
                      .fixedSize(true, false);
    }
    Shape corners = Shape::roundedRectangle(8);
    View removeButton = symbol("xmark", 0, Weight::bold)
                            .font(Theme::inter(7, Weight::bold))
                            .foreground(Theme::onForeground)
                            .frame(15, 15)
                            .background(Shape::circle(), Theme::foreground)
                            .named("askRemoveFile" + std::to_string(position))
                            .label(Copy::askRemoveFile(file.name))
                            .help(Copy::askRemoveFile(file.name))
                            .onClick(remove);
    // The remove button is laid over after the clip because it hangs 5 points out of the top
    // trailing corner; inside the clip that part would be cut off.
    return content.clipShape(corners)
        .background(corners, Theme::chip)
        .border(corners, Theme::line, 0.5)
        .overlay(removeButton.offset(5, -5), Alignment{HAlign::trailing, VAlign::top})
        .help(file.name);
}

View AskFileStrip::body() const {
    if (isEmpty()) return empty();
    std::vector<View> column;
    if (!files.empty()) {
        std::vector<View> tiles;
        // Counts from 1 and becomes part of the button's name, so the first file's button is
        // "askRemoveFile1". The action goes by the file's id instead, since positions shift when a
        // file is removed.
        int position = 1;
        for (const AskFile& f : files) {
            // Handler and id are copied into the action, which runs at a click, when this strip
            // and its file list may be gone.
            auto handler = onAsk;
            std::string id = f.id;
            tiles.push_back(Tile{f, position++, [handler, id] {
                                     if (handler) handler(AskAction::removeFile(id));
                                 }}.body());
        }
        column.push_back(flow(std::move(tiles), 6));
    }
    if (full) column.push_back(text(Copy::attachLimit(), Theme::inter(11.5), Theme::muted));
    return vstack(std::move(column), 4, HAlign::leading)
        .padding(EdgeInsets{0, 2, 0, 0})
        .frame(0, infinity, std::nullopt, std::nullopt, Alignment::topLeading());
}

View AskFieldLayer::body(const Environment& env) const {
    // A live layer without a start time is still laid out, but with its chips, capsule and
    // backdrop at opacity 0.
    bool visible = still || shownAt.has_value();
    // Seconds since the layer appeared: long ago for a still picture.
    double t = still ? infinity : env.now - shownAt.value_or(env.now);

    // Suggestion chips rise in one after another.
    std::vector<View> chips;
    // Paired with the suggestions by index, so the list of suggestions must not be longer than
    // this array.
    const char* symbols[] = {"sparkles", "text.bubble", "clock"};
    std::vector<std::string> suggestions = Copy::askSuggestions();
    FloatChipStyle chipStyle = FloatChipStyle::suggestion();
    for (size_t i = 0; i < suggestions.size(); ++i) {
        AskMotion::Look look = AskMotion::chip(t, static_cast<int>(i), env.reduceMotion);
        // Before the layer has appeared, the chips already sit at the first position of their
        // entrance, 6 points low, so they do not jump when it begins.
        if (!visible) look = {0, env.reduceMotion ? 0.0 : 6.0, 1};
        auto handler = onAsk;
        std::string suggestion = suggestions[i];
        View label = hstack({symbol(symbols[i]).font(Theme::inter(10, Weight::medium)).foreground(Theme::muted),
                             text(suggestion, chipStyle.font(), Theme::ink, 1)},
                            4);
        chips.push_back(button(pressLook(chipStyle, label), "askSuggestion" + std::to_string(i + 1),
                               [handler, suggestion] {
                                   if (handler) handler(AskAction::send(suggestion));
                               })
                            .opacity(look.opacity)
                            .offset(0, look.offset));
    }

    AskFileStrip strip{files, filesFull, onAsk};

    auto handler = onAsk;
    // A plain pointer that the send action reads at the click, to send the text as it is then; the
    // input must outlive the drawn views.
    AskInput* in = input;
    View fieldText = askTextField(still ? nullptr : in, "ask", Copy::askPlaceholder(), 12.5, env.now);
    View capsule = hstack({mark(Theme::ink), fieldText,
                           SendDisc{still ? nullptr : in, !files.empty(),
                                    [handler, in] {
                                        if (handler) handler(AskAction::send(in ? in->text() : ""));
                                    },
                                    sendSince, env.reduceMotion}
                               .body(),
                           FieldCloseButton{[handler] {
                                                if (handler) handler(AskAction::of(AskAction::Kind::close));
                                            }}
                               .body()},
                          7)
                       .padding(EdgeInsets{0, 11, 0, 5})
                       .frame(0, infinity, 34, 34, Alignment::leading())
                       .background(shape(Shape::capsule(), Theme::elevated).shadow(black.opacity(0.12), 7, 0, 4))
                       .overlay(FieldRing{still ? nullptr : in, ringSince}.body())
                       .opacity(still || env.reduceMotion ? 1 : visible ? AskMotion::field(t, false) : 0);
    // The morph from the pill is applied to the capsule alone, so the chips and the backdrop do
    // not stretch with it.
    if (!still) capsule = match.apply(capsule, env.reduceMotion);

    // The strip stands between the chips and the capsule. When it has just gone, its last picture
    // takes the same place while it fades, without reacting to clicks.
    std::vector<View> above{flow(std::move(chips), 5)};
    if (!strip.isEmpty())
        above.push_back(strip.body().opacity(stripOpacity));
    else if (stripGoing)
        above.push_back(stripGoing->opacity(stripOpacity).allowsHitTesting(false).accessibilityHidden());
    // `rise` pushes the chips and strip down without changing the layout, while the capsule stays
    // put. With 46 points of new room, of which 10 have opened, they are drawn 36 points lower
    // than laid out.
    std::vector<View> column{vstack(std::move(above), 6, HAlign::leading).offset(0, rise), capsule};
    bool bottom = edge == PillPlacement::Edge::bottom;
    // The gradient runs from bottom to top: solid for the lower 78 percent, then fading to clear.
    // Its top inset is `rise`, so the backdrop's upper edge moves with the chips, and away from
    // the bottom edge it reaches 6 points further down.
    View fade = shape(Shape::rectangle(), LinearGradient{{{Theme::elevated, 0},
                                                          {Theme::elevated, 0.78},
                                                          {Theme::elevated.opacity(0), 1}},
                                                         {0.5, 1},
                                                         {0.5, 0}})
                    .padding(EdgeInsets{rise, 0, bottom ? 0.0 : -6.0, 0})
                    .opacity(visible ? AskMotion::fade(t) : 0)
                    .accessibilityHidden();
    return vstack(std::move(column), 6, HAlign::leading)
        .padding(EdgeInsets{36, 10, bottom ? 10.0 : 4.0, 10})
        .background(fade);
}

double ThinkingLine::phase(double now, bool stillOrReduced) {
    if (stillOrReduced) return 0.35;
    return std::fmod(std::max(0.0, now), 1.4) / 1.4;
}

// A highlight 0.45 of the track wide passes over it. Its offset runs from -0.45 to 1.45 track
// widths, so it is wholly outside the clipped track at both ends and the restart of the loop is
// not seen.
View ThinkingLine::body(const Environment& env) const {
    double p = phase(env.now, still || env.reduceMotion);
    double w = 0.72 * width;
    View highlight = shape(Shape::rectangle(), LinearGradient{{{Theme::faint.opacity(0), 0},
                                                               {Theme::faint.opacity(0.35), 0.5},
                                                               {Theme::faint.opacity(0), 1}},
                                                              {0, 0.5},
                                                              {1, 0.5}})
                         .frame(0.45 * w, 8)
                         .offset(w * (1.9 * p - 0.45), 0);
    View track = shape(Shape::capsule(), Theme::chip)
                     .frame(w, 8)
                     .overlay(highlight, Alignment::leading())
                     .clipShape(Shape::capsule());
    return track.frame(width, 18, Alignment::leading());
}

// Turns one block into styled spans, cut so that each span has a single opacity. `from` is the
// block's position in the whole answer, because the reveal records its arrivals in positions of
// the whole answer and not of the block.
std::vector<TextSpan> AskAnswerText::line(const AskMarkdown::Block& block, int from, double now) const {
    std::vector<TextSpan> out;
    auto opacity = [&](int position) { return reveal ? reveal->opacity(position, now) : 1.0; };
    Font body = Theme::inter(12.5);
    int at = from;
    for (const AskMarkdown::Run& run : block.runs) {
        // A time mark is one chip and is never cut: it takes the opacity of its first position.
        // `at` still moves on by the length the reveal counts for the run, which may differ from
        // the text shown, so that later runs stay aligned.
        if (run.time) {
            double o = opacity(at);
            TextSpan span{AnswerReveal::shownTime(run.text.plain()), Theme::inter(10.5).monospacedDigit(),
                          Theme::muted.opacity(o)};
            span.pill = Theme::chip.opacity(o);
            out.push_back(std::move(span));
            at += AnswerReveal::length(run);
            continue;
        }
        int n = AnswerReveal::length(run);
        // Cuts are offsets within the run. A run of 10 at position 20 with an arrival from 24 gets
        // 0, 4 and 10; arrivals at its very start or outside it add nothing.
        std::vector<int> cuts{0, n};
        if (reveal)
            for (const auto& a : reveal->arrivals)
                if (a.from - at > 0 && a.from - at < n) cuts.push_back(a.from - at);
        // Sorted and freed of duplicates, since the loop below takes neighbouring cuts as the ends
        // of a segment.
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        // Each styled piece, cut again where an arrival starts.
        int pieceStart = 0;
        for (const StyledText::Piece& piece : run.text.pieces) {
            std::vector<std::string> chars = graphemes(piece.text);
            int pieceEnd = pieceStart + static_cast<int>(chars.size());
            for (size_t k = 0; k + 1 < cuts.size(); ++k) {
                // The part shared by this segment and this piece. With cuts 0, 4, 10 and pieces 0
                // to 6 and 6 to 10, the spans are 0 to 4, 4 to 6 and 6 to 10.
                int a = std::max(cuts[k], pieceStart), b = std::min(cuts[k + 1], pieceEnd);
                if (a >= b) continue;
                // Weight and digit style are set on a copy of the body font; code keeps the same
                // family and gets digits of equal width.
                Font f = body;
                if (piece.style & StyledText::strong) f.weight = static_cast<int>(Weight::semibold);
                if (piece.style & StyledText::code) f = f.monospacedDigit();
                TextSpan span{graphemeSlice(chars, a - pieceStart, b - pieceStart), f,
                              Theme::ink.opacity(opacity(at + cuts[k]))};
                span.italic = (piece.style & StyledText::emphasis) != 0;
                out.push_back(std::move(span));
            }
            pieceStart = pieceEnd;
        }
        at += n;
    }
    return out;
}

View AskAnswerText::body(const Environment& env) const {
    auto blocks = AskMarkdown::blocks(text);
    // One start per block, in the same order, so both lists are read with the same index.
    auto starts = AnswerReveal::starts(blocks);
    std::vector<View> rows;
    for (size_t i = 0; i < blocks.size(); ++i) {
        View lineText = richText(line(blocks[i], starts[i], env.now), 3);
        if (!blocks[i].bullet) {
            rows.push_back(lineText);
            continue;
        }
        // Written with `kit::` because the member `text` hides the function of that name here. The
        // fixed width of 15 lines up the text of all bullets, wrapped lines included.
        View bullet = kit::text("\u2022", Theme::inter(12.5), Theme::ink)
                          .padding(EdgeInsets{0, 3, 0, 0})
                          .frame(15, std::nullopt, Alignment::leading());
        rows.push_back(hstack({bullet, lineText}, 0, VAlign::firstBaseline));
    }
    return vstack(std::move(rows), 5, HAlign::leading);
}

// Focus shows as a thicker accent border, switched at once and not eased like the ring of the main
// field. A still picture is drawn unfocused, with the placeholder.
View FollowUpField::body(double now) const {
    bool live = input && !still;
    bool focused = live && input->focused;
    View content = askTextField(live ? input : nullptr, "askFollowUp", Copy::askFollowUp(), 12, now);
    return content.padding(EdgeInsets::horizontal(10))
        .frame(0, infinity, 26, 26, Alignment::leading())
        .background(Shape::capsule(), Theme::elevated)
        .border(Shape::capsule(), focused ? Theme::accent.opacity(0.7) : Theme::edge, focused ? 1.5 : 1);
}

// The most height the answer may take: what is left of `maxHeight` after 78 points, and 48 more as
// the attachments come in. For 300 that is 222 without attachments, 198 with them halfway in and
// 174 with them fully in. While no fade is given, their presence decides.
double AskCardView::cap() const {
    const double in = stripIn.value_or(!files.empty() || filesFull ? 1 : 0);
    return std::max(0.0, maxHeight - 78 - 48 * in);
}

namespace {

// Chooses the content by the reply's status. A streaming and a finished answer share one view, so
// nothing is rebuilt differently when the last text arrives; a failure shows its message over a
// retry button.
View cardContent(const AskCardView& v, const Environment& env, double innerWidth) {
    auto handler = v.onAsk;
    switch (v.card.status) {
    case AskReply::Status::thinking: return ThinkingLine{v.still, innerWidth}.body(env);
    case AskReply::Status::streaming:
    case AskReply::Status::done: return AskAnswerText{v.card.text, v.reveal}.body(env);
    case AskReply::Status::failed:
        return vstack({text(v.card.error.value_or(""), Theme::inter(12.5), Theme::muted),
                       button(pressLook(CardButtonStyle{}, Copy::tryAgain()), "askRetry",
                              [handler] {
                                  if (handler) handler(AskAction::of(AskAction::Kind::retry));
                              })},
                      8, HAlign::leading);
    }
    return empty();
}

// Used for measuring and for drawing alike, so the natural height includes these 10 points of
// vertical padding.
View padded(View content) {
    return content.padding(EdgeInsets{2, 12, 8, 12}).frame(0, infinity, std::nullopt, std::nullopt, Alignment::topLeading());
}

} // namespace

double AskCardView::naturalContentHeight(const Environment& env) const {
    // Takes off the card's outer margins of 8 and the content's padding of 12 on both sides: a
    // width of 320 leaves 280. This has to agree with the width body passes to cardContent, or the
    // measured height would belong to other line breaks.
    double inner = std::max(0.0, width - 16 - 24);
    return idealSize(padded(cardContent(*this, env, inner)), {width - 16, infinity}).height;
}

View AskCardView::body(const Environment& env) const {
    auto handler = onAsk;
    // Makes the action for a kind. The handler is captured by value, so the action does not depend
    // on this view, and an unset handler makes it do nothing.
    auto send = [handler](AskAction::Kind kind) {
        return [handler, kind] {
            if (handler) handler(AskAction::of(kind));
        };
    };
    double cardWidth = std::max(0.0, width - 16);
    DiscButtonStyle disc{22};
    View header = hstack({mark(Theme::muted),
                          text(card.question, Theme::inter(11.5, Weight::semibold), Theme::ink, 1)
                              .padding(EdgeInsets{0, 0, 0, 4})
                              .frame(0, infinity, std::nullopt, std::nullopt, Alignment::leading()),
                          button(pressLook(disc, symbol("arrow.up.left.and.arrow.down.right")), "askOpenTopic",
                                 send(AskAction::Kind::openTopic))
                              .label(Copy::askOpen())
                              .help(Copy::askOpen()),
                          button(pressLook(disc, symbol("xmark")), "askClose", send(AskAction::Kind::close))
                              .label(Copy::askClose())
                              .help(Copy::askClose())},
                         6)
                      .padding(EdgeInsets{8, 11, 4, 8});

    View content = padded(cardContent(*this, env, std::max(0.0, cardWidth - 24)));
    // A live card shows the content through a window that may be lower than the content: the
    // animated height if there is one, otherwise the natural one, and at most the cap. A still
    // card is drawn at its full content height.
    if (!still) {
        double natural = naturalContentHeight(env);
        double shown = std::min(cap(), contentHeight.value_or(natural));
        View area = scroll ? scrollView(content, scroll).frame(cardWidth, shown, Alignment::top())
                           : content.frame(cardWidth, natural, Alignment::topLeading())
                                 .frame(cardWidth, shown, Alignment::top())
                                 .clipShape(Shape::rectangle());
        // Compared with the cap and not with the height shown, so a short answer that is still
        // springing open gets no indicator. The half point absorbs rounding.
        if (natural > cap() + 0.5 && shown > 0) {
            // The indicator: the shown share of the content, at the offset.
            double bar = std::max(12.0, shown * shown / natural);
            double offset = scroll ? std::clamp(scroll->offset(), 0.0, natural - shown) : 0;
            // The bar travels with 2 points free at either end. For 400 points of content in 200
            // the bar is 100 long; at offset 100 its top is 2 + 96 * 0.5 = 50, and at the end,
            // offset 200, it is 98.
            double top = 2 + (shown - bar - 4) * (natural > shown ? offset / (natural - shown) : 0);
            area = area.overlay(shape(Shape::capsule(), Theme::muted.opacity(0.45)).frame(3, bar).padding(EdgeInsets{top, 0, 0, 2}),
                                Alignment{HAlign::trailing, VAlign::top});
        }
        content = area;
    }

    AskFileStrip strip{files, filesFull, onAsk};
    std::optional<View> attachments;
    if (!strip.isEmpty())
        attachments = strip.body();
    else if (stripGoing)
        attachments = stripGoing->allowsHitTesting(false).accessibilityHidden();
    if (attachments) {
        *attachments = attachments->padding(EdgeInsets{8, 10, 0, 10});
        // `stripIn` and the room are set while the attachments move; once settled they are absent
        // and the strip takes its own height and full opacity.
        if (stripIn) *attachments = attachments->opacity(*stripIn);
        // Cut to its room, so that it never lies over the answer or the footer.
        if (stripRoom)
            *attachments = attachments->fixedSize(false, true)
                               .frame(std::nullopt, std::max(0.0, *stripRoom), Alignment::top())
                               .clipShape(Shape::rectangle());
    }

    bool done = card.status == AskReply::Status::done;
    bool added = card.notes == AskCard::Notes::added;
    // Adding needs a finished answer that is neither being added nor added already. The dimming
    // differs from this: after adding, the button is disabled but keeps full opacity and shows a
    // checkmark.
    bool enabled = done && card.notes == AskCard::Notes::not_;
    double opacity = !done ? 0.45 : (card.notes == AskCard::Notes::adding ? 0.65 : 1);
    View addLabel = hstack({symbol(added ? "checkmark" : "note.text").font(Theme::inter(11, Weight::medium)),
                            text(added ? Copy::added() : Copy::addToNotes(), Theme::inter(12, Weight::medium), Theme::ink, 1)},
                           5);
    View addButton = addLabel.foreground(Theme::ink)
                         .fixedSize()
                         .padding(EdgeInsets::horizontal(11))
                         .frame(std::nullopt, 26)
                         .background(Shape::capsule(), Theme::secondary)
                         .border(Shape::capsule(), Theme::edge, 1)
                         .opacity(opacity)
                         .named("askAddToNotes")
                         .enabled(enabled);
    // The action is attached only while enabled, so the disabled label has none to run.
    if (enabled) addButton = addButton.onClick(send(AskAction::Kind::addToNotes));
    View footer = hstack({addButton, FollowUpField{followUp, still}.body(env.now)}, 6)
                      .padding(EdgeInsets{8, 10, 10, 10})
                      .overlay(shape(Shape::rectangle(), Theme::line).frame(std::nullopt, 0.5), Alignment::top());

    std::vector<View> stack{header, content};
    if (attachments) stack.push_back(*attachments);
    stack.push_back(footer);
    Shape corners = Shape::roundedRectangle(12);
    // The clip comes before the background, so that the corners cut the content but not the
    // shadow. The bottom alignment within `maxHeight` keeps the footer at the lower end.
    return vstack(std::move(stack), 0, HAlign::leading)
        .frame(cardWidth, std::nullopt, Alignment::topLeading())
        .clipShape(corners)
        .background(shape(corners, Theme::elevated).shadow(black.opacity(0.14), 12, 0, -6))
        .border(corners, Theme::line, 0.5)
        .frame(std::nullopt, std::nullopt, std::nullopt, maxHeight, Alignment::bottom())
        .padding(EdgeInsets{0, 8, edge == PillPlacement::Edge::bottom ? 8.0 : 2.0, 8});
}

namespace {
// What a shown answer keeps between redraws: its reveal and scroll position.
struct AnswerState {
    std::string requestID;
    AnswerReveal reveal;
    std::shared_ptr<ScrollArea> scroll = std::make_shared<ScrollArea>();
};
// A few recent answers; a new request starts afresh.
AnswerState& answerState(const std::string& requestID) {
    // References handed out stay valid when entries are added at the back or others removed at the
    // front, which a vector would not give. They end when their own entry is dropped. The list has
    // no lock, so its callers must share one thread.
    static std::deque<AnswerState> all;
    for (auto& s : all)
        if (s.requestID == requestID) return s;
    // The oldest entry goes, however recently it was read: with A, B, C and D kept, asking for E
    // drops A.
    if (all.size() >= 4) all.pop_front();
    all.push_back({requestID, {}, std::make_shared<ScrollArea>()});
    return all.back();
}

void nextFrame(const std::shared_ptr<LivePanelViewState>& state) { LivePanelViewState::nextFrame(state); }

// Follows a flag's changes: true when it changed at `now`.
bool track(bool value, bool& last, double& changedAt, double now) {
    if (value == last) return false;
    last = value;
    changedAt = now;
    return true;
}

// The attachments at this redraw, wherever they are shown: how far they are
// in (their opacity), the room laid out for them and the room they take at
// this moment, and the strip that went, while it is still in sight.
struct StripMotion {
    double opacity = 1;
    // Jumps to the new height at once, as the layout needs it.
    double room = 0;
    // Springs towards that height; the difference between the two is the field layer's `rise`.
    double shown = 0;
    std::optional<View> going;
    bool moving = false;
};

// Follows `strip`, `width` wide with `gap` above it, from the redraw before
// (`kept`, made settled at the first): its room springs to each new height
// (the files or the limit notice changed) from wherever it was, it fades in
// as it comes and out as it goes on the same curve, and a strip that went
// keeps its room, as last drawn, until it is out of sight.
StripMotion followStrip(std::optional<AskMotionState::Strip>& kept, const AskFileStrip& strip, double width, double gap,
                        const Environment& env) {
    using Height = AskMotionState::Height;
    const bool present = !strip.isEmpty();
    std::optional<View> drawn;
    double tall = 0;
    if (present) {
        drawn = strip.body();
        tall = idealSize(*drawn, {width, infinity}).height + gap;
    }
    // Value of a height or opacity at this redraw. From `entranceTime` on it is exactly the
    // target, so no remainder of the spring stays behind.
    auto at = [&](const Height& h) {
        const double t = env.now - h.at;
        return t >= AskMotion::entranceTime ? h.to : h.from + (h.to - h.from) * AskMotion::change(t, env.reduceMotion);
    };
    const double in = present ? 1 : 0;
    const double settled = env.now - AskMotion::entranceTime;
    // Dated back by a whole entrance, so attachments already there at the first redraw appear
    // settled.
    if (!kept) kept = AskMotionState::Strip{{tall, tall, settled}, {in, in, settled}};
    AskMotionState::Strip& s = *kept;
    // A new target starts from the value reached so far. If the room has opened to 20 of 46 points
    // when the files go, it closes from 20 and not from 46.
    if (tall != s.height.to) s.height = Height{at(s.height), tall, env.now};
    if (in != s.opacity.to) s.opacity = Height{clamp01(at(s.opacity)), in, env.now};
    // Read after the opacity has been given its new target, so that the redraw in which the strip
    // goes already counts as fading and keeps the picture.
    const bool fading = env.now - s.opacity.at < AskMotion::entranceTime;
    if (present) {
        s.drawn = drawn;
        s.drawnHeight = tall;
    } else if (!fading) {
        s.drawn.reset();
    }
    StripMotion out;
    out.opacity = clamp01(at(s.opacity));
    // A strip that went keeps the height it was last drawn with until its fade has ended; then the
    // room drops to 0.
    out.room = present ? tall : s.drawn ? s.drawnHeight : 0;
    out.shown = at(s.height);
    if (!present) out.going = s.drawn;
    out.moving = fading || env.now - s.height.at < AskMotion::entranceTime;
    return out;
}
} // namespace

AnswerReveal& answerReveal(const std::string& requestID) { return answerState(requestID).reveal; }

const std::shared_ptr<ScrollArea>& answerScroll(const std::string& requestID) { return answerState(requestID).scroll; }

// Clears the reveal and leaves the scroll position of that request as it is. An id not yet known
// gets a fresh entry.
void forgetAnswerReveal(const std::string& requestID) { answerState(requestID).reveal = {}; }

// The three callbacks hold nothing themselves; what must last between redraws is in the panel's
// view state or in the answer list.
AskViews askPanelViews() {
    AskViews views;
    views.pill = [](const LivePanelView& v, const Environment& env) {
        auto ask = v.onAsk;
        View pill = AskPill{[ask] {
                        if (ask) ask(AskAction::of(AskAction::Kind::open));
                    }}.body();
        if (!v.state || v.still) return pill;
        AskMotionState& m = v.state->ask;
        // The first redraw of the pill notes the time and the frame last known as "ask", from
        // which it then grows. The frame is read before the pill is laid out under the same name.
        if (!m.pillShownAt) {
            m.pillShownAt = env.now;
            m.pillFrom = m.space->frame("ask");
        }
        double since = env.now - *m.pillShownAt;
        // Frames are requested only while the morph runs; afterwards the pill causes no more
        // redraws.
        if (m.pillFrom && !env.reduceMotion && since < AskMotion::entranceTime) nextFrame(v.state);
        return AskMatch{m.space, m.pillFrom, since}.apply(pill, env.reduceMotion);
    };
    views.field = [](const LivePanelView& v, const Environment& env) {
        AskFieldLayer layer;
        layer.input = v.askField.get();
        layer.edge = v.edge;
        layer.files = v.panel.ask.files;
        layer.filesFull = v.panel.ask.filesFull;
        layer.still = v.still.has_value();
        layer.onAsk = v.onAsk;
        const std::shared_ptr<LivePanelViewState>& state = v.state;
        if (!state || layer.still) {
            // No window keeps the moment it appeared: shown settled.
            layer.shownAt = env.now - AskMotion::entranceTime;
            return layer.body(env);
        }
        AskMotionState& m = state->ask;
        const AskInput* in = layer.input;
        // A temporary SendDisc is asked, so that the rule for showing the disc stays in one place.
        bool send = SendDisc{in, !layer.files.empty(), {}}.shown(), focused = in && in->focused;
        if (!m.fieldShownAt) {
            // What the field shows as it appears does not move.
            m.fieldShownAt = env.now;
            m.fieldFrom = m.space->frame("ask");
            m.sendShown = send;
            m.ringFocused = focused;
            // Dated back by a whole change, so disc and ring start out settled.
            m.sendChangedAt = m.ringChangedAt = env.now - AskMotion::changeTime;
        }
        // The chips and the fade behind them stand where the attachments'
        // room has sprung to so far.
        const double width = PanelLayout::panelWidthFor(v.edge, v.panel.ask.wide) - 20;
        const StripMotion strip = followStrip(m.fieldStrip, {layer.files, layer.filesFull, {}}, width, 6, env);
        layer.rise = strip.room - strip.shown;
        layer.stripOpacity = strip.opacity;
        layer.stripGoing = strip.going;
        // Both flags are followed before the elapsed times are taken from their change times; the
        // other way round, a change would be drawn as settled for one frame.
        track(send, m.sendShown, m.sendChangedAt, env.now);
        track(focused, m.ringFocused, m.ringChangedAt, env.now);
        layer.shownAt = m.fieldShownAt;
        layer.match = {m.space, m.fieldFrom, env.now - *m.fieldShownAt};
        layer.sendSince = env.now - m.sendChangedAt;
        layer.ringSince = env.now - m.ringChangedAt;
        // Any of the four motions keeps the frames coming, and when the last has ended the
        // requests stop.
        if (env.now - *m.fieldShownAt < AskMotion::entranceTime || layer.sendSince < AskMotion::changeTime ||
            layer.ringSince < AskMotion::changeTime || strip.moving)
            nextFrame(state);
        return layer.body(env);
    };
    views.card = [](const LivePanelView& v, const Environment& env, double maxHeight) {
        AskCardView card;
        // The panel must have a card when this callback runs; its value is taken without a check.
        card.card = *v.panel.ask.card();
        card.files = v.panel.ask.files;
        card.filesFull = v.panel.ask.filesFull;
        card.followUp = v.followUp.get();
        card.maxHeight = maxHeight;
        bool side = PillPlacement::isSide(v.edge);
        card.width = v.still ? (side ? (v.panel.ask.wide ? LivePanelView::stillWidthWide : LivePanelView::stillWidth)
                                     : LivePanelView::stillWidthBottom)
                             : PanelLayout::panelWidthFor(v.edge, v.panel.ask.wide);
        card.edge = v.edge;
        card.still = v.still.has_value();
        card.onAsk = v.onAsk;
        if (!card.still) {
            // The scroll area belongs to the request, so a redraw keeps the reader's place and a
            // new question gets an area of its own.
            card.scroll = answerScroll(card.card.requestID);
            // Held weakly because the scroll area sits in the static answer list and would
            // otherwise keep a closed panel's state alive.
            std::weak_ptr<LivePanelViewState> state = v.state;
            // Scrolling redraws the panel, after the layout that reported it.
            card.scroll->onGeometryChange = [state] {
                auto s = state.lock();
                if (s && s->main && s->redraw) s->main->post([state] {
                    if (auto again = state.lock(); again && again->redraw) again->redraw();
                });
            };
        }
        bool answering = card.card.status == AskReply::Status::streaming || card.card.status == AskReply::Status::done;
        if (!card.still && answering) {
            // The reference points into the answer list and is handed to the card as a plain
            // pointer. It holds for this redraw, since no other request is looked up before the
            // card is drawn.
            AnswerReveal& reveal = answerReveal(card.card.requestID);
            reveal.prune(env.now);
            if (reveal.update(card.card.text, env.now) && v.state && v.state->main && v.state->redraw) {
                // Redrawn once the new text has faded in, so the list empties.
                std::weak_ptr<LivePanelViewState> state = v.state;
                // The state is looked up again when the delay is over, since the panel may have
                // gone by then.
                v.state->main->postAfter(AnswerReveal::pruneAfter, [state] {
                    if (auto s = state.lock(); s && s->redraw) s->redraw();
                });
            }
            card.reveal = &reveal;
        } else if (!card.still) {
            // Thinking again (a retry keeps its request id): the next answer starts afresh.
            forgetAnswerReveal(card.card.requestID);
        }
        if (!card.still && v.state) {
            // The content area starts empty and springs to each new natural height.
            auto& h = v.state->ask.cardHeight;
            double natural = card.naturalContentHeight(env);
            if (!h) h = AskMotionState::Height{0, natural, env.now};
            // When streamed text changes the natural height, the spring starts again from the
            // height reached so far, so the card grows on without a jump back. The old values are
            // read before they are replaced.
            if (natural != h->to)
                h = AskMotionState::Height{AskMotion::height(h->from, h->to, env.now - h->at, env.reduceMotion), natural,
                                           env.now};
            card.contentHeight = AskMotion::height(h->from, h->to, env.now - h->at, env.reduceMotion);
            // Reduced motion sets the height at once and so needs no further frames.
            if (!env.reduceMotion && env.now - h->at < AskMotion::heightTime) nextFrame(v.state);
            // The attachments over the footer: the card grows and shrinks with
            // their room while they fade in and out.
            const StripMotion strip =
                followStrip(v.state->ask.cardStrip, {card.files, card.filesFull, {}}, card.width - 36, 8, env);
            // Measured at the card's width less its 16 points of margin and 20 of padding, with
            // the strip's top padding of 8 as the gap. Once settled, the three values stay unset
            // and the card lays out the strip by itself.
            if (strip.moving) {
                card.stripIn = strip.opacity;
                card.stripRoom = strip.shown;
                card.stripGoing = strip.going;
                nextFrame(v.state);
            }
        }
        return card.body(env);
    };
    return views;
}

} // namespace zelto
