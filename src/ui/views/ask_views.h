// The Ask views of the live panel: the Ask pill, the question field layer
// with its suggestion chips, the attached-file strip, the answer card with
// its thinking bar, answer text and follow-up field. Each is a function of
// its model, the environment and, for entrance motion, the moment it
// appeared; every intent leaves through `onAsk` as an AskAction (Return,
// Escape and the paste key go through the AskInput instead).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/pill_placement.h"
#include "ui/ask/answer_reveal.h"
#include "ui/ask/ask_input.h"
#include "ui/kit/text_field.h"
#include "ui/kit/view.h"
#include "ui/views/styles.h"
#include "ui/model/ask_state.h"

namespace zelto {

using AskHandler = std::function<void(const AskAction&)>;

// The Ask spring (response 0.32 s, damping fraction 0.86): its progress from
// 0 to 1 at `t` seconds after it started.
double askSpring(double t);

// The Ask views' motion as functions of the seconds `t` since its cause (the
// field layer appearing, the send disc or the ring changing, the card's
// content height changing). With reduce motion, movement gives way to a fade
// or to the end state.
struct AskMotion {
    struct Look {
        double opacity = 1;
        double offset = 0; // points down
        double scale = 1;
        bool operator==(const Look&) const = default;
    };
    // The fade behind the layer: ease-out over 0.12 s.
    static double fade(double t);
    // The field capsule: ease-out over 0.16 s after 0.08 s; opaque at once
    // with reduce motion.
    static double field(double t, bool reduceMotion);
    // Suggestion chip `position` (from 0): fades in and rises 6 pt on the Ask
    // spring after 0.12 s + 0.03 s × position; with reduce motion it only
    // fades, ease-out over 0.2 s.
    static Look chip(double t, int position, bool reduceMotion);
    // The send disc `t` after it was shown (`shown`) or hidden: fades, and
    // scales from 0.6 about its centre unless motion is reduced; ease-out 0.12 s.
    static Look sendDisc(bool shown, double t, bool reduceMotion);
    // The ring `t` after the focus changed to `focused`: 0 its unfocused
    // look, 1 its focused one; ease-out 0.12 s.
    static double ring(bool focused, double t);
    // How far the pill has grown into the field, or the field shrunk back
    // into the pill, `t` after it began: the Ask spring.
    static double morph(double t) { return askSpring(t); }
    // The card's content height `t` after it started springing from `from`
    // to `to`; `to` at once with reduce motion.
    static double height(double from, double to, double t, bool reduceMotion);
    // How far a change of the Ask look has come `t` after it: the Ask spring,
    // or ease-in-out over 0.2 s with reduce motion.
    static double change(double t, bool reduceMotion);
    // The field layer coming (`shown`) or going, `t` after: it comes without
    // motion of its own and leaves fading out, ease-out over 0.15 s; with
    // reduce motion it fades in and out with the Ask change.
    static Look fieldLayer(bool shown, double t, bool reduceMotion);
    // The card coming or going: from or towards 16 pt below its place with
    // the Ask change, fading in or out, ease-out over 0.18 s; with reduce
    // motion it only fades.
    static Look cardLayer(bool shown, double t, bool reduceMotion);
    // Past these, a layer that went is out of sight.
    static double fieldExitTime(bool reduceMotion) { return reduceMotion ? 0.2 : 0.15; }
    static constexpr double cardFadeTime = 0.18;
    // Past these, the layer's entrance and the height spring are at rest,
    // and so are the disc and the ring.
    static constexpr double entranceTime = 1.0;
    static constexpr double heightTime = 1.0;
    static constexpr double changeTime = 0.12;
};

// "Ask Zelto": opens Ask (control "askPill").
struct AskPill {
    std::function<void()> action;
    kit::View body() const;
};

// Where the pill and the field capsule morph into each other: the namespace,
// and the frame and seconds since this end appeared. Without a namespace, or
// with reduce motion, a view is left as it is.
struct AskMatch {
    std::shared_ptr<kit::MatchedGeometry> space;
    std::optional<Rect> from;
    double since = kit::infinity;
    kit::View apply(kit::View view, bool reduceMotion) const;
};

// The field's outline: the accent while the field has the keyboard.
struct FieldRing {
    const AskInput* input = nullptr;
    // Seconds since the focus last changed.
    double since = kit::infinity;
    kit::View body() const;
};

// The field's round close button (control "askClose"), lit while the
// pointer is over it (or always, with `hovering`, for still pictures).
struct FieldCloseButton {
    std::function<void()> action;
    bool hovering = false;
    kit::View body() const;
};

// The send disc: shown while the field has text or files wait (control "askSend").
struct SendDisc {
    const AskInput* input = nullptr;
    bool hasFiles = false;
    std::function<void()> action;
    // Seconds since it was last shown or hidden (a hidden one fades out).
    double since = kit::infinity;
    bool reduceMotion = false;
    bool shown() const { return input && (!input->isEmpty || hasFiles); }
    kit::View body() const;
};

// The text of an Ask input as a field named `name`: the typed text with a
// caret while focused, else the placeholder. Without an input (still
// pictures) only the placeholder, as plain text.
kit::View askTextField(AskInput* input, const std::string& name, const std::string& placeholder, double fontSize,
                       double now);

// Pictures of attached images, read once per path and kept for the process.
struct PictureCache {
    PictureCache() = delete;
    // The picture of an image file; none when it cannot be read (a failure is
    // not remembered, so the next drawing tries again).
    static std::optional<kit::Image> picture(const std::string& path);
    // Files larger than this are not read.
    static constexpr uintmax_t maxBytes = 64u << 20;
    static constexpr size_t maxEntries = 64;
};

// The row of attachment tiles and, when the limit was hit, its notice.
struct AskFileStrip {
    std::vector<AskFile> files;
    bool full = false;
    AskHandler onAsk;

    struct Tile {
        AskFile file;
        int position = 1;
        std::function<void()> remove;
        kit::View body() const;
    };
    // Empty (no space) without files and notice.
    bool isEmpty() const { return files.empty() && !full; }
    kit::View body() const;
};

// The question field layer: suggestion chips, attachments and the field
// capsule over a fade.
struct AskFieldLayer {
    AskInput* input = nullptr;
    PillPlacement::Edge edge = PillPlacement::Edge::right;
    std::vector<AskFile> files;
    bool filesFull = false;
    // Drawn as a still picture: everything at its final state.
    bool still = false;
    // When the layer appeared (entrance motion); absent: not yet shown.
    std::optional<double> shownAt;
    // Seconds since the send disc was shown or hidden, and since the focus changed.
    double sendSince = kit::infinity;
    double ringSince = kit::infinity;
    // The capsule grows out of the pill.
    AskMatch match;
    // How far the chips and attachments still stand below their place while
    // the attachments grow (above it while they shrink); the fade behind the
    // layer moves with them. And the strip's opacity as it comes and goes.
    double rise = 0;
    double stripOpacity = 1;
    // Attachments that went (no files and no notice now), drawn fading out
    // and moving with the chips until they are out of sight.
    std::optional<kit::View> stripGoing;
    AskHandler onAsk;

    kit::View body(const kit::Environment& env) const;
};

// The moving bar shown while an answer is thinking, `width` being the room
// offered to it.
struct ThinkingLine {
    bool still = false;
    double width = 300;
    // Where the highlight is at `now` (0.35 while still).
    static double phase(double now, bool stillOrReduced);
    kit::View body(const kit::Environment& env) const;
};

// The answer's text: paragraphs and bullets, timestamps in pills, and text
// that arrived lately fading in.
struct AskAnswerText {
    std::string text;
    // Absent: everything fully shown.
    const AnswerReveal* reveal = nullptr;

    // One block's spans starting at character `from`.
    std::vector<kit::TextSpan> line(const AskMarkdown::Block& block, int from, double now) const;
    kit::View body(const kit::Environment& env) const;
};

// The follow-up field in the card's footer (field "askFollowUp").
struct FollowUpField {
    AskInput* input = nullptr;
    bool still = false;
    kit::View body(double now) const;
};

// The answer card.
struct AskCardView {
    AskCard card;
    std::vector<AskFile> files;
    bool filesFull = false;
    AskInput* followUp = nullptr;
    double maxHeight = 400;
    // The width offered to the card, its outer padding included.
    double width = 400;
    PillPlacement::Edge edge = PillPlacement::Edge::right;
    bool still = false;
    const AnswerReveal* reveal = nullptr;
    // Scrolls the content when it is taller than the cap (kept by the owner
    // across redraws); without one the content is cut at the cap.
    std::shared_ptr<kit::ScrollArea> scroll;
    AskHandler onAsk;
    // The content area's height as last measured (may be animating towards
    // the natural height); absent: the natural height.
    std::optional<double> contentHeight;
    // The attachments coming, changing or going (absent: settled): how far
    // they are in (their opacity, and how much of its room the cap gives up
    // for them), the room they take now, and the strip that went (no files
    // and no notice now), drawn fading out in that room.
    std::optional<double> stripIn;
    std::optional<double> stripRoom;
    std::optional<kit::View> stripGoing;

    // How tall the content area may be.
    double cap() const;
    // The content's natural height at this width.
    double naturalContentHeight(const kit::Environment& env) const;
    kit::View body(const kit::Environment& env) const;
};

struct AskViews;
// The reveal of one request's answer, kept while the panel shows it.
AnswerReveal& answerReveal(const std::string& requestID);
// The scroll position of one request's answer, kept while the panel shows it.
const std::shared_ptr<kit::ScrollArea>& answerScroll(const std::string& requestID);
void forgetAnswerReveal(const std::string& requestID);
// The Ask views as the live panel places them: the pill, the field layer and
// the card, fed from the panel's model and its two inputs.
AskViews askPanelViews();

} // namespace zelto
