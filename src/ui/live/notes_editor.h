// The user's notes for the current meeting as the live panel shows them: the
// text field of the notes tab and its model (the parent's revisions merged
// with the user's typing, the debounced send). One per live panel; main
// thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.h"
#include "ui/kit/text_field.h"
#include "ui/live/notes_editor_model.h"

namespace zelto {

class NotesEditor : public std::enable_shared_from_this<NotesEditor> {
public:
    // Text attributes of the notes: Inter 13 pt in the label colour.
    static kit::TextFieldStyle style();

    static std::shared_ptr<NotesEditor> make(Executor& main, const Clock& clock);

    // The view the notes tab hosts; the same field for the editor's life.
    const std::shared_ptr<kit::TextField>& textView() const { return field_; }

    bool isEmpty() const { return isEmpty_; }
    // The field holds the keyboard; written by the live panel's window.
    bool focused() const { return focused_; }
    void setFocused(bool focused);

    const std::optional<std::string>& meetingID() const { return model_.meetingID(); }
    long long rev() const { return model_.rev(); }
    const std::string& base() const { return model_.base(); }
    std::string text() const { return field_->text(); }

    // The edit to send to the parent: meeting id, base revision, whole text.
    std::function<void(const std::string&, long long, const std::string&)> onEdit;
    // The user clicked into the text, or pressed Escape in it.
    std::function<void()> onFocus;
    std::function<void()> onEscape;
    // `isEmpty` or `focused` changed (the notes tab redraws).
    std::function<void()> onChange;

    // A revision from the parent.
    void receive(const std::string& meetingID, long long rev, const std::string& text);
    // Sends the text now when it differs from the last revision; flushes the
    // pending send.
    void send();
    // Typing has not gone out yet (waits for the answer to the edit in flight).
    bool waiting() const { return model_.waiting(); }
    // The user changed the text.
    void textDidChange();

private:
    NotesEditor(Executor& main, const Clock& clock);
    void wire();
    void schedule();
    void setEmpty(bool empty);
    void deliver(const std::optional<NotesEditorModel::Edit>& edit);

    Executor& main_;
    const Clock& clock_;
    std::shared_ptr<kit::TextField> field_;
    NotesEditorModel model_;
    TimerHandle pending_;
    bool isEmpty_ = true;
    bool focused_ = false;
};

} // namespace zelto
