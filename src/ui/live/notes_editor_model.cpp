#include "ui/live/notes_editor_model.h"

#include <algorithm>

namespace zelto {

std::vector<NotesMerge::Splice> NotesEditorModel::receive(const std::string& meetingID, long long rev,
                                                          const std::string& text, double now) {
    if (meetingID_ && *meetingID_ == meetingID) {
        if (rev < rev_) return {};
        auto applied = apply(mergeIn(rev, text));
        rev_ = rev;
        base_ = text;
        if (!NotesMerge::same(text_, parentText())) {
            // Typing the parent has not seen: on top of this revision, at once
            // when a send came due while this one was awaited.
            pendingAt_ = overdue_ ? now : now + debounce;
        } else {
            pendingAt_.reset();
            overdue_ = false;
        }
        return applied;
    }
    // Another meeting: its text replaces ours; unsent typing is dropped.
    pendingAt_.reset();
    sent_.clear();
    overdue_ = false;
    meetingID_ = meetingID;
    rev_ = rev;
    base_ = text;
    std::vector<NotesMerge::Splice> applied{NotesMerge::splice(text_, text)};
    text_ = text;
    caret_ = std::min(caret_, NotesMerge::length(text_));
    return applied;
}

std::string NotesEditorModel::answer(const Sent& sent) const { return NotesMerge::merge(sent.base, base_, sent.text); }

std::string NotesEditorModel::parentText() const { return sent_.empty() ? base_ : answer(sent_.back()); }

// The parent answers sends in order, so a revision answers the oldest send in
// flight or none (a revision of the parent's own). It answers it when it holds
// the send's change against the last revision; the parent's own changes are
// then what it adds to the expected answer, and the typing since rebases onto
// them. Later sends are tried only after the first (a send kept past
// `patience`, whose answer was not recognised).
NotesMerge::Merged NotesEditorModel::mergeIn(long long rev, const std::string& theirs) {
    for (size_t i = 0; i < sent_.size() && sent_[i].rev < rev; ++i) {
        std::string expected = answer(sent_[i]);
        if (NotesMerge::holds(base_, expected, theirs)) {
            sent_.erase(sent_.begin(), sent_.begin() + static_cast<long>(i) + 1);
            return NotesMerge::mergeOnto(expected, theirs, text_);
        }
    }
    return NotesMerge::mergeOnto(base_, theirs, text_);
}

// The caret moves through the splices from the last, whose positions hold
// until the ones before it are made.
std::vector<NotesMerge::Splice> NotesEditorModel::apply(NotesMerge::Merged merged) {
    if (merged.text == text_) return {};
    long long caret = std::clamp(caret_, 0LL, NotesMerge::length(text_));
    for (auto s = merged.splices.rbegin(); s != merged.splices.rend(); ++s) caret = NotesMerge::caret(caret, *s);
    text_ = std::move(merged.text);
    caret_ = std::min(caret, NotesMerge::length(text_));
    return std::move(merged.splices);
}

void NotesEditorModel::userEdit(std::string text, long long caret, double now) {
    text_ = std::move(text);
    caret_ = std::clamp(caret, 0LL, NotesMerge::length(text_));
    pendingAt_ = now + debounce;
}

void NotesEditorModel::moveCaret(long long caret) {
    caret_ = std::clamp(caret, 0LL, NotesMerge::length(text_));
}

std::optional<NotesEditorModel::Edit> NotesEditorModel::send(double now) {
    pendingAt_.reset();
    if (!meetingID_ || NotesMerge::same(text_, parentText())) {
        overdue_ = false;
        return std::nullopt;
    }
    if (!sent_.empty() && now < sent_.back().at + patience) {
        // It goes out with the answer.
        overdue_ = true;
        pendingAt_ = sent_.back().at + patience;
        return std::nullopt;
    }
    // The base stays the parent's last revision until it answers.
    sent_.push_back({rev_, base_, text_, now});
    if (sent_.size() > keptSends) sent_.erase(sent_.begin());
    overdue_ = false;
    return Edit{*meetingID_, rev_, text_};
}

std::optional<NotesEditorModel::Edit> NotesEditorModel::tick(double now) {
    if (!pendingAt_ || now < *pendingAt_) return std::nullopt;
    return send(now);
}

} // namespace zelto
