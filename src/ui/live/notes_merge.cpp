#include "ui/live/notes_merge.h"

#include <algorithm>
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

// The fewest code points inserted and deleted to turn a into b (Myers'
// greedy walk, distance only), or -1 when it is more than `limit`. Common
// ends are skipped first, and long common runs cost one pass.
long long distance(std::u32string_view a, std::u32string_view b, long long limit) {
    size_t lo = 0, ha = a.size(), hb = b.size();
    while (lo < ha && lo < hb && a[lo] == b[lo]) ++lo;
    while (ha > lo && hb > lo && a[ha - 1] == b[hb - 1]) --ha, --hb;
    a = a.substr(lo, ha - lo);
    b = b.substr(lo, hb - lo);
    const auto n = static_cast<long long>(a.size()), m = static_cast<long long>(b.size());
    if (n == 0 || m == 0) return n + m <= limit ? n + m : -1;
    const long long most = std::min(limit, n + m);
    std::vector<long long> far(static_cast<size_t>(2 * most + 3), 0);  // furthest x on each diagonal
    auto at = [&](long long k) -> long long& { return far[static_cast<size_t>(k + most + 1)]; };
    for (long long d = 0; d <= most; ++d) {
        for (long long k = -d; k <= d; k += 2) {
            long long x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
            long long y = x - k;
            while (x < n && y < m && a[static_cast<size_t>(x)] == b[static_cast<size_t>(y)]) ++x, ++y;
            at(k) = x;
            if (x >= n && y >= m) return d;
        }
    }
    return -1;
}

// How far theirs is from the edited text when it holds the edit; -1 when it
// does not.
long long heldDistance(std::u32string_view base, std::u32string_view edited, std::u32string_view theirs) {
    const long long mine = distance(base, edited, NotesMerge::maxDifference);
    if (mine < 0) return -1;
    const long long onward = distance(edited, theirs, NotesMerge::maxDifference - mine);
    if (onward < 0) return -1;
    // Never more than mine + onward; equal when a shortest way from base to
    // theirs passes through the edited text.
    return distance(base, theirs, mine + onward) == mine + onward ? onward : -1;
}

// What `to` does to each position of `from`: inserts before it (one more
// entry for the end), and deletes it; Myers' walk with its rounds kept.
struct Script {
    std::vector<std::u32string> inserted;
    std::vector<bool> deleted;
};

std::optional<Script> script(std::u32string_view a, std::u32string_view b, long long limit) {
    Script out{std::vector<std::u32string>(a.size() + 1), std::vector<bool>(a.size(), false)};
    size_t lo = 0, ha = a.size(), hb = b.size();
    while (lo < ha && lo < hb && a[lo] == b[lo]) ++lo;
    while (ha > lo && hb > lo && a[ha - 1] == b[hb - 1]) --ha, --hb;
    const std::u32string_view ma = a.substr(lo, ha - lo), mb = b.substr(lo, hb - lo);
    const auto n = static_cast<long long>(ma.size()), m = static_cast<long long>(mb.size());
    const long long most = std::min(limit, n + m);
    std::vector<long long> far(static_cast<size_t>(2 * most + 3), 0);
    auto index = [&](long long k) { return static_cast<size_t>(k + most + 1); };
    std::vector<std::vector<long long>> rounds;  // `far` before each round
    long long found = -1;
    for (long long d = 0; d <= most && found < 0; ++d) {
        rounds.push_back(far);
        for (long long k = -d; k <= d; k += 2) {
            long long x = (k == -d || (k != d && far[index(k - 1)] < far[index(k + 1)])) ? far[index(k + 1)]
                                                                                          : far[index(k - 1)] + 1;
            long long y = x - k;
            while (x < n && y < m && ma[static_cast<size_t>(x)] == mb[static_cast<size_t>(y)]) ++x, ++y;
            far[index(k)] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    if (found < 0) return std::nullopt;
    // Back from the end: each round added one insertion or deletion.
    long long x = n, y = m;
    for (long long d = found; d > 0; --d) {
        const std::vector<long long>& before = rounds[static_cast<size_t>(d)];
        const long long k = x - y;
        const bool down = k == -d || (k != d && before[index(k - 1)] < before[index(k + 1)]);
        const long long pk = down ? k + 1 : k - 1;
        const long long px = before[index(pk)], py = px - pk;
        if (down)
            out.inserted[lo + static_cast<size_t>(px)].insert(0, 1, mb[static_cast<size_t>(py)]);
        else
            out.deleted[lo + static_cast<size_t>(px)] = true;
        x = px;
        y = py;
    }
    return out;
}

} // namespace

std::optional<std::string> NotesMerge::common(std::string_view base, std::string_view theirs, std::string_view mine) {
    const std::u32string b = codes(base);
    const auto t = script(b, codes(theirs), maxScript);
    const auto m = t ? script(b, codes(mine), maxScript) : std::nullopt;
    if (!t || !m) return std::nullopt;
    std::string out;
    auto put = [&out](char32_t c) {
        char bytes[U8_MAX_LENGTH];
        int32_t at = 0;
        U8_APPEND_UNSAFE(bytes, at, static_cast<UChar32>(c));
        out.append(bytes, static_cast<size_t>(at));
    };
    for (size_t i = 0; i <= b.size(); ++i) {
        const std::u32string &ti = t->inserted[i], &mi = m->inserted[i];
        for (size_t j = 0; j < ti.size() && j < mi.size() && ti[j] == mi[j]; ++j) put(ti[j]);
        if (i < b.size() && !(t->deleted[i] && m->deleted[i])) put(b[i]);
    }
    return out;
}

bool NotesMerge::holds(std::string_view base, std::string_view edited, std::string_view theirs) {
    return closest({{base, edited}}, theirs).has_value();
}

std::optional<size_t> NotesMerge::closest(const std::vector<Edit>& edits, std::string_view theirs) {
    const std::u32string t = codes(theirs);
    // Edits in flight mostly share their base: each base is read once.
    std::vector<std::pair<std::string_view, std::u32string>> bases;
    std::optional<size_t> best;
    long long bestDistance = 0;
    for (size_t i = 0; i < edits.size(); ++i) {
        auto known = std::find_if(bases.begin(), bases.end(), [&](const auto& b) { return b.first == edits[i].base; });
        if (known == bases.end()) known = bases.insert(bases.end(), {edits[i].base, codes(edits[i].base)});
        const long long d = heldDistance(known->second, codes(edits[i].edited), t);
        if (d >= 0 && (!best || d <= bestDistance)) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

long long NotesMerge::caret(long long position, const Splice& through) {
    if (position <= through.start) return position;
    const long long inserted = length(through.insert);
    if (position < through.end) return through.start + inserted;
    return position - (through.end - through.start) + inserted;
}

} // namespace zelto
