// Three-way merge of the user's notes with the parent's revisions, the one
// edit between two texts, and where the caret goes across such an edit.
// Positions count user-perceived characters (extended grapheme clusters) and
// characters compare by canonical equivalence, so a precomposed "é" equals
// "e" plus a combining accent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

struct NotesMerge {
    NotesMerge() = delete;

    // Replace the characters [start, end) of the from text with `insert`.
    struct Splice {
        long long start = 0;
        long long end = 0;
        std::string insert;
        bool operator==(const Splice&) const = default;
    };

    // Common prefix first, then the common suffix of what is left, so a
    // repeated character inserted is placed as late as possible.
    static Splice splice(std::string_view from, std::string_view to);
    // The user's text first wherever both sides changed the same place. The
    // user's change counts as one edit, the parent's as the places its edit
    // script changes: each place apart from the user's edit applies, and the
    // user's text stays where they meet. A parent's change too scattered to
    // tell within a bounded walk (a small multiple of the texts' length) counts
    // as one edit, so mine stays whole when it meets the user's.
    // Where both sides put text in at one place, the user's comes first; a
    // parent that puts its own first is read with `theirsFirst`. Whole lines
    // of the parent's put in at a line's start go first either way where the
    // user's text there does not end its line.
    enum class Order { mineFirst, theirsFirst };
    static std::string merge(std::string_view base, std::string_view theirs, std::string_view mine,
                             Order order = Order::mineFirst);
    // The merge as what it changes in mine: `splices` in order and apart, at
    // positions of mine, turn mine into `text` (up to canonical equivalence).
    struct Merged {
        std::string text;
        std::vector<Splice> splices;
    };
    static Merged mergeOnto(std::string_view base, std::string_view theirs, std::string_view mine,
                            Order order = Order::mineFirst);
    static long long caret(long long position, const Splice& through);
    // Whether theirs is the edited text with changes of the parent's own
    // rather than base with them: the edit's own change stands in it at its
    // place, whatever text of the parent's lies beside it (not how close the
    // texts are: a line of the parent's may hold the typed characters in
    // order). An edit that changes nothing counts as held. Cost: three
    // difference walks as the merge's, each bounded.
    static bool holds(std::string_view base, std::string_view edited, std::string_view theirs);
    // Canonical equivalence of whole texts.
    static bool same(std::string_view a, std::string_view b);
    // User-perceived characters in `text`.
    static long long length(std::string_view text);
};

} // namespace zelto
