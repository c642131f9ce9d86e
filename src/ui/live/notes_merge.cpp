#include "ui/live/notes_merge.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <unicode/utf8.h>

#include "support/text.h"

namespace zelto {
namespace {

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A text split into grapheme clusters once, each with its NFC form for
// comparison.
struct Chars {
    std::vector<std::string> raw;
    std::vector<std::string> key;

    explicit Chars(std::string_view text) : raw(text.empty() ? std::vector<std::string>{} : graphemes(text)) {
        key.reserve(raw.size());
        for (const auto& c : raw) key.push_back(isAscii(c) ? c : nfc(c));
    }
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
template <class Same>
std::optional<std::vector<Change>> script(long long n, long long m, const Same& same, size_t budget) {
    auto d = walk(n, m, same, budget);
    if (!d) return std::nullopt;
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
// over characters does stays one place.
std::optional<std::vector<Change>> places(const Chars& a, const Chars& b, const NotesMerge::Splice& whole) {
    const long long bEnd = b.size() - (a.size() - whole.end);
    if (whole.start == whole.end || whole.start == bEnd) return std::vector<Change>{{whole.start, whole.end, whole.start, bEnd}};
    // Whole lines: out to the line breaks in the ends both share.
    long long a0 = whole.start, a1 = whole.end;
    while (a0 > 0 && a.key[a0 - 1].back() != '\n') --a0;
    while (a1 < a.size() && a.key[a1 - 1].back() != '\n') ++a1;
    const long long b0 = a0, b1 = b.size() - (a.size() - a1);
    const std::vector<long long> aStarts = lineStarts(a, a0, a1), bStarts = lineStarts(b, b0, b1);
    std::unordered_map<std::string, uint32_t> known;
    auto ids = [&known](const Chars& text, const std::vector<long long>& starts) {
        std::vector<uint32_t> out;
        out.reserve(starts.size() - 1);
        std::string line;
        for (size_t l = 0; l + 1 < starts.size(); ++l) {
            line.clear();
            for (long long i = starts[l]; i < starts[l + 1]; ++i) line += text.key[i];
            out.push_back(known.try_emplace(line, static_cast<uint32_t>(known.size())).first->second);
        }
        return out;
    };
    const std::vector<uint32_t> aLines = ids(a, aStarts), bLines = ids(b, bStarts);
    const auto n = static_cast<long long>(aLines.size()), m = static_cast<long long>(bLines.size());
    // A step over lines costs about what one over characters does: the
    // budget of the characters.
    auto same = [&](long long x, long long y) { return aLines[x] == bLines[y]; };
    const auto byLine = script(n, m, same, budgetFor(a1 - a0, b1 - b0));
    if (!byLine) return std::nullopt;
    std::vector<Change> out;
    auto add = [&a, &out](const Change& c) {
        out.push_back(c);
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
    auto byCharacter = [&](const Change& lines) {
        return placesByCharacter(a, aStarts[lines.start], aStarts[lines.end], b, bStarts[lines.from], bStarts[lines.to]);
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
            add({aStarts[lines.start], aStarts[lines.end], bStarts[lines.from], bStarts[lines.to]});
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

std::string NotesMerge::merge(std::string_view base, std::string_view theirs, std::string_view mine) {
    return mergeOnto(base, theirs, mine).text;
}

NotesMerge::Merged NotesMerge::mergeOnto(std::string_view base, std::string_view theirs, std::string_view mine) {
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
    if (t.start >= m.end || m.start >= t.end) {
        parent.push_back({t.start, t.end, t.start, th.size() - (c.size() - t.end)});
    } else if (auto found = places(c, th, t)) {
        parent = std::move(*found);
    } else {
        // Too scattered to tell apart: the user's text whole; the editor sends
        // it on top of the new revision.
        return {std::string(mine), {}};
    }
    const long long shift = mi.size() - c.size();
    std::vector<Splice> splices;
    for (const Change& p : parent) {
        std::string insert = th.slice(p.from, p.to);
        if (p.start == m.start && p.end == m.end && same(insert, m.insert)) continue;  // made on both sides: once
        if (p.start >= m.end)
            splices.push_back({p.start + shift, p.end + shift, std::move(insert)});
        else if (m.start >= p.end)
            splices.push_back({p.start, p.end, std::move(insert)});
        // Otherwise both changed this place: the user's text stays.
    }
    return {applied(mi, splices), std::move(splices)};
}

namespace {

// A text as code points in composed form: equal texts are equal here, and
// differences are counted without splitting the text into characters.
std::u32string codes(std::string_view text) {
    std::string composed;
    if (!isAscii(text)) {
        composed = nfc(text);
        text = composed;
    }
    std::u32string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        if (s[i] < 0x80) {
            out.push_back(s[i++]);
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
    }
    return out;
}

// What two texts do not share at either end: [start, aEnd) of a against
// [start, bEnd) of b; the shared end never reaches into the shared start.
struct Hunk {
    size_t start, aEnd, bEnd;
    size_t cost() const { return (aEnd - start) + (bEnd - start); }
};

Hunk hunk(std::u32string_view a, std::u32string_view b) {
    size_t lo = 0;
    while (lo < a.size() && lo < b.size() && a[lo] == b[lo]) ++lo;
    size_t ha = a.size(), hb = b.size();
    while (ha > lo && hb > lo && a[ha - 1] == b[hb - 1]) --ha, --hb;
    return {lo, ha, hb};
}

// The fewest code points inserted and deleted to turn a into b; none past
// `budget` steps of the walk.
std::optional<size_t> walk(std::u32string_view a, std::u32string_view b, size_t budget) {
    auto same = [&](long long x, long long y) { return a[static_cast<size_t>(x)] == b[static_cast<size_t>(y)]; };
    const auto d = walk(static_cast<long long>(a.size()), static_cast<long long>(b.size()), same, budget);
    if (!d) return std::nullopt;
    return static_cast<size_t>(*d);
}

// The rows of the bit-parallel recurrence for a longest common subsequence
// (Allison and Dix, as Hyyrö writes it) against one text: a bit per code point
// of it, a mask per distinct code point. After the rows of the code points of
// some a, the zero bits among the first k tell the length of a longest common
// subsequence of a and the text's first k code points.
class Rows {
public:
    using Row = std::vector<uint64_t>;

    explicit Rows(std::u32string_view text) : size_(text.size()), words_((text.size() + 63) / 64) {
        ascii_.fill(none);
        for (size_t j = 0; j < text.size(); ++j) masks_[add(text[j]) * words_ + j / 64] |= uint64_t{1} << (j % 64);
    }

    Row first() const { return Row(words_, ~uint64_t{0}); }
    void step(Row& v, std::u32string_view a) const {
        for (char32_t c : a) {
            const size_t r = find(c);
            if (r == none) continue;
            const uint64_t* match = &masks_[r * words_];
            bool carry = false;
            for (size_t w = 0; w < words_; ++w) {
                const uint64_t u = v[w] & match[w];
                uint64_t sum;
                const bool over = __builtin_add_overflow(v[w], u, &sum);
                const bool overCarry = __builtin_add_overflow(sum, uint64_t{carry}, &sum);
                carry = over || overCarry;
                v[w] = sum | (v[w] - u);
            }
        }
    }
    // The zero bits among the first k, for every k from 0 to the text's size.
    std::vector<size_t> profile(const Row& v) const {
        std::vector<size_t> out(size_ + 1, 0);
        for (size_t j = 0; j < size_; ++j) out[j + 1] = out[j] + ((v[j / 64] >> (j % 64) & 1) ? 0 : 1);
        return out;
    }

private:
    static constexpr size_t none = SIZE_MAX;
    size_t find(char32_t c) const {
        if (c < 128) return ascii_[c];
        const auto known = others_.find(c);
        return known == others_.end() ? none : known->second;
    }
    size_t add(char32_t c) {
        size_t& at = c < 128 ? ascii_[c] : others_.try_emplace(c, none).first->second;
        if (at == none) {
            at = masks_.size() / words_;
            masks_.resize(masks_.size() + words_, 0);
        }
        return at;
    }

    size_t size_, words_;
    std::array<size_t, 128> ascii_;
    std::unordered_map<char32_t, size_t> others_;
    std::vector<uint64_t> masks_;
};

// The fewest code points inserted and deleted to turn a into b by the walk;
// none past `budget` steps.
std::optional<size_t> distanceWithin(std::u32string_view a, std::u32string_view b, size_t budget) {
    const Hunk h = hunk(a, b);
    a = a.substr(h.start, h.aEnd - h.start);
    b = b.substr(h.start, h.bEnd - h.start);
    if (a.empty() || b.empty()) return a.size() + b.size();
    return walk(a, b, budget);
}

// Whether t is closer to e than to b, where e is b with [edit.start,
// edit.aEnd) replaced by [edit.start, edit.bEnd) of e. The walk decides quickly
// when the differences are few; past an eighth of what a bit-parallel pass
// costs, one pass decides: the rows of the start both share, then of each
// one's middle, against the rows of the end both share read backwards.
bool closer(std::u32string_view b, std::u32string_view e, std::u32string_view t, const Hunk& edit) {
    const size_t passCost = b.size() * ((t.size() + 63) / 64);
    const size_t budget = passCost / 8 + 2 * (b.size() + e.size() + t.size());
    const auto toEdited = distanceWithin(e, t, budget);
    const auto toBase = toEdited ? distanceWithin(b, t, budget) : std::nullopt;
    if (toEdited && toBase) return *toEdited < *toBase;

    const std::u32string_view start = b.substr(0, edit.start), end = b.substr(edit.aEnd);
    const Rows forward(t);
    Rows::Row shared = forward.first();
    forward.step(shared, start);
    Rows::Row withBase = shared, withEdited = std::move(shared);
    forward.step(withBase, b.substr(edit.start, edit.aEnd - edit.start));
    forward.step(withEdited, e.substr(edit.start, edit.bEnd - edit.start));
    const std::u32string tBack(t.rbegin(), t.rend()), endBack(end.rbegin(), end.rend());
    const Rows backward(tBack);
    Rows::Row after = backward.first();
    backward.step(after, endBack);

    const std::vector<size_t> fromEnd = backward.profile(after);
    auto common = [&](const Rows::Row& row) {
        const std::vector<size_t> fromStart = forward.profile(row);
        size_t best = 0;
        for (size_t k = 0; k <= t.size(); ++k) best = std::max(best, fromStart[k] + fromEnd[t.size() - k]);
        return best;
    };
    // Fewer inserted and deleted means more in common, counted against each
    // one's length: |e| - 2·common(e) < |b| - 2·common(b).
    return e.size() + 2 * common(withBase) < b.size() + 2 * common(withEdited);
}

} // namespace

bool NotesMerge::holds(std::string_view base, std::string_view edited, std::string_view theirs) {
    const std::u32string b = codes(base), e = codes(edited), t = codes(theirs);
    if (e == b || t == e) return true;
    if (t == b) return false;
    // The edit as one change: [start, aEnd) of base became [start, bEnd) of
    // edited. The parent's change, if theirs answers it and if it does not:
    // when just one of them lies apart from the edit, that one tells; when
    // both do (an edit beside its twin), the smaller.
    const Hunk edit = hunk(b, e);
    const Hunk answered = hunk(e, t), unanswered = hunk(b, t);
    const bool apartAnswered = answered.aEnd < edit.start || answered.start > edit.bEnd;
    const bool apartUnanswered = unanswered.aEnd < edit.start || unanswered.start > edit.aEnd;
    if (apartAnswered && (!apartUnanswered || answered.cost() < unanswered.cost())) return true;
    if (apartUnanswered && (!apartAnswered || unanswered.cost() < answered.cost())) return false;
    // Changes on both sides of the edit or right beside it.
    return closer(b, e, t, edit);
}

long long NotesMerge::caret(long long position, const Splice& through) {
    if (position <= through.start) return position;
    const long long inserted = length(through.insert);
    if (position < through.end) return through.start + inserted;
    return position - (through.end - through.start) + inserted;
}

} // namespace zelto
