/*
 * Builds the view trees of the small cards beside the pill. The one-line cards pass their heading
 * and buttons through CapsuleCard::frame, while the hint and the audio check lay out a title, a
 * message and a button row with columnCard inside a Card. Each body derives its views from the
 * struct's fields and keeps nothing between drawings; only the prompt's countdown also depends on
 * the time in the environment. A press comes back through the callback that was handed to the
 * named button.
 */
#include "ui/views/card_views.h"

#include <cmath>

#include "ui/model/copy.h"
#include "ui/theme.h"
#include "ui/views/styles.h"

namespace zelto {

using namespace kit;

namespace {

Font bodyFont() { return Theme::inter(12.5); }

View hudButton(const std::string& title, bool primary, std::string name, std::function<void()> action) {
    return button(pressLook(HUDButtonStyle{primary}, title), std::move(name), std::move(action));
}

View cardButton(const std::string& title, bool primary, std::string name, std::function<void()> action) {
    return button(pressLook(CardButtonStyle{primary}, title), std::move(name), std::move(action));
}

// Title, message and buttons of a column card.
std::vector<View> columnCard(View titleRow, const std::string& message, std::vector<View> buttons) {
    // The message keeps its full height and wraps at the card's width, so a long wording makes the
    // card taller. Without buttons, their row and its 10 pt gap are left out.
    std::vector<View> rows;
    rows.push_back(titleRow.padding(EdgeInsets{0, 0, 4, 0}));
    rows.push_back(text(message, bodyFont(), Theme::muted).fixedSize(false, true));
    if (!buttons.empty()) rows.push_back(hstack(std::move(buttons), 6).padding(EdgeInsets{10, 0, 0, 0}));
    return rows;
}

} // namespace

// Heading and detail carry no colour of their own and take the one set on the whole row; the dot
// between them is fainter. Monospaced digits keep a running countdown from shifting its neighbours
// when 9 turns into 8.
View CapsuleCard::headingGroup(const std::string& heading, const std::string& detail, bool monospacedDetail) {
    Font detailFont = monospacedDetail ? bodyFont().monospacedDigit() : bodyFont();
    return hstack({text(heading, Theme::inter(12.5, Weight::semibold), std::nullopt, 1),
                   text("·", bodyFont(), Theme::hudInk.opacity(0.5), 1), text(detail, detailFont, std::nullopt, 1)},
                  5)
        .foreground(Theme::hudInk.opacity(0.92))
        .fixedSize();
}

// The height is fixed and the width follows the items. The leading inset is 8 pt; cards that start
// with a heading add extraLeading to it, which makes 14 pt.
View CapsuleCard::frame(std::vector<View> items, bool blur) {
    return hstack(std::move(items), 8)
        .padding(EdgeInsets{0, 8, 0, 6})
        .frame(std::nullopt, height)
        .background(HUDMaterial{blur}.body())
        .clipShape(Shape::capsule())
        .border(Shape::capsule(), Theme::hudEdge, 0.5);
}

View CapsuleCard::glyphButton(const std::string& symbolName, const std::string& label, std::string name,
                              std::function<void()> action) {
    return button(pressLook(HUDDiscButtonStyle{}, symbol(symbolName)), std::move(name), std::move(action)).label(label);
}

std::optional<long long> PromptView::countdown(const MeetingPrompt& prompt, double now) {
    if (!prompt.autoStartAt) return std::nullopt;
    // A whole second left shows as itself (3.0 s shows 3), not as the next one.
    double left = *prompt.autoStartAt - now;
    // Rounding up makes 2.4 s show 3. Taking off 1e-9 first keeps floating-point noise, say
    // 3.0000000001 s left, from showing 4.
    double rounded = std::ceil(left - 1e-9);
    // The count stops at 1: with 0.2 s left, or 5 s past the moment, it still gives 1 and not 0 or
    // a negative number.
    return std::max<long long>(1, static_cast<long long>(rounded));
}

View PromptView::body(const Environment& env) const {
    // One value drives both texts, so the detail and the start button's title cannot disagree
    // about whether a countdown runs.
    auto seconds = countdown(prompt, env.now);
    std::string heading = prompt.asksAboutApp ? Copy::callTitle(prompt.app) : Copy::promptTitle(prompt.app);
    std::string detail = seconds ? Copy::promptCountdown(*seconds) : Copy::promptAsk();
    std::vector<View> items;
    items.push_back(image(icon).frame(20, 20).clipShape(Shape::roundedRectangle(5)));
    items.push_back(CapsuleCard::headingGroup(heading, detail, true));
    items.push_back(hudButton(seconds ? Copy::startNow() : Copy::start(), true, "start", onStart));
    // The callback takes no meeting ID, so the owner of onContinue must know which earlier meeting
    // is meant.
    if (prompt.continuableMeetingID) items.push_back(hudButton(Copy::continueEarlier(), false, "continue", onContinue));
    items.push_back(hudButton(Copy::notNow(), false, "notNow", onNotNow));
    if (prompt.asksAboutApp) items.push_back(CapsuleCard::glyphButton("chevron.down", Copy::moreChoices(), "more", onMore));
    return CapsuleCard::frame(std::move(items), blur);
}

View StartedByMistakeView::body(const Environment&) const {
    return CapsuleCard::frame(
        {CapsuleCard::headingGroup(Copy::startedByMistake(), Copy::startedByMistakeDetail())
             .padding(EdgeInsets{0, CapsuleCard::extraLeading, 0, 0}),
         hudButton(Copy::discard(), false, "discard", onDiscard), hudButton(Copy::keep(), true, "keep", onKeep),
         CapsuleCard::glyphButton("xmark", Copy::close(), "close", onClose)},
        blur);
}

View OtherCallView::body(const Environment&) const {
    return CapsuleCard::frame({CapsuleCard::headingGroup(title, detail).padding(EdgeInsets{0, CapsuleCard::extraLeading, 0, 0}),
                               hudButton(Copy::otherCallSeparate(), true, "separate", onSeparate),
                               CapsuleCard::glyphButton("xmark", Copy::close(), "close", onClose)},
                              blur);
}

View HintView::body(const Environment&) const {
    // The dot has no text, so its bottom edge meets the title's first baseline.
    View titleRow = hstack({shape(Shape::circle(), Theme::warning).frame(7, 7),
                            text(problem.title, Theme::manropeSemiBold(13.5), Theme::ink)},
                           7, VAlign::firstBaseline);
    return Card(width, columnCard(titleRow, problem.message,
                                  {cardButton(problem.actionTitle(), true, "action", onAction),
                                   cardButton(Copy::notNow(), false, "notNow", onNotNow)}));
}

std::string AudioCheckView::controlName(AudioCheck::Action action) {
    switch (action) {
    case AudioCheck::Action::playTestSound: return "playTestSound";
    case AudioCheck::Action::openSettings: return "openSettings";
    case AudioCheck::Action::done: return "done";
    case AudioCheck::Action::notNow: return "notNow";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when an action is added without a name.
    return "action";
}

View AudioCheckView::body(const Environment&) const {
    std::vector<View> buttons;
    // The first action in the check's own order becomes the primary button.
    bool first = true;
    for (AudioCheck::Action a : check.actions()) {
        // The handler is copied into the button because the press can come after this view object
        // is gone; capturing `this` would leave a dangling pointer.
        auto callback = onAction;
        buttons.push_back(cardButton(AudioCheck::actionTitle(a), first, controlName(a), [callback, a] {
            if (callback) callback(a);
        }));
        first = false;
    }
    return Card(HintView::width,
                columnCard(text(check.title(), Theme::manropeSemiBold(13.5), Theme::ink), check.message(),
                           std::move(buttons)));
}

} // namespace zelto

namespace zelto {

using namespace kit;

View NotesEndingCapsule::body(const Environment&) const {
    const std::string message = ending == NotesEnding::writing ? Copy::writingNotes() : Copy::notesReady();
    return CapsuleCard::frame(
        {shape(Shape::circle(), Theme::hudInk.opacity(0.45)).frame(6, 6).padding(EdgeInsets{0, 6, 0, 0}),
         // Never cut: a longer wording widens the capsule.
         text(message, Theme::inter(12.5), Theme::hudInk.opacity(0.92), 1).fixedSize(),
         button(pressLook(HUDButtonStyle{true}, Copy::open()), "open", onOpen),
         HUDCloseButton{onClose}.body()},
        blur)
        .contextMenu({{"openInZelto", Copy::openInZelto(), onOpen}, {"close", Copy::close(), onClose}});
}

} // namespace zelto
