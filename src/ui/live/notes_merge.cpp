#include "ui/live/notes_merge.h"

#include <algorithm>
#include <vector>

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

// The fewest characters inserted and deleted to turn a into b (Myers'
// greedy walk, distance only), or -1 when it is more than `limit`.
long long distance(const Chars& a, const Chars& b, long long limit) {
    long long lo = 0, ha = a.size(), hb = b.size();
    while (lo < ha && lo < hb && a.key[static_cast<size_t>(lo)] == b.key[static_cast<size_t>(lo)]) ++lo;
    while (ha > lo && hb > lo && a.key[static_cast<size_t>(ha - 1)] == b.key[static_cast<size_t>(hb - 1)]) --ha, --hb;
    const long long n = ha - lo, m = hb - lo;
    if (n == 0 || m == 0) return n + m <= limit ? n + m : -1;
    const long long most = std::min(limit, n + m);
    std::vector<long long> far(static_cast<size_t>(2 * most + 3), 0);  // furthest x on each diagonal
    auto at = [&](long long k) -> long long& { return far[static_cast<size_t>(k + most + 1)]; };
    for (long long d = 0; d <= most; ++d) {
        for (long long k = -d; k <= d; k += 2) {
            long long x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
            long long y = x - k;
            while (x < n && y < m && a.key[static_cast<size_t>(lo + x)] == b.key[static_cast<size_t>(lo + y)]) ++x, ++y;
            at(k) = x;
            if (x >= n && y >= m) return d;
        }
    }
    return -1;
}

} // namespace

bool NotesMerge::holds(std::string_view base, std::string_view edited, std::string_view theirs) {
    const Chars b(base), e(edited), t(theirs);
    const long long mine = distance(b, e, maxDifference);
    if (mine <= 0) return mine == 0;
    const long long onward = distance(e, t, maxDifference - mine);
    if (onward < 0) return false;
    // Never more than mine + onward; equal when a shortest way from base to
    // theirs passes through the edited text.
    return distance(b, t, mine + onward) == mine + onward;
}

long long NotesMerge::caret(long long position, const Splice& through) {
    if (position <= through.start) return position;
    const long long inserted = length(through.insert);
    if (position < through.end) return through.start + inserted;
    return position - (through.end - through.start) + inserted;
}

} // namespace zelto
