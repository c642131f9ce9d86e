/*
 * Keeps a text field and a NotesEditorModel in step and runs the timer for outgoing edits. Typing
 * goes from the field through textDidChange() into the model; revisions come in through receive(),
 * are merged by the model and then written back to the field. Both paths end by re-arming one
 * timer from the model's deadline, except a switch of meeting, which cancels it. When it fires,
 * send() asks the model for an edit and hands it to onEdit.
 */
#include "ui/live/notes_editor.h"

#include <algorithm>

#include "ui/theme.h"

namespace zelto {

kit::TextFieldStyle NotesEditor::style() {
    kit::TextFieldStyle s;
    s.font = kit::Font::named("Inter", 13);
    s.ink = Theme::ink;
    s.caret = Theme::accent;
    s.selection = Theme::accent.opacity(0.2);
    s.insets = {8, 8, 8, 8};
    return s;
}

std::shared_ptr<NotesEditor> NotesEditor::make(Executor& main, const Clock& clock) {
    // wire() needs the shared_ptr to exist already: inside the constructor weak_from_this() would
    // give an empty pointer and the callbacks would do nothing.
    std::shared_ptr<NotesEditor> editor(new NotesEditor(main, clock));
    editor->wire();
    return editor;
}

NotesEditor::NotesEditor(Executor& main, const Clock& clock)
    : main_(main), clock_(clock), field_(std::make_shared<kit::TextField>(style())) {}

void NotesEditor::wire() {
    // The editor owns the field and the field holds these callbacks, so a strong pointer here
    // would keep both alive forever.
    std::weak_ptr<NotesEditor> weak = weak_from_this();
    field_->onTextChange = [weak] {
        if (auto self = weak.lock()) self->textDidChange();
    };
    field_->onMouseDown = [weak] {
        auto self = weak.lock();
        if (self && self->onFocus) self->onFocus();
    };
    field_->onCancel = [weak] {
        auto self = weak.lock();
        if (self && self->onEscape) self->onEscape();
    };
}

void NotesEditor::setFocused(bool focused) {
    if (focused_ == focused) return;
    focused_ = focused;
    // Calls a copy, so the handler may replace onChange while it runs.
    if (auto change = onChange) change();
}

void NotesEditor::setEmpty(bool empty) {
    if (isEmpty_ == empty) return;
    isEmpty_ = empty;
    if (auto change = onChange) change();
}

void NotesEditor::receive(const std::string& meetingID, long long rev, const std::string& text) {
    // Read before model_.receive() overwrites the id; with no meeting yet, the first revision
    // counts as another meeting.
    const bool sameMeeting = model_.meetingID() && *model_.meetingID() == meetingID;
    const std::string shown = field_->text();
    // The caret may have moved without an edit, so the model gets it before merging.
    model_.moveCaret(kit::charactersBefore(shown, field_->editing().selection().caret));
    const auto splices = model_.receive(meetingID, rev, text, clock_.host());
    if (!sameMeeting) {
        // Another meeting: its text replaces what was shown; unsent typing goes.
        pending_.cancel();
        field_->setText(text);
        setEmpty(field_->isEmpty());
        return;
    }
    if (!splices.empty()) {
        // Only the changed ranges are replaced, the last first so the
        // positions of those before still hold; the caret moves by characters.
        for (auto s = splices.rbegin(); s != splices.rend(); ++s)
            field_->replace(kit::offsetOfCharacter(shown, s->start), kit::offsetOfCharacter(shown, s->end), s->insert,
                            0);
        const size_t caret = kit::offsetOfCharacter(field_->text(), model_.caret());
        field_->setSelection(caret, caret);
    }
    setEmpty(field_->isEmpty());
    schedule();
}

void NotesEditor::textDidChange() {
    const std::string text = field_->text();
    const long long caret = kit::charactersBefore(text, field_->editing().selection().caret);
    model_.userEdit(text, caret, clock_.host());
    setEmpty(text.empty());
    schedule();
}

void NotesEditor::schedule() {
    pending_.cancel();
    auto at = model_.pendingAt();
    if (!at) return;
    std::weak_ptr<NotesEditor> weak = weak_from_this();
    // With a deadline of 10.1, a clock at 10.04 waits 0.06 s and one at 10.3 waits 0.
    pending_ = main_.postAfter(std::max(0.0, *at - clock_.host()), [weak] {
        if (auto self = weak.lock()) self->send();
    });
}

void NotesEditor::send() {
    pending_.cancel();
    deliver(model_.send());
    // A send held back until the one in flight is answered keeps its timer.
    schedule();
}

void NotesEditor::deliver(const std::optional<NotesEditorModel::Edit>& edit) {
    if (edit && onEdit) onEdit(edit->meetingID, edit->baseRev, edit->text);
}

} // namespace zelto
