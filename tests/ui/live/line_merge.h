// A parent application's merge that works by lines, for tests: the edit's
// change as one run of whole lines (the lines both ends share left out), the
// current text's changes as the runs of a longest common subsequence of
// lines; each run of the current text's apart from the edit's applies, one
// that meets it is dropped (lines it only put in go after the edit's), and
// where both put lines at the same place the current text's come first.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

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

inline std::string mergeLines(const std::string& base, const std::string& current, const std::string& edit) {
    const auto b = splitLines(base), c = splitLines(current), e = splitLines(edit);
    struct Run {
        size_t start, end;
        std::vector<std::string> lines;
    };
    // The edit's run.
    size_t p = 0, s = 0;
    while (p < b.size() && p < e.size() && b[p] == e[p]) ++p;
    while (s < b.size() - p && s < e.size() - p && b[b.size() - 1 - s] == e[e.size() - 1 - s]) ++s;
    const Run mine{p, b.size() - s, {e.begin() + long(p), e.end() - long(s)}};
    // The current text's runs, from a longest common subsequence.
    std::vector<std::vector<size_t>> lcs(b.size() + 1, std::vector<size_t>(c.size() + 1, 0));
    for (size_t i = b.size(); i-- > 0;)
        for (size_t j = c.size(); j-- > 0;)
            lcs[i][j] = b[i] == c[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::vector<Run> runs;
    for (size_t i = 0, j = 0; i < b.size() || j < c.size();) {
        if (i < b.size() && j < c.size() && b[i] == c[j]) {
            ++i, ++j;
            continue;
        }
        Run r{i, i, {}};
        while ((i < b.size() || j < c.size()) && !(i < b.size() && j < c.size() && b[i] == c[j])) {
            if (j < c.size() && (i == b.size() || lcs[i][j + 1] >= lcs[i + 1][j]))
                r.lines.push_back(c[j++]);
            else
                ++i;
        }
        r.end = i;
        runs.push_back(std::move(r));
    }
    std::vector<Run> all;
    for (auto& r : runs) {
        if (r.start == mine.start && r.end == mine.end && r.lines == mine.lines) continue;  // made on both sides
        if (mine.start >= r.end || r.start >= mine.end) {
            all.push_back(r);  // apart
        } else if (r.start == r.end) {
            // Lines of its own put in where the edit changed: kept, after it.
            all.push_back({mine.end, mine.end, r.lines});
        }
        // Else the edit's lines stay.
    }
    // In place order, lines put in before a run that replaces lines at the
    // same place; of two put in at one place the current text's first (the
    // sort is stable and the edit's run comes last).
    all.push_back(mine);
    std::stable_sort(all.begin(), all.end(), [](const Run& x, const Run& y) {
        return x.start != y.start ? x.start < y.start : x.start == x.end && y.start != y.end;
    });
    std::vector<std::string> out;
    size_t at = 0;
    for (const auto& r : all) {
        out.insert(out.end(), b.begin() + long(at), b.begin() + long(r.start));
        out.insert(out.end(), r.lines.begin(), r.lines.end());
        at = r.end;
    }
    out.insert(out.end(), b.begin() + long(at), b.end());
    std::string text;
    for (size_t i = 0; i < out.size(); ++i) text += (i ? "\n" : "") + out[i];
    return text;
}

} // namespace zelto::test
