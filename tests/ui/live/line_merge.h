// A parent application's merge of its own, for tests: by lines or by
// characters. The edit's change as one run of items (those both ends share
// left out), the current text's changes as the runs of a longest common
// subsequence of items; each run of the current text's apart from the edit's
// applies, one that meets it is dropped (items it only put in go after the
// edit's), and where both put items at the same place the current text's
// come first by lines, the edit's first by characters.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "support/text.h"

namespace zelto::test {

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out{""};
    for (char c : text) {
        if (c == '\n')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

inline std::vector<std::string> mergeItems(const std::vector<std::string>& b, const std::vector<std::string>& c,
                                           const std::vector<std::string>& e, bool currentFirst) {
    struct Run {
        size_t start, end;
        std::vector<std::string> items;
    };
    // The edit's run.
    size_t p = 0, s = 0;
    while (p < b.size() && p < e.size() && b[p] == e[p]) ++p;
    while (s < b.size() - p && s < e.size() - p && b[b.size() - 1 - s] == e[e.size() - 1 - s]) ++s;
    const Run mine{p, b.size() - s, {e.begin() + long(p), e.end() - long(s)}};
    // The current text's runs, from a longest common subsequence of what
    // lies between the ends both share: b[head, bEnd) and c[head, cEnd).
    size_t head = 0, tail = 0;
    while (head < b.size() && head < c.size() && b[head] == c[head]) ++head;
    while (tail < b.size() - head && tail < c.size() - head && b[b.size() - 1 - tail] == c[c.size() - 1 - tail]) ++tail;
    const size_t bEnd = b.size() - tail, cEnd = c.size() - tail, width = cEnd - head + 1;
    std::vector<size_t> table((bEnd - head + 1) * width, 0);
    auto lcs = [&](size_t i, size_t j) -> size_t& { return table[(i - head) * width + (j - head)]; };
    for (size_t i = bEnd; i-- > head;)
        for (size_t j = cEnd; j-- > head;)
            lcs(i, j) = b[i] == c[j] ? lcs(i + 1, j + 1) + 1 : std::max(lcs(i + 1, j), lcs(i, j + 1));
    std::vector<Run> runs;
    for (size_t i = head, j = head; i < bEnd || j < cEnd;) {
        if (i < bEnd && j < cEnd && b[i] == c[j]) {
            ++i, ++j;
            continue;
        }
        Run r{i, i, {}};
        while ((i < bEnd || j < cEnd) && !(i < bEnd && j < cEnd && b[i] == c[j])) {
            if (j < cEnd && (i == bEnd || lcs(i, j + 1) >= lcs(i + 1, j)))
                r.items.push_back(c[j++]);
            else
                ++i;
        }
        r.end = i;
        runs.push_back(std::move(r));
    }
    std::vector<Run> all;
    for (auto& r : runs) {
        if (r.start == mine.start && r.end == mine.end && r.items == mine.items) continue;  // made on both sides
        if (mine.start >= r.end || r.start >= mine.end) {
            all.push_back(r);  // apart
        } else if (r.start == r.end) {
            // Items of its own put in where the edit changed: kept, after it.
            all.push_back({mine.end, mine.end, r.items});
        }
        // Else the edit's items stay.
    }
    // In place order, items put in before a run that replaces items at the
    // same place; of two put in at one place the current text's first (the
    // sort is stable and the edit's run comes last), or the edit's.
    if (currentFirst)
        all.push_back(mine);
    else
        all.insert(all.begin(), mine);
    std::stable_sort(all.begin(), all.end(), [](const Run& x, const Run& y) {
        return x.start != y.start ? x.start < y.start : x.start == x.end && y.start != y.end;
    });
    std::vector<std::string> out;
    size_t at = 0;
    for (const auto& r : all) {
        out.insert(out.end(), b.begin() + long(at), b.begin() + long(r.start));
        out.insert(out.end(), r.items.begin(), r.items.end());
        at = r.end;
    }
    out.insert(out.end(), b.begin() + long(at), b.end());
    return out;
}

inline std::string mergeLines(const std::string& base, const std::string& current, const std::string& edit) {
    const auto out = mergeItems(splitLines(base), splitLines(current), splitLines(edit), true);
    std::string text;
    for (size_t i = 0; i < out.size(); ++i) text += (i ? "\n" : "") + out[i];
    return text;
}

inline std::string mergeCharacters(const std::string& base, const std::string& current, const std::string& edit) {
    std::string text;
    for (const auto& c : mergeItems(graphemes(base), graphemes(current), graphemes(edit), false)) text += c;
    return text;
}

} // namespace zelto::test
