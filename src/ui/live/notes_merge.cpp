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
    if (same(theirs, base)) return std::string(mine);
    if (same(theirs, mine)) return std::string(mine);
    if (same(mine, base)) return std::string(theirs);

    const Chars c(base);
    const Splice t = spliceOf(c, Chars(theirs));
    const Splice m = spliceOf(c, Chars(mine));
    auto join = [&](const Splice& first, const Splice& second) {
        return c.slice(0, first.start) + first.insert + c.slice(first.end, second.start) + second.insert +
               c.slice(second.end, c.size());
    };
    if (t.start >= m.end) return join(m, t);
    if (m.start >= t.end) return join(t, m);
    // Overlapping edits: keep the user's text; the editor sends it on top of
    // the new revision.
    return std::string(mine);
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

// The fewest code points inserted and deleted to turn a into b by Myers'
// greedy walk; none once it has taken more than `budget` steps (diagonals
// tried and characters matched), which bounds the rounds to about the
// square root of twice the budget.
std::optional<size_t> walk(std::u32string_view a, std::u32string_view b, size_t budget) {
    const auto n = static_cast<long long>(a.size()), m = static_cast<long long>(b.size());
    const long long most = std::min(n + m, static_cast<long long>(std::sqrt(2.0 * static_cast<double>(budget))) + 2);
    std::vector<long long> far(static_cast<size_t>(2 * most + 3), 0);  // furthest x on each diagonal
    auto at = [&](long long k) -> long long& { return far[static_cast<size_t>(k + most + 1)]; };
    size_t steps = 0;
    for (long long d = 0; d <= most; ++d) {
        for (long long k = -d; k <= d; k += 2) {
            long long x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
            long long y = x - k;
            const long long from = x;
            while (x < n && y < m && a[static_cast<size_t>(x)] == b[static_cast<size_t>(y)]) ++x, ++y;
            steps += 1 + static_cast<size_t>(x - from);
            at(k) = x;
            if (x >= n && y >= m) return static_cast<size_t>(d);
        }
        if (steps > budget) return std::nullopt;
    }
    return std::nullopt;
}

// The length of a longest common subsequence by the bit-parallel recurrence
// of Allison and Dix (as Hyyrö writes it): one bit per code point of b, one
// pass of ⌈|b|/64⌉ words per code point of a.
size_t commonLength(std::u32string_view a, std::u32string_view b) {
    const size_t words = (b.size() + 63) / 64;
    // Where each code point stands in b, one mask per distinct code point.
    std::array<size_t, 128> ascii;
    ascii.fill(SIZE_MAX);
    std::unordered_map<char32_t, size_t> others;
    std::vector<uint64_t> masks;
    auto row = [&](char32_t c, bool add) -> size_t {
        size_t* slot = nullptr;
        if (c < 128) {
            slot = &ascii[c];
        } else if (auto known = others.find(c); known != others.end()) {
            slot = &known->second;
        } else if (add) {
            slot = &others.emplace(c, SIZE_MAX).first->second;
        }
        if (!slot) return SIZE_MAX;
        if (*slot == SIZE_MAX && add) {
            *slot = masks.size() / words;
            masks.resize(masks.size() + words, 0);
        }
        return *slot;
    };
    for (size_t j = 0; j < b.size(); ++j) masks[row(b[j], true) * words + j / 64] |= uint64_t{1} << (j % 64);

    std::vector<uint64_t> v(words, ~uint64_t{0});
    for (char32_t c : a) {
        const size_t r = row(c, false);
        if (r == SIZE_MAX) continue;
        const uint64_t* match = &masks[r * words];
        bool carry = false;
        for (size_t w = 0; w < words; ++w) {
            const uint64_t u = v[w] & match[w];
            uint64_t sum;
            const bool over = __builtin_add_overflow(v[w], u, &sum);
            const bool overCarry = __builtin_add_overflow(sum, uint64_t{carry}, &sum);
            carry = over || overCarry;
            v[w] = sum | (v[w] - u);
        }
    }
    size_t common = 0;  // the zero bits among the first |b|
    for (size_t w = 0; w < words; ++w) {
        uint64_t zeros = ~v[w];
        if (w + 1 == words && b.size() % 64) zeros &= (uint64_t{1} << (b.size() % 64)) - 1;
        common += static_cast<size_t>(std::popcount(zeros));
    }
    return common;
}

// The fewest code points inserted and deleted to turn a into b. The walk is
// quick for few differences; past what the bit-parallel pass would cost, that
// pass is taken instead.
size_t distance(std::u32string_view a, std::u32string_view b) {
    const Hunk h = hunk(a, b);
    a = a.substr(h.start, h.aEnd - h.start);
    b = b.substr(h.start, h.bEnd - h.start);
    if (a.empty() || b.empty()) return a.size() + b.size();
    if (b.size() < a.size()) std::swap(a, b);
    const size_t passCost = a.size() * ((b.size() + 63) / 64);
    if (auto d = walk(a, b, passCost + b.size())) return *d;
    return a.size() + b.size() - 2 * commonLength(a, b);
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
    return distance(e, t) < distance(b, t);
}

long long NotesMerge::caret(long long position, const Splice& through) {
    if (position <= through.start) return position;
    const long long inserted = length(through.insert);
    if (position < through.end) return through.start + inserted;
    return position - (through.end - through.start) + inserted;
}

} // namespace zelto
