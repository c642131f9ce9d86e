/*
 * Turns keys, pointer events and program calls into edits of a text and a selection, and keeps the
 * scroll offsets of the field and of a general scroll area. User edits end in changed(), which
 * asks for the caret to be revealed and runs the callbacks; program edits only set the reveal
 * flag. The field's offset is settled in laidOut(), once its size and its text's layout are known,
 * and lines() needs that same size to answer line moves. ScrollArea likewise keeps a scrollTo()
 * request until layout reports sizes and places.
 */
#include "ui/kit/text_field.h"

#include <algorithm>
#include <cmath>

namespace zelto::kit {

TextField::TextField(TextFieldStyle style) : style_(std::move(style)) {}

void TextField::setFocus(bool focus) {
    if (focus_ == focus) return;
    focus_ = focus;
    if (focus) revealCaret_ = true;
    if (onDisplay) onDisplay();
}

std::shared_ptr<const TextLayout> TextField::textLayout(double width) const {
    std::optional<double> w;
    // An infinite or NaN width is passed on as no width at all; a negative one becomes 0.
    if (std::isfinite(width)) w = std::max(0.0, width);
    return measureText(editing_.text(), style_.font, w, 0, Truncation::none);
}

TextEditing::LineMove TextField::lines() const {
    const double width = size_.width - style_.insets.leading - style_.insets.trailing;
    // With no room between the insets the result is an empty function, which stands for lines that
    // are not known.
    if (width <= 0) return {};
    auto layout = textLayout(width);
    const std::string text = editing_.text();
    // The function holds the layout and its own copy of the text, so the two still match each
    // other while perform() edits the field.
    return [layout, text](size_t caret, TextCommand move) -> std::optional<size_t> {
        switch (move) {
        case TextCommand::moveUp:
        case TextCommand::moveDown: {
            Rect at = caretRect(*layout, caret);
            // Probes one unit beyond the caret's edge to reach the next line: a caret from y 20 to
            // 40 looks at 19 for up and 41 for down. Above the first line the move goes to the
            // start of the text, below the last to its end.
            double y = move == TextCommand::moveUp ? at.y - 1 : at.maxY() + 1;
            if (y < 0) return 0;
            if (y >= layout->size.height) return text.size();
            return kit::offsetAt(*layout, text, {at.x, y});
        }
        case TextCommand::moveLineStart: return lineRange(*layout, text, caret).first;
        case TextCommand::moveLineEnd: return lineRange(*layout, text, caret).second;
        default: return std::nullopt;
        }
    };
}

void TextField::changed(bool textChanged) {
    revealCaret_ = true;
    // Copies: a handler may replace this field's owner's callbacks.
    auto change = textChanged ? onTextChange : nullptr;
    auto display = onDisplay;
    if (change) change();
    if (display) display();
}

// Only a key that maps to no command gives false. A mapped key counts as taken even when nothing
// changes, such as copy with an empty selection.
bool TextField::keyDown(const KeyPress& key) {
    const KeyCommand k = keyCommand(key);
    switch (k.command) {
    case TextCommand::none: return false;
    case TextCommand::cancel:
        if (auto cancel = onCancel) cancel();
        return true;
    case TextCommand::insertNewline:
        if (auto submit = onReturn; submit && submit()) return true;
        editing_.insert("\n");
        changed(true);
        return true;
    case TextCommand::paste: {
        // Command-Shift-V pastes the board's text only, never files.
        if (auto paste = onPaste; paste && !key.has(KeyPress::shift) && paste()) return true;
        auto text = readClipboard ? readClipboard() : std::nullopt;
        if (!text || text->empty()) return true;
        editing_.insert(*text);
        changed(true);
        return true;
    }
    case TextCommand::copy:
    case TextCommand::cut: {
        if (editing_.selection().empty()) return true;
        if (writeClipboard) writeClipboard(editing_.selectedText());
        if (k.command == TextCommand::cut) {
            // The selection is known not to be empty here, so this removes the selection and not
            // the character before it.
            editing_.deleteBackward();
            changed(true);
        }
        return true;
    }
    default: break;
    }
    // perform() also returns true for a mere caret move, so the old text is kept to tell whether
    // onTextChange is due.
    const std::string before = editing_.text();
    if (editing_.perform(k.command, k.extend, lines())) changed(editing_.text() != before);
    return true;
}

void TextField::insertText(std::string_view text) {
    if (text.empty()) return;
    editing_.insert(text);
    changed(true);
}

std::optional<size_t> TextField::offsetAt(Point viewPoint, const Rect& frame) const {
    const double width = frame.width - style_.insets.leading - style_.insets.trailing;
    auto layout = textLayout(std::max(0.0, width));
    // From view to text coordinates: with y 50, a frame at 10, a top inset of 5 and a scroll of
    // 30, the text is asked at 65.
    Point p{viewPoint.x - frame.x - style_.insets.leading, viewPoint.y - frame.y - style_.insets.top + scroll_};
    return kit::offsetAt(*layout, editing_.text(), p);
}

// A press collapses the selection to the point; a drag moves only the caret and keeps the anchor.
// Other phases leave without a callback.
void TextField::pointer(const PointerEvent& event, const Rect& frame) {
    auto at = offsetAt(event.location, frame);
    if (!at) return;
    if (event.phase == PointerEvent::Phase::down)
        editing_.setSelection(*at, *at);
    else if (event.phase == PointerEvent::Phase::dragged)
        editing_.setSelection(editing_.selection().anchor, *at);
    else
        return;
    changed(false);
}

void TextField::scrollBy(double dy) {
    // Only the lower bound is known here; laidOut() applies the upper one. The reveal flag is left
    // alone, so the wheel can move the caret out of view.
    scroll_ = std::max(0.0, scroll_ + dy);
    if (onDisplay) onDisplay();
}

void TextField::setText(std::string text) {
    editing_.setText(std::move(text));
    revealCaret_ = true;
}

void TextField::replace(size_t start, size_t end, std::string_view with, size_t caret) {
    editing_.replace(start, end, with, caret);
    revealCaret_ = true;
}

void TextField::setSelection(size_t anchor, size_t caret) {
    editing_.setSelection(anchor, caret);
    revealCaret_ = true;
}

void TextField::laidOut(Size size, const TextLayout& text) {
    size_ = size;
    const double visible = std::max(0.0, size.height - style_.insets.top - style_.insets.bottom);
    const double most = std::max(0.0, text.size.height - visible);
    // Scrolls no further than needed: with 100 visible at offset 50, a caret from 180 to 200 gives
    // offset 100. Without visible height the flag stays set for a later layout.
    if (revealCaret_ && visible > 0) {
        Rect caret = caretRect(text, editing_.selection().caret);
        if (caret.y < scroll_) scroll_ = caret.y;
        if (caret.maxY() > scroll_ + visible) scroll_ = caret.maxY() - visible;
        revealCaret_ = false;
    }
    scroll_ = std::clamp(scroll_, 0.0, most);
}

// The node shares the field, so the field's state outlives the view. At 0.6 seconds the clock is
// in period 1, which is odd, so the caret is off.
View textField(const std::shared_ptr<TextField>& field, double now) {
    Node n;
    n.kind = Node::Kind::textField;
    n.textField = field;
    // On for one period, off for the next, in step with the clock.
    n.caretOn = field && field->hasFocus() && static_cast<long long>(std::floor(now / TextField::blinkPeriod)) % 2 == 0;
    return View(std::make_shared<const Node>(std::move(n)));
}

void ScrollArea::clamp() { offset_ = std::clamp(offset_, 0.0, std::max(0.0, content_ - container_)); }

void ScrollArea::scrollBy(double dy) {
    offset_ += dy;
    // Before the first layout there are no sizes to clamp against, so the offset just adds up
    // until laidOut() clamps it.
    if (known_) clamp();
    if (auto change = onGeometryChange) change();
}

void ScrollArea::scrollTo(std::string id, Edge edge) { pending_ = std::pair{std::move(id), edge}; }

void ScrollArea::laidOut(double container, double content,
                         const std::vector<std::pair<std::string, std::pair<double, double>>>& anchors) {
    const double before[3] = {offset_, container_, content_};
    container_ = container;
    content_ = content;
    anchors_ = anchors;
    known_ = true;
    if (pending_) {
        for (auto& [id, place] : anchors) {
            if (id != pending_->first) continue;
            // For the bottom edge, a row from 400 to 440 in a container of 100 gives offset 340;
            // clamp() below then keeps it within the content.
            offset_ = pending_->second == Edge::top ? place.first : place.second - container_;
            break;
        }
        // Dropped even when no anchor had the id, so a request lives for one layout only.
        pending_.reset();
    }
    clamp();
    const double after[3] = {offset_, container_, content_};
    if (!std::equal(std::begin(before), std::end(before), std::begin(after))) {
        if (auto change = onGeometryChange) change();
    }
}

std::optional<std::pair<double, double>> ScrollArea::place(const std::string& id) const {
    for (const auto& [name, at] : anchors_)
        if (name == id) return at;
    return std::nullopt;
}

View scrollView(View content, const std::shared_ptr<ScrollArea>& area) {
    Node n;
    n.kind = Node::Kind::scroll;
    n.children.push_back(std::move(content));
    n.scrollArea = area;
    return View(std::make_shared<const Node>(std::move(n)));
}

} // namespace zelto::kit
