// An editable text on a view: the stateful field behind a text node (its
// text, selection, undo and scroll position live as long as the field, not as
// long as a view built from it), the keys and pointer it takes, and the view
// that draws it. The window that hosts the view routes the keyboard to the
// field that is its first responder. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/kit/text.h"
#include "ui/kit/text_editing.h"
#include "ui/kit/view.h"

namespace zelto::kit {

struct TextFieldStyle {
    Font font;
    std::optional<Paint> ink;
    Paint caret = Paint::fixed(Color::hex(0x0A84FF), "accent");
    Paint selection = Paint::fixed(Color::hex(0x0A84FF, 0.25), "selection");
    // Room between the field's edge and its text.
    EdgeInsets insets;
};

class TextField : public std::enable_shared_from_this<TextField> {
public:
    // The caret blinks on and off for this long each.
    static constexpr double blinkPeriod = 0.53;

    explicit TextField(TextFieldStyle style = {});
    TextField(const TextField&) = delete;
    TextField& operator=(const TextField&) = delete;

    const TextFieldStyle& style() const { return style_; }
    void setStyle(TextFieldStyle style) { style_ = std::move(style); }

    const std::string& text() const { return editing_.text(); }
    const TextEditing& editing() const { return editing_; }
    bool isEmpty() const { return editing_.text().empty(); }

    // The field takes the keys of its window (first responder of the key
    // window); set by the window.
    bool hasFocus() const { return focus_; }
    void setFocus(bool focus);

    // Called before the field takes the keyboard on a press (the owner may
    // make its window key first).
    std::function<void()> onMouseDown;
    // The user changed the text (typing, deletion, cut, paste, undo).
    std::function<void()> onTextChange;
    // Escape; the field does nothing else with it.
    std::function<void()> onCancel;
    // Return; true when the owner took it (a field that submits). Otherwise
    // Return types a line break.
    std::function<bool()> onReturn;
    // Command-V (not with Shift); true when the owner took the paste (files,
    // images).
    std::function<bool()> onPaste;
    // Something the field shows changed (caret, selection, scroll, text).
    std::function<void()> onDisplay;
    // The pasteboard's text, and writing text to it (copy, cut).
    std::function<std::optional<std::string>()> readClipboard;
    std::function<void(const std::string&)> writeClipboard;

    // Input from the window. False when the field did nothing with the key.
    bool keyDown(const KeyPress& key);
    void insertText(std::string_view text);
    void pointer(const PointerEvent& event, const Rect& frame);
    // The wheel or trackpad: positive moves towards the end.
    void scrollBy(double dy);

    // Changes by the program (not undoable, no onTextChange).
    void setText(std::string text);
    // Replace [start, end) (byte offsets) and put the caret at `caret`.
    void replace(size_t start, size_t end, std::string_view with, size_t caret);
    void setSelection(size_t anchor, size_t caret);

    double scrollOffset() const { return scroll_; }
    // The size the field was last laid out in.
    Size size() const { return size_; }
    // The text laid out for the field's width (without the insets).
    std::shared_ptr<const TextLayout> textLayout(double width) const;
    // Told by layout: the field's size and its text's layout; keeps the caret
    // in view after a change that moved it.
    void laidOut(Size size, const TextLayout& text);

private:
    void changed(bool textChanged);
    TextEditing::LineMove lines() const;
    std::optional<size_t> offsetAt(Point viewPoint, const Rect& frame) const;

    TextFieldStyle style_;
    TextEditing editing_;
    bool focus_ = false;
    double scroll_ = 0;
    bool revealCaret_ = false;
    Size size_;
    // A line move keeps its column across short lines.
    std::optional<double> column_;
};

// The field's view: fills what it is offered (or its text's size), draws the
// selection, the text and, while it has the keyboard, a caret that blinks in
// phase with the clock (`now`, seconds).
View textField(const std::shared_ptr<TextField>& field, double now);

// A vertical scroll area's state: the offset, the sizes of the last layout,
// and scrolls asked for by row id that the next layout carries out.
class ScrollArea {
public:
    enum class Edge { top, bottom };

    double offset() const { return offset_; }
    double containerHeight() const { return container_; }
    double contentHeight() const { return content_; }
    // Positive moves towards the end.
    void scrollBy(double dy);
    // Brings the view marked `scrollID(id)` to that edge at the next layout.
    void scrollTo(std::string id, Edge edge);

    // Told after a layout that changed the offset or a size; the handler must
    // not lay anything out itself (post the reaction).
    std::function<void()> onGeometryChange;

    // Told by layout: the sizes and the places (top, bottom) of the marked views.
    void laidOut(double container, double content, const std::vector<std::pair<std::string, std::pair<double, double>>>& anchors);
    // The place (top, bottom) in the content of the view marked `id` at the last layout.
    std::optional<std::pair<double, double>> place(const std::string& id) const;

private:
    void clamp();

    double offset_ = 0;
    double container_ = 0;
    double content_ = 0;
    std::optional<std::pair<std::string, Edge>> pending_;
    std::vector<std::pair<std::string, std::pair<double, double>>> anchors_;
    bool known_ = false;
};

// The content laid out at the offered width and its ideal height, seen
// through the area's height at its offset.
View scrollView(View content, const std::shared_ptr<ScrollArea>& area);

} // namespace zelto::kit
