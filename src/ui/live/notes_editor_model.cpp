#include "ui/live/notes_editor_model.h"

#include <algorithm>

#include "support/text.h"

namespace zelto {

std::vector<NotesMerge::Splice> NotesEditorModel::receive(const std::string& meetingID, long long rev,
                                                          const std::string& text, double now) {
    if (meetingID_ && *meetingID_ == meetingID) {
        if (rev < rev_) return {};
        Reading reading = mergeIn(rev, text);
        if (reading.answered) sent_.reset();
        auto applied = apply(std::move(reading.merged), reading.caret);
        rev_ = rev;
        base_ = text;
        if (!NotesMerge::same(text_, parentText())) {
            // Typing the parent has not seen: on top of this revision, at once
            // when a send came due while this one was awaited.
            pendingAt_ = overdue_ ? now : now + debounce;
        } else {
            overdue_ = false;
            pendingAt_.reset();
        }
        return applied;
    }
    // Another meeting: its text replaces ours; unsent typing is dropped.
    pendingAt_.reset();
    sent_.reset();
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

std::string NotesEditorModel::parentText() const { return sent_ ? answer(*sent_) : base_; }

// A revision answers the send in flight or is one of the parent's own. It
// answers it when the send's change stands in it at its place, against the
// last revision with the send merged in as this editor merges (the user's
// text first where both put text in at one place) or as a parent that merges
// by lines may (its own first); the parent's own changes are then what it
// adds to that answer, and the typing since rebases onto them.
NotesEditorModel::Reading NotesEditorModel::mergeIn(long long rev, const std::string& theirs) const {
    using Order = NotesMerge::Order;
    if (sent_ && sent_->rev < rev) {
        const Sent& sent = *sent_;
        const std::string first = answer(sent);
        // Where both readings hold, the one the revision adds less to.
        std::optional<std::string> held;
        if (NotesMerge::holds(base_, first, theirs)) held = first;
        if (!held || !NotesMerge::same(*held, theirs)) {
            std::string placed = NotesMerge::merge(sent.base, base_, sent.text, Order::theirsFirst);
            if (placed != first && NotesMerge::holds(base_, placed, theirs)) {
                auto added = [&theirs](const std::string& from) {
                    const auto s = NotesMerge::splice(from, theirs);
                    return s.end - s.start + NotesMerge::length(s.insert);
                };
                if (!held || added(placed) < added(*held)) held = std::move(placed);
            }
        }
        if (held) {
            if (*held != first)
                if (auto reading = afterTheParents(sent, first, *held, theirs)) {
                    reading->answered = true;
                    return *reading;
                }
            return {true, NotesMerge::mergeOnto(*held, theirs, text_), std::nullopt};
        }
    }
    return {false, NotesMerge::mergeOnto(base_, theirs, text_), std::nullopt};
}

// The answer `theirs` holds the send with the parent's text at its place
// first (`placed`), where the text shown has the user's first (`first`, and
// what was typed since). What is shown follows the parent: the user's text
// there moves behind the parent's, with what was typed into it or right after
// it, and the caret there; typing elsewhere stays. Where the typing since
// meets the parent's text there, the parent's answer is read in the user's
// order instead (the editor then sends it so).
std::optional<NotesEditorModel::Reading> NotesEditorModel::afterTheParents(const Sent& sent, const std::string& first,
                                                                           const std::string& placed,
                                                                           const std::string& theirs) const {
    // The user's text [at, at + own) of `first`, the parent's right after it.
    const auto user = NotesMerge::splice(sent.base, sent.text);
    if (user.start != user.end) return std::nullopt;
    long long at = user.start, parents = -1;
    for (const auto& s : NotesMerge::mergeOnto(sent.base, base_, sent.text, NotesMerge::Order::theirsFirst).splices) {
        if (s.start == s.end && s.start == user.start)
            parents = NotesMerge::length(s.insert);
        else if (s.end <= user.start)
            at += NotesMerge::length(s.insert) - (s.end - s.start);
    }
    if (parents < 0) return std::nullopt;
    const long long own = NotesMerge::length(user.insert);
    auto typed = NotesMerge::splice(first, text_);
    // Typing put in a little after the user's text there that could as well
    // have gone in right after it (it ends with what lies between) did.
    if (typed.start == typed.end && typed.start > at + own) {
        const std::vector<std::string> in = graphemes(typed.insert), before = graphemes(first);
        const auto k = static_cast<size_t>(typed.start - at - own);
        if (k <= in.size() &&
            std::equal(in.end() - static_cast<long>(k), in.end(), before.begin() + (at + own))) {
            std::string rotated;
            for (size_t i = in.size() - k; i < in.size(); ++i) rotated += in[i];
            for (size_t i = 0; i < in.size() - k; ++i) rotated += in[i];
            typed = {at + own, at + own, rotated};
        }
    }
    const long long grown = NotesMerge::length(typed.insert) - (typed.end - typed.start);
    long long shownAt = at, shownOwn = own;
    const bool insertion = typed.start == typed.end;
    if (typed.start >= at && typed.end <= at + own)
        shownOwn += grown;
    else if (typed.end < at || (insertion && typed.end == at))
        shownAt += grown;
    else if (typed.start < at + own + parents || (!insertion && typed.start == at + own + parents)) {
        // The typing meets the parent's text there, or ends right before the
        // user's (a line break typed twice reads either way): the answer in
        // the user's order.
        const auto beyond = NotesMerge::splice(placed, theirs);
        long long theirsAt = at;
        if (beyond.end <= at)
            theirsAt += NotesMerge::length(beyond.insert) - (beyond.end - beyond.start);
        else if (beyond.start < at + own + parents)
            return std::nullopt;
        return Reading{false, NotesMerge::mergeOnto(first, swapped(theirs, theirsAt, parents, own), text_), std::nullopt};
    }
    const std::string moved = swapped(text_, shownAt, shownOwn, parents);
    auto merged = NotesMerge::mergeOnto(placed, theirs, moved);
    long long caret = caret_;
    if (caret >= shownAt && caret <= shownAt + shownOwn)
        caret += parents;
    else if (caret > shownAt + shownOwn && caret < shownAt + shownOwn + parents)
        caret -= shownOwn;
    for (auto s = merged.splices.rbegin(); s != merged.splices.rend(); ++s) caret = NotesMerge::caret(caret, *s);
    auto shown = NotesMerge::splice(text_, merged.text);
    return Reading{false, {std::move(merged.text), {std::move(shown)}}, caret};
}

// `text` with its characters [at, at + first) and the `second` after them
// swapped; unchanged when it is too short.
std::string NotesEditorModel::swapped(const std::string& text, long long at, long long first, long long second) {
    const std::vector<std::string> chars = graphemes(text);
    if (at < 0 || at + first + second > static_cast<long long>(chars.size())) return text;
    std::string out;
    auto add = [&](long long a, long long b) {
        for (long long i = a; i < b; ++i) out += chars[static_cast<size_t>(i)];
    };
    add(0, at);
    add(at + first, at + first + second);
    add(at, at + first);
    add(at + first + second, static_cast<long long>(chars.size()));
    return out;
}

// The caret moves through the splices from the last, whose positions hold
// until the ones before it are made; or goes where it was `placed`.
std::vector<NotesMerge::Splice> NotesEditorModel::apply(NotesMerge::Merged merged, std::optional<long long> placed) {
    if (merged.text == text_) return {};
    long long caret = std::clamp(caret_, 0LL, NotesMerge::length(text_));
    for (auto s = merged.splices.rbegin(); s != merged.splices.rend(); ++s) caret = NotesMerge::caret(caret, *s);
    if (placed) caret = *placed;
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

std::optional<NotesEditorModel::Edit> NotesEditorModel::send() {
    pendingAt_.reset();
    if (!meetingID_ || NotesMerge::same(text_, parentText())) {
        overdue_ = false;
        return std::nullopt;
    }
    if (sent_) {
        // It goes out with the answer.
        overdue_ = true;
        return std::nullopt;
    }
    // The base stays the parent's last revision until it answers.
    sent_ = Sent{rev_, base_, text_};
    overdue_ = false;
    return Edit{*meetingID_, rev_, text_};
}

std::optional<NotesEditorModel::Edit> NotesEditorModel::tick(double now) {
    if (!pendingAt_ || now < *pendingAt_) return std::nullopt;
    return send();
}

} // namespace zelto
