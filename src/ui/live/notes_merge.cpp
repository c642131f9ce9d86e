#include "ui/live/notes_merge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "support/text.h"

namespace zelto {
namespace {

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A text split into grapheme clusters once, each with its NFC form for
// comparison; both view the text (which must outlive them) where they can.
struct Chars {
    std::vector<std::string_view> raw;
    std::vector<std::string_view> key;
    std::deque<std::string> composed;  // the NFC forms that differ in bytes

    explicit Chars(std::string_view text) {
        const std::vector<size_t> starts = graphemeStarts(text);
        raw.reserve(starts.size());
        key.reserve(starts.size());
        for (size_t i = 0; i + 1 < starts.size(); ++i) {
            const std::string_view c = text.substr(starts[i], starts[i + 1] - starts[i]);
            raw.push_back(c);
            if (static_cast<unsigned char>(c[0]) < 0x80 && c.size() <= 2) {
                key.push_back(c);  // ASCII: one character, or CR LF
            } else {
                composed.push_back(nfc(c));
                key.push_back(composed.back());
            }
        }
    }
    Chars(const Chars&) = delete;
    Chars& operator=(const Chars&) = delete;
    long long size() const { return static_cast<long long>(raw.size()); }
    std::string slice(long long from, long long to) const {
        std::string out;
        for (long long i = from; i < to; ++i) out += raw[static_cast<size_t>(i)];
        return out;
    }
};

NotesMerge::Splice spliceOf(const Chars& a, const Chars& b) {
    const long long n = a.size(), m = b.size();
    long long p = 0;
    while (p < n && p < m && a.key[p] == b.key[p]) ++p;
    long long s = 0;
    while (s < n - p && s < m - p && a.key[n - 1 - s] == b.key[m - 1 - s]) ++s;
    return {p, n - s, b.slice(p, m - s)};
}

// Myers' greedy walk from the starts of two sequences of n and m items to
// their ends, `same(x, y)` telling whether item x of the first equals item y
// of the second. Gives the fewest items inserted and deleted; none once it has
// taken more than `budget` steps (diagonals tried and items matched), which
// bounds the rounds to about the square root of twice the budget. With
// `rounds`, keeps the furthest x on the diagonals of each round d (from index
// d(d+1)/2, diagonals -d, -d+2 up to d) for `script`.
template <class Same>
std::optional<long long> walk(long long n, long long m, const Same& same, size_t budget,
                              std::vector<long long>* rounds = nullptr) {
    const long long most = std::min(n + m, static_cast<long long>(std::sqrt(2.0 * static_cast<double>(budget))) + 2);
    std::vector<long long> far(static_cast<size_t>(2 * most + 3), 0);  // furthest x on each diagonal
    auto at = [&](long long k) -> long long& { return far[static_cast<size_t>(k + most + 1)]; };
    size_t steps = 0;
    for (long long d = 0; d <= most; ++d) {
        for (long long k = -d; k <= d; k += 2) {
            long long x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
            long long y = x - k;
            const long long from = x;
            while (x < n && y < m && same(x, y)) ++x, ++y;
            steps += 1 + static_cast<size_t>(x - from);
            at(k) = x;
            if (x >= n && y >= m) return d;
            if (rounds) rounds->push_back(x);
        }
        if (steps > budget) return std::nullopt;
    }
    return std::nullopt;
}

// One place two texts differ: [start, end) of the first became [from, to) of
// the second.
struct Change {
    long long start, end, from, to;
};

// The places of the walk over n and m items, in order; none past `budget`.
// A walk that gives up keeps nothing; one that gets there walks again, keeping
// its rounds, and reads them back from the ends.
// Cells of the table of common subsequences that a walk given up on may
// fill instead: a short text against a long one (a few characters typed over
// beside a long answer added on the same line).
constexpr long long tableCells = 1 << 18;

// The changes from a longest common subsequence read off the table of its
// lengths, matching as early as it can and, of two ways, taking out before
// putting in (what is added goes after what is kept).
template <class Same>
std::vector<Change> scriptByTable(long long n, long long m, const Same& same) {
    const auto width = static_cast<size_t>(m + 1);
    std::vector<uint32_t> rest(static_cast<size_t>(n + 1) * width, 0);  // of a[i..] and b[j..]
    auto at = [&](long long i, long long j) -> uint32_t& { return rest[static_cast<size_t>(i) * width + static_cast<size_t>(j)]; };
    for (long long i = n - 1; i >= 0; --i)
        for (long long j = m - 1; j >= 0; --j) at(i, j) = same(i, j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    std::vector<Change> out;
    long long i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && same(i, j)) {
            ++i, ++j;
            continue;
        }
        Change c{i, i, j, j};
        while ((i < n || j < m) && !(i < n && j < m && same(i, j))) {
            if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1)))
                ++i;
            else
                ++j;
        }
        c.end = i;
        c.to = j;
        out.push_back(c);
    }
    return out;
}

template <class Same>
std::optional<std::vector<Change>> script(long long n, long long m, const Same& same, size_t budget) {
    auto d = walk(n, m, same, budget);
    if (!d) {
        if (n * m <= tableCells) return scriptByTable(n, m, same);
        return std::nullopt;
    }
    std::vector<long long> rounds;
    rounds.reserve(static_cast<size_t>((*d + 1) * (*d + 2) / 2));
    walk(n, m, same, budget, &rounds);

    std::vector<Change> back;
    long long x = n, y = m;
    for (; *d > 0; --*d) {
        const long long r = *d - 1, k = x - y;
        auto far = [&](long long j) { return rounds[static_cast<size_t>(r * (r + 1) / 2 + (j + r) / 2)]; };
        const bool down = k == -*d || (k != *d && far(k - 1) < far(k + 1));  // an insertion
        const long long px = down ? far(k + 1) : far(k - 1);
        const long long py = px - (down ? k + 1 : k - 1);
        // The step ends at (ex, ey); items matched from there to (x, y).
        const long long ex = down ? px : px + 1, ey = down ? py + 1 : py;
        if (!back.empty() && back.back().start == ex && back.back().from == ey) {
            back.back().start = px;
            back.back().from = py;
        } else {
            back.push_back({px, ex, py, ey});
        }
        x = px;
        y = py;
    }
    std::reverse(back.begin(), back.end());
    return back;
}

// Steps a walk over n and m items may take: a few passes over both.
size_t budgetFor(long long n, long long m) { return static_cast<size_t>(8 * (n + m) + 256); }

// The places where [a0, a1) of a became [b0, b1) of b, by characters; none
// past the walk's budget. The ends both share are left out first.
std::optional<std::vector<Change>> placesByCharacter(const Chars& a, long long a0, long long a1, const Chars& b,
                                                     long long b0, long long b1) {
    while (a0 < a1 && b0 < b1 && a.key[a0] == b.key[b0]) ++a0, ++b0;
    while (a1 > a0 && b1 > b0 && a.key[a1 - 1] == b.key[b1 - 1]) --a1, --b1;
    if (a0 == a1 || b0 == b1) return std::vector<Change>{{a0, a1, b0, b1}};
    auto same = [&](long long x, long long y) { return a.key[a0 + x] == b.key[b0 + y]; };
    auto out = script(a1 - a0, b1 - b0, same, budgetFor(a1 - a0, b1 - b0));
    if (out)
        for (auto& c : *out) c = {c.start + a0, c.end + a0, c.from + b0, c.to + b0};
    return out;
}

// Where each line of [from, to) starts, and `to` last; a line ends after a
// line break.
std::vector<long long> lineStarts(const Chars& text, long long from, long long to) {
    std::vector<long long> out{from};
    for (long long i = from; i < to; ++i)
        if (i + 1 < to && text.key[i].back() == '\n') out.push_back(i + 1);
    out.push_back(to);
    return out;
}

// Whether [from, to) of `text` holds a whole line: from a line's start to
// its break, or to the end of the text.
bool holdsLine(const Chars& text, long long from, long long to) {
    long long i = from;
    while (i < to && i > 0 && text.key[i - 1].back() != '\n') ++i;
    if (i >= to) return false;
    if (to == text.size()) return true;
    for (; i < to; ++i)
        if (text.key[i].back() == '\n') return true;
    return false;
}

// The places where `whole` (a splice of a into b) changed a: its edit script
// by lines, then each changed run of lines by characters, so a long answer
// added counts as a few lines rather than thousands of characters. None when
// the walk over the lines runs out of its budget; a run of lines whose walk
// over characters does stays one place. `joined`: changes with only a chance
// match between them count as one (below).
std::optional<std::vector<Change>> places(const Chars& a, const Chars& b, const NotesMerge::Splice& whole,
                                          bool joined = true) {
    const long long bEnd = b.size() - (a.size() - whole.end);
    if (whole.start == whole.end) {
        // Lines put in go in at a line's start, where the text before them
        // allows it (the splice puts them as late as it can).
        long long at = whole.start, to = bEnd;
        while (at > 0 && a.key[at - 1].back() != '\n' && a.key[at - 1] == b.key[to - 1]) --at, --to;
        if ((at == 0 || a.key[at - 1].back() == '\n') && b.key[to - 1].back() == '\n')
            return std::vector<Change>{{at, at, at, to}};
        return std::vector<Change>{{whole.start, whole.end, whole.start, bEnd}};
    }
    if (whole.start == bEnd) return std::vector<Change>{{whole.start, whole.end, whole.start, bEnd}};
    // Whole lines of both: out to the line breaks in the ends both share.
    long long a0 = whole.start, a1 = whole.end, b1 = bEnd;
    while (a0 > 0 && a.key[a0 - 1].back() != '\n') --a0;
    while (a1 < a.size() && (a.key[a1 - 1].back() != '\n' || b1 == 0 || b.key[b1 - 1].back() != '\n')) ++a1, ++b1;
    const long long b0 = a0;
    const std::vector<long long> aStarts = lineStarts(a, a0, a1), bStarts = lineStarts(b, b0, b1);
    std::unordered_map<std::string, uint32_t> known;
    // The last line of a text counts as ending with a line break, so that it
    // is the same line as one with its break that more lines follow.
    auto ids = [&known](const Chars& text, const std::vector<long long>& starts) {
        std::vector<uint32_t> out;
        out.reserve(starts.size() - 1);
        std::string line;
        for (size_t l = 0; l + 1 < starts.size(); ++l) {
            line.clear();
            for (long long i = starts[l]; i < starts[l + 1]; ++i) line += text.key[i];
            if (starts[l + 1] == text.size() && (line.empty() || line.back() != '\n')) line += '\n';
            out.push_back(known.try_emplace(line, static_cast<uint32_t>(known.size())).first->second);
        }
        return out;
    };
    // Whether a text ends, at its range's end, without its last line's break.
    const bool aOpen = a1 == a.size() && a.key[a1 - 1].back() != '\n';
    const bool bOpen = b1 == b.size() && b1 > 0 && b.key[b1 - 1].back() != '\n';
    const std::vector<uint32_t> aLines = ids(a, aStarts), bLines = ids(b, bStarts);
    const auto n = static_cast<long long>(aLines.size()), m = static_cast<long long>(bLines.size());
    // A step over lines costs about what one over characters does: the
    // budget of the characters.
    auto same = [&](long long x, long long y) { return aLines[x] == bLines[y]; };
    const auto byLine = script(n, m, same, budgetFor(a1 - a0, b1 - b0));
    if (!byLine) return std::nullopt;
    std::vector<Change> out;
    auto add = [&a, &out, joined](const Change& c) {
        out.push_back(c);
        if (!joined) return;
        // A run both share that is no longer than the changes on either side
        // of it, and holds no whole line, is taken as chance (a space, a line
        // break), not as two places: otherwise a character could go at one of
        // them and come back at the other, and only one of them apply.
        while (out.size() >= 2) {
            const Change &x = out[out.size() - 2], &y = out.back();
            const long long between = y.start - x.end;
            if (between > std::max(x.end - x.start, x.to - x.from) ||
                between > std::max(y.end - y.start, y.to - y.from) || holdsLine(a, x.end, y.start))
                break;
            const Change both{x.start, y.end, x.from, y.to};
            out.pop_back();
            out.back() = both;
        }
    };
    // The characters of a run of lines. One at the end of a text whose last
    // line went without its break (matched with a line that has it) starts
    // at that break of the other's.
    auto charactersOf = [&](const Change& lines) {
        Change c{aStarts[lines.start], aStarts[lines.end], bStarts[lines.from], bStarts[lines.to]};
        if (aOpen && c.start == a.size() && c.end == a.size() && c.to > c.from && c.from > 0) --c.from;
        if (bOpen && c.from == b.size() && c.to == b.size() && c.end > c.start && c.start > 0) --c.start;
        return c;
    };
    auto byCharacter = [&](const Change& lines) {
        const Change c = charactersOf(lines);
        return placesByCharacter(a, c.start, c.end, b, c.from, c.to);
    };
    // A run of lines too changed for one walk that puts in as many lines as
    // it takes out, each alike the one in its place (half of it or more kept):
    // lines changed where they are, each told by itself.
    auto lineByLine = [&](const Change& lines) -> std::optional<std::vector<Change>> {
        if (lines.end - lines.start != lines.to - lines.from) return std::nullopt;
        std::vector<Change> found;
        for (long long i = 0; i < lines.end - lines.start; ++i) {
            const Change line{lines.start + i, lines.start + i + 1, lines.from + i, lines.from + i + 1};
            const auto inLine = byCharacter(line);
            if (!inLine) return std::nullopt;
            const long long aLength = aStarts[line.end] - aStarts[line.start];
            const long long bLength = bStarts[line.to] - bStarts[line.from];
            long long kept = aLength;
            for (const Change& c : *inLine) kept -= c.end - c.start;
            if (2 * kept < std::max(aLength, bLength)) return std::nullopt;
            found.insert(found.end(), inLine->begin(), inLine->end());
        }
        return found;
    };
    for (const Change& lines : *byLine) {
        auto found = byCharacter(lines);
        if (!found) found = lineByLine(lines);
        if (found)
            for (const Change& c : *found) add(c);
        else
            add(charactersOf(lines));
    }
    // Last lines matched where one of them has its break and the other not.
    if (byLine->empty() || byLine->back().end < n || byLine->back().to < m) {
        if (aOpen && !bOpen && b1 == b.size()) add({a1, a1, b1 - 1, b1});
        if (bOpen && !aOpen && a1 == a.size()) add({a1 - 1, a1, b1, b1});
    }
    return out;
}

// `text` with `splices` (in order, apart) made.
std::string applied(const Chars& text, const std::vector<NotesMerge::Splice>& splices) {
    std::string out;
    long long at = 0;
    for (const auto& s : splices) {
        out += text.slice(at, s.start);
        out += s.insert;
        at = s.end;
    }
    return out + text.slice(at, text.size());
}

// The places where b differs from a, each as the walk found it; one, the
// whole splice, when they are too scattered to tell.
std::vector<Change> changesOf(const Chars& a, const Chars& b) {
    const NotesMerge::Splice whole = spliceOf(a, b);
    if (auto found = places(a, b, whole, false)) return std::move(*found);
    return {{whole.start, whole.end, whole.start, b.size() - (a.size() - whole.end)}};
}

// Whether [from, to) of `text` stands in the text that `changes` make of it,
// where it was: on a line of its own that was not broken up, most of it
// kept and little put in it, its ends changed only in place, and nothing of
// the other text's own between it and what comes before it; or between it
// and what follows, when it starts a line (a parent that merges by lines puts
// its own lines before the user's) or `eitherEnd` (text taken out: text of
// the parent's own that ends with it by chance is rare); or, where it makes
// up whole lines, only whole lines of the other's on both sides (a heading
// before it, an answer after it). A run the other text holds only by chance,
// inside text of its own, stands on neither side. What a change takes out
// counts wherever it could equally have been taken: beside a run of the same
// characters, the copy gone may be this one.
bool stands(const Chars& text, const Chars& other, long long from, long long to, const std::vector<Change>& changes,
            bool eitherEnd) {
    // Its line: a change that breaks the line around it (lines put in
    // inside it, not before or after it) has matched the line elsewhere, so
    // nothing of it is where it was.
    long long lineStart = from, lineEnd = to;
    while (lineStart > 0 && text.key[lineStart - 1].back() != '\n') --lineStart;
    if (to > from && text.key[to - 1].back() == '\n')
        lineEnd = to - 1;  // it ends its line
    else
        while (lineEnd < text.size() && text.key[lineEnd].back() != '\n') ++lineEnd;
    long long gone = 0, added = 0;
    for (const Change& c : changes) {
        if (c.start > lineEnd || c.end < lineStart || c.to == c.from) continue;
        long long breaks = 0;
        for (long long i = c.from; i < c.to; ++i) breaks += other.key[i].back() == '\n';
        if (breaks == 0) continue;
        const bool before = c.start == c.end && c.start == lineStart && other.key[c.to - 1].back() == '\n';
        const bool after = c.start == lineEnd && other.key[c.from].front() == '\n';
        if (!before && !after) return false;
    }
    bool left = true, right = true;
    // Whether all that stands beside it is whole lines of the other text's
    // put in before and after the line it makes up.
    const bool ownLine = (from == 0 || text.key[from - 1].back() == '\n') &&
                         (to == text.size() || text.key[to].front() == '\n' || text.key[to - 1].back() == '\n');
    bool linesBefore = ownLine, linesAfter = ownLine;
    for (const Change& c : changes) {
        const bool inPlace = c.end > c.start && c.to - c.from == c.end - c.start;
        const bool putIn = c.start == c.end && c.to > c.from;

        long long start = c.start, end = c.end;
        if (end > start) {
            while (start > 0 && text.key[start - 1] == text.key[end - 1]) --start, --end;
            long long s = c.start, e = c.end;
            while (e < text.size() && text.key[s] == text.key[e]) ++s, ++e;
            end = e;
        }
        const long long over = std::min(end, to) - std::max(start, from);
        const bool inside = start > from && end < to;
        if (end > start && over > 0) {
            // Inside it a few changes; at its ends only characters changed
            // in place (a capital for a small letter).
            if (!inside && (c.start < from || c.end > to || !inPlace)) return false;
            gone += c.end - c.start;
        }
        if (inside) added += c.to - c.from;
        // Beside it, only characters changed in place leave it where it was.
        if ((start <= from && from < end) || (start <= from && from == end && !inPlace)) {
            left = false;
            linesBefore = linesBefore && putIn && c.start == from && other.key[c.to - 1].back() == '\n';
        }
        if ((start < to && to <= end) || (start == to && to <= end && !inPlace)) {
            right = false;
            linesAfter = linesAfter && putIn && c.start == to &&
                         (text.key[to - 1].back() == '\n' ? other.key[c.to - 1].back() == '\n'
                                                             : other.key[c.from].front() == '\n');
        }
    }
    if (2 * gone > to - from || 2 * added > to - from) return false;
    const bool startsLine = from == 0 || text.key[from - 1].back() == '\n' || text.key[from].front() == '\n';
    return left || (right && (eitherEnd || startsLine)) || (linesBefore && linesAfter);
}

bool lineBreaks(const Chars& text, long long from, long long to) {
    for (long long i = from; i < to; ++i)
        if (text.key[i] != "\n") return false;
    return true;
}

} // namespace

bool NotesMerge::same(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isAscii(a) && isAscii(b)) return false;
    return nfc(a) == nfc(b);
}

long long NotesMerge::length(std::string_view text) {
    return text.empty() ? 0 : static_cast<long long>(graphemeCount(text));
}

NotesMerge::Splice NotesMerge::splice(std::string_view from, std::string_view to) {
    return spliceOf(Chars(from), Chars(to));
}

std::string NotesMerge::merge(std::string_view base, std::string_view theirs, std::string_view mine, Order order) {
    return mergeOnto(base, theirs, mine, order).text;
}

NotesMerge::Merged NotesMerge::mergeOnto(std::string_view base, std::string_view theirs, std::string_view mine,
                                         Order order) {
    if (same(theirs, base) || same(theirs, mine)) return {std::string(mine), {}};
    const Chars th(theirs), mi(mine);
    if (same(mine, base)) {
        // Only the parent changed something: each place its own splice, so a
        // caret between them moves by those before it.
        const Splice whole = spliceOf(mi, th);
        std::vector<Splice> splices;
        if (auto found = places(mi, th, whole))
            for (const Change& p : *found) splices.push_back({p.start, p.end, th.slice(p.from, p.to)});
        else
            splices.push_back(whole);
        return {std::string(theirs), std::move(splices)};
    }

    const Chars c(base);
    const Splice t = spliceOf(c, th), m = spliceOf(c, mi);
    std::vector<Change> parent;
    // The parent's change as the places of its script even where its one
    // splice lies apart from the user's: the splice may end in a run that
    // only looks alike (lines of the parent's that differ by a word), which
    // would put what it added at the user's place on the wrong side of it.
    if (auto found = places(c, th, t)) {
        parent = std::move(*found);
    } else if (t.start >= m.end || m.start >= t.end) {
        parent.push_back({t.start, t.end, t.start, th.size() - (c.size() - t.end)});
    } else {
        // Too scattered to tell apart: the user's text whole; the editor sends
        // it on top of the new revision.
        return {std::string(mine), {}};
    }
    // The user's change as the places of its own script, so that a change of
    // the parent's between two of them (a line of its own between two lines
    // the user edited) applies too.
    std::vector<Change> user{{m.start, m.end, m.start, mi.size() - (c.size() - m.end)}};
    if (m.start != m.end && user[0].from != user[0].to)
        if (auto own = places(c, mi, m)) user = std::move(*own);
    std::vector<Splice> splices;
    bool firstAfter = true;
    for (Change p : parent) {
        std::string insert = th.slice(p.from, p.to);
        // Made on both sides: once.
        if (std::any_of(user.begin(), user.end(), [&](const Change& u) {
                return p.start == u.start && p.end == u.end && same(insert, mi.slice(u.from, u.to));
            }))
            continue;
        // Both put text in at one place: the user's first, unless asked
        // otherwise. Text put in just after the user's that could as well
        // have gone in at the user's place (it ends with what lies between)
        // counts as put in there.
        if (order == Order::theirsFirst && m.start == m.end && p.start == p.end && p.start > m.start && firstAfter) {
            const long long k = p.start - m.start;
            bool slides = k <= p.to - p.from;
            for (long long i = 0; slides && i < k; ++i) slides = th.key[p.to - k + i] == c.key[m.start + i];
            if (slides) {
                insert = th.slice(p.to - k, p.to) + th.slice(p.from, p.to - k);
                p.start = p.end = m.start;
            }
        }
        if (p.start >= m.end) firstAfter = false;
        // Where both changed the same place, the user's text stays.
        if (std::any_of(user.begin(), user.end(), [&p](const Change& u) { return p.start < u.end && u.start < p.end; }))
            continue;
        // Whole lines of the parent's put in at a line's start go before
        // text of the user's put in there that does not end its line, which
        // would otherwise run on into the parent's first line.
        const bool lines = p.start == p.end && p.to > p.from && th.key[p.to - 1].back() == '\n' &&
                           (p.start == 0 || c.key[p.start - 1].back() == '\n');
        long long shift = 0;
        for (const Change& u : user) {
            const bool sameInsertion = u.start == u.end && p.start == p.end && u.start == p.start;
            const bool theirsFirst =
                order == Order::theirsFirst || (lines && u.to > u.from && mi.key[u.to - 1].back() != '\n');
            if (u.end < p.start || (u.end == p.start && !(sameInsertion && theirsFirst)))
                shift += (u.to - u.from) - (u.end - u.start);
        }
        splices.push_back({p.start + shift, p.end + shift, std::move(insert)});
    }
    return {applied(mi, splices), std::move(splices)};
}

// The edit's changes, as places: each run it put in must stand in theirs at
// its place (an answer may bring text of the parent's own on either side),
// and no run it took out may still stand at its place, any copy of it just
// before it counting as its place. A run of line breaks only reads two ways
// where the parent put text in beside it: the parent's own text starts a
// line of its own, so the reading is the one in which that text starts with
// a line break.
bool NotesMerge::holds(std::string_view base, std::string_view edited, std::string_view theirs) {
    if (same(edited, base) || same(theirs, edited)) return true;
    if (same(theirs, base)) return false;
    const Chars b(base), e(edited), t(theirs);
    const std::vector<Change> edit = changesOf(b, e);
    const std::vector<Change> beyond = changesOf(e, t);
    // Whether [from, to) of `text` is line breaks only and the parent put
    // text in beside it that cannot start a line there: read this way, the
    // parent's own text would be glued on.
    auto glued = [&t](const Chars& text, long long from, long long to, const std::vector<Change>& changes) {
        // A run that ends a line, and text put in right after it that does
        // not end its own: glued onto the line that follows.
        if (to > from && to < text.size() && text.key[to - 1].back() == '\n' && text.key[to].front() != '\n' &&
            std::any_of(changes.begin(), changes.end(), [&](const Change& c) {
                return c.start == to && c.end == to && c.to > c.from && t.key[c.to - 1].back() != '\n';
            }))
            return true;
        if (!lineBreaks(text, from, to)) return false;
        return std::any_of(changes.begin(), changes.end(), [&](const Change& c) {
            if (c.start != c.end || c.to == c.from || (c.start != from && c.start != to)) return false;
            // Text put in after a line break may as well end with it instead.
            const bool startsLine = t.key[c.from].front() == '\n' ||
                                    (t.key[c.to - 1].back() == '\n' && c.start > 0 && text.key[c.start - 1].back() == '\n');
            return !startsLine;
        });
    };
    for (const Change& c : edit)
        if (c.to > c.from && (!stands(e, t, c.from, c.to, beyond, false) || glued(e, c.from, c.to, beyond))) return false;
    const std::vector<Change> without = changesOf(b, t);
    return std::none_of(edit.begin(), edit.end(), [&](const Change& c) {
        if (c.end == c.start) return false;
        // The copy taken out may be any of a run of twins before it: it
        // stands only where each of them does.
        for (long long start = c.start, end = c.end;; --start, --end) {
            if (!stands(b, t, start, end, without, true) || glued(b, start, end, without)) return false;
            if (start == 0 || b.key[start - 1] != b.key[end - 1]) return true;
        }
    });
}

long long NotesMerge::caret(long long position, const Splice& through) {
    if (position <= through.start) return position;
    const long long inserted = length(through.insert);
    if (position < through.end) return through.start + inserted;
    return position - (through.end - through.start) + inserted;
}

} // namespace zelto
