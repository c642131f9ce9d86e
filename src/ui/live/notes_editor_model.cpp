#include "ui/live/notes_editor_model.h"

#include <algorithm>

namespace zelto {

std::optional<NotesMerge::Splice> NotesEditorModel::receive(const std::string& meetingID, long long rev,
                                                            const std::string& text, double now) {
    if (meetingID_ && *meetingID_ == meetingID) {
        if (rev < rev_) return std::nullopt;
        const std::string merged = mergeIn(rev, text);
        rev_ = rev;
        base_ = text;
        auto applied = apply(merged);
        if (!NotesMerge::same(merged, text)) pendingAt_ = now + debounce;
        return applied;
    }
    // Another meeting: its text replaces ours; unsent typing is dropped.
    pendingAt_.reset();
    sent_.clear();
    dropped_ = false;
    meetingID_ = meetingID;
    rev_ = rev;
    base_ = text;
    auto applied = NotesMerge::splice(text_, text);
    text_ = text;
    caret_ = std::min(caret_, NotesMerge::length(text_));
    return applied;
}

// The parent's new revision may already hold text this editor sent on an
// older revision; merging that against the older revision would apply the
// user's typing twice. The base is the text sent that the revision holds and
// that is closest to it (a later send may have taken back part of an earlier
// one), else the last revision.
std::string NotesEditorModel::mergeIn(long long rev, const std::string& theirs) {
    std::vector<NotesMerge::Edit> edits;
    std::vector<size_t> at;
    for (size_t i = 0; i < sent_.size(); ++i) {
        if (sent_[i].rev >= rev) continue;
        edits.push_back({sent_[i].base, sent_[i].text});
        at.push_back(i);
    }
    if (auto found = NotesMerge::closest(edits, theirs)) {
        const size_t i = at[*found];
        const std::string base = sent_[i].text;
        // What was sent before it is answered too.
        sent_.erase(sent_.begin(), sent_.begin() + static_cast<long>(i) + 1);
        dropped_ = false;
        return NotesMerge::merge(base, theirs, text_);
    }
    // It may answer a send no longer kept: what it has of the user's typing
    // counts as answered.
    if (dropped_)
        if (auto answered = NotesMerge::common(base_, theirs, text_)) return NotesMerge::merge(*answered, theirs, text_);
    return NotesMerge::merge(base_, theirs, text_);
}

std::optional<NotesMerge::Splice> NotesEditorModel::apply(const std::string& text) {
    if (text == text_) return std::nullopt;
    auto splice = NotesMerge::splice(text_, text);
    const long long before = std::clamp(caret_, 0LL, NotesMerge::length(text_));
    text_ = text;
    caret_ = std::min(NotesMerge::caret(before, splice), NotesMerge::length(text_));
    return splice;
}

void NotesEditorModel::userEdit(std::string text, long long caret, double now) {
    text_ = std::move(text);
    caret_ = std::clamp(caret, 0LL, NotesMerge::length(text_));
    pendingAt_ = now + debounce;
}

void NotesEditorModel::moveCaret(long long caret) {
    caret_ = std::clamp(caret, 0LL, NotesMerge::length(text_));
}

std::optional<NotesEditorModel::Edit> NotesEditorModel::send() {
    pendingAt_.reset();
    if (!meetingID_ || NotesMerge::same(text_, base_)) return std::nullopt;
    // The base stays the parent's last revision until it answers.
    sent_.push_back({rev_, base_, text_});
    if (sent_.size() > keptSends) {
        sent_.erase(sent_.begin());
        dropped_ = true;
    }
    return Edit{*meetingID_, rev_, text_};
}

std::optional<NotesEditorModel::Edit> NotesEditorModel::tick(double now) {
    if (!pendingAt_ || now < *pendingAt_) return std::nullopt;
    return send();
}

} // namespace zelto
