// The notes editor's model: the text shown, the caret, the parent's revision
// it was last given, and the debounced send of the user's typing. Time comes
// in as an argument (seconds on any monotonic clock); the caller arms a timer
// for `pendingAt()` and calls `tick` when it fires.
//
// The parent answers sends in the order they were sent, each with a new
// revision, and may send revisions of its own in between. One send is in
// flight at a time: the next goes out once a revision answers it, on that
// revision, however late the answer comes, so the parent never merges the
// same typing twice (a second send on a revision without the first's typing
// would bring that typing in again once the first is answered).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/live/notes_merge.h"

namespace zelto {

class NotesEditorModel {
public:
    // Seconds after the last keystroke before the text goes out.
    static constexpr double debounce = 0.1;
    // Seconds the helper, quitting, waits for the answer to a send in flight
    // that typing waits for.
    static constexpr double patience = 5;

    struct Edit {
        std::string meetingID;
        long long baseRev = 0;
        std::string text;
        bool operator==(const Edit&) const = default;
    };

    // A revision from the parent. Gives the splices applied to the text
    // shown, in order, apart and at positions of the text before, so a view
    // can replace only those ranges (the last first); none when the text is
    // unchanged or the revision is older than the one held.
    std::vector<NotesMerge::Splice> receive(const std::string& meetingID, long long rev, const std::string& text,
                                            double now);
    // The user changed the text; `caret` in characters.
    void userEdit(std::string text, long long caret, double now);
    // The user moved the caret.
    void moveCaret(long long caret);
    // Sends now when the text differs from what the parent will hold once it
    // has answered the send in flight; flushes the pending send. While a send
    // waits for its answer, the text goes out as soon as it comes.
    std::optional<Edit> send();
    // Sends when the debounce has run out by `now`.
    std::optional<Edit> tick(double now);

    const std::optional<std::string>& meetingID() const { return meetingID_; }
    long long rev() const { return rev_; }
    const std::string& base() const { return base_; }
    const std::string& text() const { return text_; }
    long long caret() const { return caret_; }
    bool isEmpty() const { return text_.empty(); }
    std::optional<double> pendingAt() const { return pendingAt_; }
    // Typing that has not gone out: it waits for the pause, or for the answer
    // to the send in flight.
    bool waiting() const { return meetingID_ && (pendingAt_ || overdue_); }

private:
    // An edit sent that no revision has answered yet.
    struct Sent {
        long long rev = 0;
        std::string base;  // the text of `rev`
        std::string text;
    };

    std::vector<NotesMerge::Splice> apply(NotesMerge::Merged merged, std::optional<long long> placed = std::nullopt);
    // A revision read: whether it answers the send in flight, its merge with
    // the text shown, and where the caret goes when not through the splices.
    struct Reading {
        bool answered = false;
        NotesMerge::Merged merged;
        std::optional<long long> caret;
    };
    Reading mergeIn(long long rev, const std::string& theirs) const;
    std::optional<Reading> afterTheParents(const Sent& sent, const std::string& first, const std::string& placed,
                                           const std::string& theirs) const;
    static std::string swapped(const std::string& text, long long at, long long first, long long second);
    // What the parent answers to `sent` when it holds the last revision and
    // adds nothing of its own: the send merged into that revision.
    std::string answer(const Sent& sent) const;
    // The parent's text once it has answered the send in flight.
    std::string parentText() const;

    std::optional<std::string> meetingID_;
    long long rev_ = 0;
    std::string base_;
    std::string text_;
    long long caret_ = 0;
    std::optional<double> pendingAt_;
    std::optional<Sent> sent_;
    // A send came due while one was in flight.
    bool overdue_ = false;
};

} // namespace zelto
