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
    // The user's text first wherever both sides changed the same place; mine
    // whole when the two edits overlap.
    static std::string merge(std::string_view base, std::string_view theirs, std::string_view mine);
    static long long caret(long long position, const Splice& through);
    // Whether theirs holds the edit from base to edited: a shortest
    // difference of base and theirs passes through the edited text, so every
    // change of the edit is in theirs beside any number of the parent's own.
    // Differences larger than `maxDifference` code points count as not held.
    static constexpr long long maxDifference = 4000;
    static bool holds(std::string_view base, std::string_view edited, std::string_view theirs);
    struct Edit {
        std::string_view base;
        std::string_view edited;
    };
    // Of the edits theirs holds, the one whose text is closest to theirs
    // (fewest code points inserted and deleted; the last of equals); none
    // when it holds none. Each text is read a few times over, never split
    // into characters.
    static std::optional<size_t> closest(const std::vector<Edit>& edits, std::string_view theirs);
    // The text both made alike from base: base with the characters both
    // deleted taken out and, at each place, what both inserted there in
    // common from its start. For a revision that may answer an edit no
    // longer known: the base to merge it against. None when the differences
    // are larger than `maxScript` code points.
    static constexpr long long maxScript = 500;
    static std::optional<std::string> common(std::string_view base, std::string_view theirs, std::string_view mine);
    // Canonical equivalence of whole texts.
    static bool same(std::string_view a, std::string_view b);
    // User-perceived characters in `text`.
    static long long length(std::string_view text);
};

} // namespace zelto
