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

bool NotesMerge::holds(std::string_view base, std::string_view edited, std::string_view theirs) {
    const Chars b(base), e(edited), t(theirs);
    const Splice mine = spliceOf(b, e);
    const Splice their = spliceOf(b, t);
    const long long inserted = e.size() - b.size() + (mine.end - mine.start);
    const long long theirInserted = t.size() - b.size() + (their.end - their.start);
    if (mine.start == mine.end && inserted == 0) return true;
    auto equal = [](const Chars& x, long long at, const Chars& y, long long from, long long to) {
        return std::equal(y.key.begin() + from, y.key.begin() + to, x.key.begin() + at);
    };
    // The splice puts the edit as late as it can go; beside a repeated
    // character it could as well sit earlier, one character at a time.
    for (long long k = 0; k <= mine.start; ++k) {
        const long long start = mine.start - k, end = mine.end - k;
        if (k > 0 && b.key[static_cast<size_t>(end)] != e.key[static_cast<size_t>(start + inserted)]) break;
        // Their change must span the edit's place and put the edit's text
        // there, leaving base untouched on one side of it.
        if (their.start > start || end > their.end) continue;
        const long long before = start - their.start, after = their.end - end;
        if (before + inserted <= theirInserted && equal(t, their.start, b, their.start, start) &&
            equal(t, start, e, start, start + inserted))
            return true;
        const long long tail = their.start + theirInserted;  // where their insert ends in theirs
        if (inserted + after <= theirInserted && equal(t, tail - after, b, end, their.end) &&
            equal(t, tail - after - inserted, e, start, start + inserted))
            return true;
    }
    return false;
}

long long NotesMerge::caret(long long position, const Splice& through) {
    if (position <= through.start) return position;
    const long long inserted = length(through.insert);
    if (position < through.end) return through.start + inserted;
    return position - (through.end - through.start) + inserted;
}

} // namespace zelto
