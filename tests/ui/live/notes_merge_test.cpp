#include "ui/live/notes_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "support/text.h"

namespace zelto {
namespace {

using Splice = NotesMerge::Splice;

const std::string eAcute = "\xC3\xA9";          // é, precomposed
const std::string eCombining = "e\xCC\x81";     // e + combining acute
const std::string thumbsToned = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // 👍🏽
const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";         // 🇫🇷

TEST(NotesMergeTest, SpliceTable) {
    struct Case {
        std::string from, to;
        Splice expected;
    } cases[] = {
        {"aa", "aaa", {2, 2, "a"}},                 // a repeated insertion goes last
        {"abcabc", "abc", {3, 6, ""}},
        {"hello", "hello", {5, 5, ""}},             // equal texts
        {"", "", {0, 0, ""}},
        {"", "x", {0, 0, "x"}},
        {"abc", "", {0, 3, ""}},
        {"abc", "aXc", {1, 2, "X"}},
        {"a" + thumbsToned + "b", "a" + thumbsToned + "Xb", {2, 2, "X"}},  // one position for the emoji
        {flag + "!", flag + "?", {1, 2, "?"}},
        {eAcute + "x", eCombining + "y", {1, 2, "y"}},  // canonically equal prefix
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotesMerge::splice(c.from, c.to), c.expected) << c.from << " -> " << c.to;
}

TEST(NotesMergeTest, MergeTable) {
    struct Case {
        std::string base, theirs, mine, expected;
    } cases[] = {
        {"", "x", "y", "yx"},                                          // same spot: the user's text first
        {"hello world", "hello brave world", "hello world!", "hello brave world!"},
        {"abcd", "acd", "abd", "ad"},                                  // deletions that touch both apply
        {"abc", "aXc", "aYc", "aYc"},                                  // overlap keeps mine
        {"abcdef", "af", "abcXdef", "abcXdef"},                        // insertion inside their deletion
        {"abcdef", "abcXdef", "af", "af"},                             // and the other way round
        {eAcute, eCombining, eAcute + "!", eAcute + "!"},              // theirs equals base
        {"abc", "abcd", "abcd", "abcd"},                               // same change on both sides
        {"abc", "abc!", "abc", "abc!"},                                // only the parent changed
        {"one two", "ONE two", "one TWO", "ONE TWO"},
        {"x" + thumbsToned + "y", "X" + thumbsToned + "y", "x" + thumbsToned + "Y", "X" + thumbsToned + "Y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotesMerge::merge(c.base, c.theirs, c.mine), c.expected)
            << "base '" << c.base << "' theirs '" << c.theirs << "' mine '" << c.mine << "'";
}

// The parent's changes as separate places: each one the user did not touch
// applies; where both changed the same place, the user's text stays there.
TEST(NotesMergeTest, MergeKeepsTheParentsChangesAroundTheUsers) {
    const std::string thumbsPlain = "\xF0\x9F\x91\x8D";
    struct Case {
        const char* name;
        std::string base, theirs, mine, expected;
    } cases[] = {
        {"both sides", "abc", "XabcY", "aZbc", "XaZbcY"},
        {"both sides, lines", "intro\nmiddle\nend", "# Title\nintro\nmiddle\nend\n## Answer\nyes",
         "intro\nmid-dle\nend", "# Title\nintro\nmid-dle\nend\n## Answer\nyes"},
        {"touching on both sides", "abcd", "XbcY", "aQd", "XQY"},
        {"one overlaps, one apart", "abcdef", "XbcdZf", "abcdEf", "XbcdEf"},
        {"several apart", "one two three four five", "ONE two THREE four FIVE", "one two three 4 five",
         "ONE two THREE 4 FIVE"},
        {"several, one overlaps", "one two three four five", "ONE two THREE four FIVE", "one two thr-ee four five",
         "ONE two thr-ee four FIVE"},
        {"same place: the user's first", "hello world", "Hello there world!", "hello, world", "Hello, there world!"},
        {"the same change once", "abcdef", "QabcXdefR", "abcXdef", "QabcXdefR"},
        // matched by chance (line breaks), the parent's script takes the "E"
        // out at one place and back at another, the user's: one place, and
        // the "E" stays
        {"a match by chance", "Aabcd\nEF\nGhij\nKL", "Aw\n\nEyzhij\nKL", "Aabcd\nEF\nKL", "Aabcd\nEF\nKL"},
        {"a match by chance in a rewrite", "the cat sat", "the dog ran", "the cat! sat", "the cat! sat"},
        // a whole line between is no chance, however short
        {"a short line between", "#\nab\n#", "#\nXY\n#\no2", "#\naZb\n#", "#\naZb\n#\no2"},
        {"a deletion between", "keep this and that", "Keep this and that.", "keep that", "Keep that."},
        {"a deletion over a change", "abcdef", "XabCdefY", "af", "XafY"},
        {"a deletion over several", "one two three four", "ONE tWo thRee FOUR", "one four", "ONE FOUR"},
        {"combining marks", "resume", "R" + eCombining + "sum" + eCombining, "res-ume",
         "R" + eCombining + "s-um" + eCombining},
        {"canonically equal in between", "caf" + eAcute + " au lait", "Le caf" + eCombining + " au lait!",
         "caf" + eAcute + " au-lait", "Le caf" + eAcute + " au-lait!"},
        {"emoji at the edges", thumbsToned + "ab" + flag, thumbsPlain + "ab" + flag + flag,
         thumbsToned + "aZb" + flag, thumbsPlain + "aZb" + flag + flag},
        // whole lines put in at the start of the user's line go before what
        // the user typed there, which does not run on into them
        {"a heading where the user types", "#\n", "#\nMeeting: budget\n", "#\nhello", "#\nMeeting: budget\nhello"},
        {"a line where the user typed at a line's start", "one\ntwo", "one\nHeading\ntwo", "one\nxtwo",
         "one\nHeading\nxtwo"},
        {"a line where the user typed a whole line", "#\n", "#\nMeeting\n", "#\nhello\n", "#\nhello\nMeeting\n"},
        // lines of the parent's alike but for a word: its line put in at the
        // end stays after the user's typing there
        {"a line appended beside lines alike", "A1: the plan.", "A2: the plan.\nA1: the plan.\nA3: the plan.",
         "A1: the plan.tt\n", "A2: the plan.\nA1: the plan.tt\n\nA3: the plan."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotesMerge::merge(c.base, c.theirs, c.mine), c.expected) << c.name;
}

// A parent that merges by lines puts its own text first where both put text
// in at one place; text it put in a little after the user's place that could
// as well have gone in there (it ends with what lies between) counts as put
// in there.
TEST(NotesMergeTest, TheParentsTextFirst) {
    struct Case {
        const char* name;
        std::string base, theirs, mine, expected;
    } cases[] = {
        {"one place", "", "x", "y", "xy"},
        {"the parent's text after the user's", "ab", "abX", "Zab", "ZabX"},
        {"the parent's text ends with what lies between", "ab", "abcab", "Zab", "abcZab"},
        {"the parent's text is what lies between", "ab", "abab", "Zab", "abZab"},
        {"by lines", "a\nb\n", "a\nb\na\nb\n", "Z\na\nb\n", "a\nb\nZ\na\nb\n"},
        {"what lies between is longer", "abc", "abcbc", "Zabc", "Zabcbc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotesMerge::merge(c.base, c.theirs, c.mine, NotesMerge::Order::theirsFirst), c.expected) << c.name;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    const int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    const char32_t lead[] = {0, 0xC0, 0xE0, 0xF0};
    out += static_cast<char>(lead[extra] | (c >> (6 * extra)));
    for (int i = extra - 1; i >= 0; --i) out += static_cast<char>(0x80 | ((c >> (6 * i)) & 0x3F));
    return out;
}

// Random merges where every character but the line break is unique, so the
// outcome can be read character by character. The base is lines of CJK and
// accented letters, some of which theirs spells decomposed (no change); the
// parent replaces a few runs, apart from each other, with Hangul and line
// breaks; the user replaces one run with emoji, anywhere. Whatever overlaps:
// the user's text comes once and whole, what either side deleted only goes
// where it did, nothing comes twice and what is left keeps its order; a
// change of the parent's well away from the user's and its other changes
// applies, and when all are the result is exact. The merge's splices make
// its text from mine.
TEST(NotesMergeTest, RandomMergesKeepTheUsersTextAndTheParentsChangesApart) {
    struct Run {
        size_t start, end;                // of the base, in characters
        std::vector<std::string> insert;  // characters
    };
    std::mt19937 random(11);
    auto pick = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    std::vector<std::pair<std::string, std::string>> accented;  // composed, decomposed
    for (char letter : std::string("AEIOUaeiou"))
        for (char32_t mark : {0x300u, 0x301u}) {
            const std::string decomposed = std::string(1, letter) + utf8(mark);
            accented.emplace_back(nfc(decomposed), decomposed);
        }
    char32_t nextHangul = 0, nextEmoji = 0;  // unique within a round
    // Characters not used before: the parent's Hangul with line breaks, the
    // user's emoji, some with a skin tone.
    auto fresh = [&](char32_t& next, size_t count, bool breaks) {
        std::vector<std::string> out;
        for (size_t i = 0; i < count; ++i) {
            if (breaks && pick(4) == 0) {
                out.push_back("\n");
                continue;
            }
            if (next >= 0x1F3FB && next <= 0x1F3FF) next = 0x1F400;  // the tones themselves
            out.push_back(utf8(next++));
            if (!breaks && pick(3) == 0) out.back() += utf8(0x1F3FB + static_cast<char32_t>(pick(5)));
        }
        return out;
    };
    auto join = [](const std::vector<std::string>& chars) {
        std::string out;
        for (const auto& c : chars) out += c;
        return out;
    };
    // The base, spelled as `spell` has it, with runs (apart) made.
    auto make = [&join](const std::vector<std::string>& spell, std::vector<Run> runs) {
        std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
        std::vector<std::string> out;
        size_t at = 0;
        for (const auto& r : runs) {
            out.insert(out.end(), spell.begin() + static_cast<long>(at), spell.begin() + static_cast<long>(r.start));
            out.insert(out.end(), r.insert.begin(), r.insert.end());
            at = r.end;
        }
        out.insert(out.end(), spell.begin() + static_cast<long>(at), spell.end());
        return join(out);
    };
    int exact = 0;
    for (int round = 0; round < 500; ++round) {
        nextHangul = 0xAC00;
        nextEmoji = 0x1F300;
        std::vector<std::string> base, decomposed, unique;
        for (char32_t c = 0x4E00; c < 0x4E00 + 200; ++c) unique.push_back(utf8(c));
        for (const auto& a : accented) unique.push_back(a.first);
        std::shuffle(unique.begin(), unique.end(), random);
        const size_t size = 8 + pick(100);
        for (size_t i = 0, line = 1 + pick(8); base.size() < size; ++i) {
            if (line-- == 0) {
                base.push_back("\n");  // never two in a row
                line = 1 + pick(8);
            }
            base.push_back(unique[i]);
        }
        decomposed = base;
        for (auto& c : decomposed)
            for (const auto& a : accented)
                if (c == a.first && pick(2)) c = a.second;

        // The user's run, then the parent's, two characters apart from each other.
        const size_t us = pick(base.size() + 1), ue = std::min(base.size(), us + pick(6));
        const Run user{us, ue, fresh(nextEmoji, ue == us ? 1 + pick(4) : pick(4), false)};
        std::vector<Run> parent;
        for (size_t tries = 1 + pick(6); tries > 0; --tries) {
            const size_t ps = pick(base.size() + 1), pe = std::min(base.size(), ps + pick(5));
            const bool apart = std::all_of(parent.begin(), parent.end(),
                                           [&](const Run& r) { return pe + 2 <= r.start || r.end + 2 <= ps; });
            if (apart) parent.push_back({ps, pe, fresh(nextHangul, pe == ps ? 1 + pick(4) : pick(4), true)});
        }
        const std::string baseText = join(base), mine = make(base, {user}),
                          theirs = make(decomposed, parent);
        // Apart by more than any run is long, so no chance match joins them.
        auto apart = [](size_t aStart, size_t aEnd, size_t bStart, size_t bEnd) {
            return aEnd + 8 <= bStart || bEnd + 8 <= aStart;
        };
        auto far = [&](const Run& r) {
            return apart(r.start, r.end, us, ue) && std::all_of(parent.begin(), parent.end(), [&](const Run& o) {
                       return &o == &r || apart(r.start, r.end, o.start, o.end);
                   });
        };
        const bool allFar = std::all_of(parent.begin(), parent.end(), far);
        const std::string label = "round " + std::to_string(round) + ": base '" + baseText + "' theirs '" + theirs +
                                  "' mine '" + mine + "'";

        const auto merged = NotesMerge::mergeOnto(baseText, theirs, mine);
        ASSERT_EQ(merged.text, NotesMerge::merge(baseText, theirs, mine)) << label;
        std::vector<std::string> out = graphemes(merged.text);
        for (auto& c : out) c = nfc(c);
        std::map<std::string, size_t> where;
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] != "\n") {
                EXPECT_TRUE(where.emplace(out[i], i).second) << "twice: " << out[i] << "; " << label;
            }
        auto present = [&where](const std::string& c) { return c == "\n" || where.count(c) > 0; };
        auto insertedWhole = [&](const std::vector<std::string>& insert) {
            size_t first = 0;
            while (first < insert.size() && insert[first] == "\n") ++first;
            if (first == insert.size()) return true;
            if (!where.count(insert[first])) return false;
            const size_t at = where[insert[first]] - first;
            for (size_t i = 0; i < insert.size(); ++i)
                if (at + i >= out.size() || out[at + i] != insert[i]) return false;
            return true;
        };
        EXPECT_TRUE(insertedWhole(user.insert)) << "the user's text: " << label;
        std::vector<bool> deleted(base.size(), false);
        for (size_t i = us; i < ue; ++i) deleted[i] = true;
        for (const auto& r : parent) {
            if (!far(r)) continue;
            EXPECT_TRUE(insertedWhole(r.insert)) << "the parent's text: " << label;
            for (size_t i = r.start; i < r.end; ++i) deleted[i] = true;
        }
        size_t last = 0;
        for (size_t i = 0; i < base.size(); ++i) {
            if (base[i] == "\n") continue;
            if (deleted[i]) {
                EXPECT_EQ(present(base[i]), false) << "deleted, back: " << base[i] << "; " << label;
            } else if (std::none_of(parent.begin(), parent.end(), [i](const Run& r) { return i >= r.start && i < r.end; })) {
                ASSERT_TRUE(present(base[i])) << "kept, gone: " << base[i] << "; " << label;
            }
            if (present(base[i])) {
                EXPECT_GE(where[base[i]], last) << "out of order: " << label;
                last = where[base[i]];
            }
        }
        if (allFar) {
            ++exact;
            std::vector<Run> all = parent;
            all.push_back(user);
            EXPECT_EQ(nfc(merged.text), nfc(make(base, all))) << label;
        }

        // The splices, in order and apart, make the text from mine.
        const std::vector<std::string> mineChars = graphemes(mine);
        std::vector<std::string> made;
        size_t at = 0;
        for (const auto& sp : merged.splices) {
            ASSERT_TRUE(sp.start >= static_cast<long long>(at) && sp.start <= sp.end &&
                        sp.end <= static_cast<long long>(mineChars.size()))
                << label;
            made.insert(made.end(), mineChars.begin() + static_cast<long>(at), mineChars.begin() + sp.start);
            made.push_back(sp.insert);
            at = static_cast<size_t>(sp.end);
        }
        made.insert(made.end(), mineChars.begin() + static_cast<long>(at), mineChars.end());
        EXPECT_TRUE(NotesMerge::same(join(made), merged.text)) << label;
    }
    EXPECT_GT(exact, 50);
    EXPECT_LT(exact, 450);
}

// Twenty thousand characters with the user's typing in the middle. A heading
// and a long Ask answer around it both apply (a few lines to the walk over
// lines), and so do capitals all through the lines, the user's one included.
// Changes too scattered for the walk's bound (all through one long paragraph,
// in every fifth of thousands of short lines, or in short lines moved out of
// their places) leave the user's text whole, as any change that meets the
// user's does.
TEST(NotesMergeTest, LongNotesWithChangesAtBothEndsOrAllThrough) {
    auto capitalised = [](std::string t) {
        int letters = 0;
        for (char& c : t)
            if (c >= 'a' && c <= 'z' && ++letters % 10 == 0) c = static_cast<char>(c - 'a' + 'A');
        return t;
    };
    auto typedInto = [](const std::string& text) {
        const size_t at = text.size() / 2;
        return text.substr(0, at) + "typed " + text.substr(at);
    };
    const std::string lines[] = {"- Budget for the launch moves to next quarter, to confirm.\n",
                                 "- Action: send the revised plan to the team by Friday.\n",
                                 "- Open question: who owns the onboarding checklist?\n"};
    std::string notes;
    for (size_t i = 0; notes.size() < 20000; ++i) notes += lines[i % 3];
    std::string answer = "\n## Answer\n";
    while (answer.size() < 4500) answer += "The team agreed to move the launch and to review the plan on Friday.\n";

    EXPECT_EQ(NotesMerge::merge(notes, "# Weekly sync\n" + notes + answer, typedInto(notes)),
              "# Weekly sync\n" + typedInto(notes) + answer);
    EXPECT_EQ(NotesMerge::merge(notes, capitalised(notes), typedInto(notes)), typedInto(capitalised(notes)));

    std::string paragraph = notes;
    std::replace(paragraph.begin(), paragraph.end(), '\n', ' ');
    std::string shortLines;
    while (shortLines.size() < 20000) shortLines += "ab\n";
    for (const std::string& text : {paragraph, shortLines})
        EXPECT_EQ(NotesMerge::merge(text, "# Title\n" + capitalised(text) + "\nend", typedInto(text)), typedInto(text))
            << text.substr(0, 20);
    // Under the notes, two hundred short lines, each given a capital, one
    // split before the typing and two joined after it: the lines between are
    // out of their places, not to be told line by line; the heading applies.
    const std::string words[] = {"apple", "pear", "fig", "kiwi", "plum", "lime", "date", "melon"};
    std::string list;
    for (size_t i = 0; i < 200; ++i) list += words[i % 8] + "\n";
    std::string titled = list;
    for (size_t i = 0; i < titled.size(); i = titled.find('\n', i) + 1) titled[i] = static_cast<char>(titled[i] - 32);
    titled.insert(titled.find('\n', titled.size() / 4) + 3, "\n");
    titled.erase(titled.find('\n', titled.size() * 3 / 4), 1);
    EXPECT_EQ(NotesMerge::merge(notes + list, "# Title\n" + notes + titled, notes + typedInto(list)),
              "# Title\n" + notes + typedInto(list));
}

TEST(NotesMergeTest, HoldsTable) {
    struct Case {
        std::string base, edited, theirs;
        bool holds;
    } cases[] = {
        {"abc", "abcd", "abcd", true},
        {"abc", "abcd", "Xabcd", true},              // and a change of theirs before it
        {"abc", "abcd", "abXd", true},               // or right beside it
        {"abc", "abcd", "abcd\nline", true},         // or after it
        {"abc", "abcd", "abc", false},
        {"abc", "abcd", "abc\nline", false},
        {"abc", "abcde", "abcd", false},             // only part of the edit
        // a twin beside the edit: the text ends the same way without it
        {"ab", "abb", "Xab", false},
        {"ab", "abb", "Xabb", true},
        {"Notes\n", "Notes\n\n", "Title\nNotes\n", false},
        {"Notes\n", "Notes\n\n", "Title\nNotes\n\n", true},
        {"abb", "ab", "Xabb", false},                // a deletion beside its twin
        {"abb", "ab", "Xab", true},
        {"abc", "ab", "abc", false},
        {"abc", "ab", "Xab", true},
        {"aaa", "aaaa", "aaaa", true},
        {"aaa", "aaaa", "Xaaa", false},
        {"aaa", "aaaa", "aaXaa", true},              // theirs splits the run of twins
        {"x" + thumbsToned, "x" + thumbsToned + thumbsToned, "Yx" + thumbsToned, false},
        {"x" + eAcute, "x" + eAcute + "!", "Xx" + eCombining + "!", true},  // canonically equal
        // theirs types on right after the edit, before it, or both
        {"ab", "abc", "abcat", true},
        // text glued onto a line break typed: a line of the parent's own,
        // which would start with its own break
        {"Intro", "Intro\n", "Intro\n- Hello", false},
        {"Intro", "Intro\n", "Intro\n\n- Hello", true},
        {"ab", "abb", "abbX", true},
        {"ab", "Xab", "YXab", true},
        // several changes of theirs beside the edit
        {"hello world", "hello world!", "Hello world!\nmore", true},
        {"hello world", "hello world!", "Hello world\nmore", false},
        {"one two three", "one two! three", "One two! three.", true},
        // an edit of several places, held whole or only in part
        {"abcdef", "XabcdefY", "XabcZdefY", true},
        {"abcdef", "XabcdefY", "abcZdefY", false},
        // an edit at the very start
        {"abc", "Xabc", "XabcY", true},
        {"abc", "Xabc", "abcX", false},
        {"abc", "Xabc", "Yabc", false},
        // theirs keeps the edit and deletes the text right after it
        {"abcXYZ", "abcQXYZ", "abcQZ", true},
        {"abcXYZ", "abcQXYZ", "abcZ", false},
        // a line typed, and lines of theirs on both sides of it
        {"", "hello", "Meeting: budget\nhello\nAnswer: ok", true},
        {"Notes\n", "Notes\nhello", "Notes\nMeeting\nhello\nAnswer", true},
        {"", "hello", "Meeting: hello there", false},
        {"Notes\n", "Notes\nhello", "Notes\nMeeting\nAnswer", false},
        // an empty line taken out where theirs put a line of its own: its
        // line break is its own
        {"#\n\n\nA", "#\n\nA", "#\nMeeting\n\nA", true},
        {"#\n\n\nA", "#\n\nA", "#\n\n\nA\nB", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotesMerge::holds(c.base, c.edited, c.theirs), c.holds)
            << "base '" << c.base << "' edited '" << c.edited << "' theirs '" << c.theirs << "'";
}

// Long changes count as much as short ones: a paste of thousands of
// characters is held, beside a long change of the parent's own or not; and
// the parent's changes spread over the whole text still tell.
TEST(NotesMergeTest, HoldsLongEditsAndLongChangesOfTheParent) {
    std::string paste, answer;
    for (int i = 0; paste.size() < 4600; ++i) paste += "pasted line " + std::to_string(i) + "\n";
    for (int i = 0; answer.size() < 5000; ++i) answer += "answer " + std::to_string(i) + " ";
    const std::string base = "notes\n";
    EXPECT_TRUE(NotesMerge::holds(base, base + paste, base + paste));
    EXPECT_TRUE(NotesMerge::holds(base, base + paste, base + paste + answer));
    EXPECT_TRUE(NotesMerge::holds(base, base + paste, answer + base + paste));
    EXPECT_TRUE(NotesMerge::holds(base, base + paste + "teh", base + paste + "the" + answer));
    EXPECT_FALSE(NotesMerge::holds(base, base + paste, base + answer));
    EXPECT_FALSE(NotesMerge::holds(base + "teh", base + "the", base + "teh" + answer));

    // Every 10th letter capitalised, with the edit or without it.
    std::string text;
    for (int i = 0; text.size() < 3000; ++i) text += "the meeting moves to thursday " + std::to_string(i) + "\n";
    auto capitalised = [](std::string t) {
        int letters = 0;
        for (char& c : t)
            if (c >= 'a' && c <= 'z' && ++letters % 10 == 0) c = static_cast<char>(c - 'a' + 'A');
        return t;
    };
    const size_t middle = text.size() / 2;
    const std::string edited = text.substr(0, middle) + "XYZ" + text.substr(middle + 5);
    EXPECT_TRUE(NotesMerge::holds(text, edited, capitalised(edited)));
    EXPECT_FALSE(NotesMerge::holds(text, edited, capitalised(text)));
}

// Random notes of short words over few letters, so that a line of the
// parent's holds what the user typed or deleted by chance, in order: an edit
// typed or deleted somewhere, and a revision that adds such a line after the
// edit's line, at the end or at the start, holding the edit or not. Held
// exactly when it holds the edit, whatever the revision happens to share
// with it.
TEST(NotesMergeTest, HoldsTellsTheEditByItsPlaceNotByLikeness) {
    std::mt19937 random(7);
    auto pick = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    const std::string letters = "abeko";
    auto word = [&] {
        std::string w;
        for (size_t n = 1 + pick(4); n > 0; --n) w += letters[pick(letters.size())];
        return w;
    };
    int held = 0;
    for (int round = 0; round < 600; ++round) {
        std::string base;
        for (size_t lines = 1 + pick(3); lines > 0; --lines) {
            for (size_t words = 1 + pick(4); words > 0; --words) base += word() + " ";
            base.back() = '\n';
        }
        base.pop_back();
        // The edit: a run typed, or one deleted (not only spaces), inside a line.
        size_t at = pick(base.size() + 1);
        while (at > 0 && at < base.size() && base[at - 1] == '\n') --at;
        std::string run, edited = base;
        const bool typed = round % 3 != 2;
        // Runs that could as well sit a character earlier (after one like
        // their last) read two ways; the table has those.
        if (typed) {
            run = word();
            if (at > 0 && base[at - 1] == run.back()) continue;
            edited.insert(at, run);
        } else {
            const size_t end = std::min({base.find('\n', at), at + 1 + pick(4), base.size()});
            if (end <= at || base.find_first_not_of(' ', at) >= end || (at > 0 && base[at - 1] == base[end - 1])) continue;
            run = base.substr(at, end - at);
            edited.erase(at, end - at);
        }
        // The parent's line: what the user typed or deleted, in order, among
        // words of its own, starting with a capital and ending with a stop.
        std::string line = "\nAnswer " + std::to_string(round) + ":";
        for (char c : run) line += " " + word() + c + word();
        line += " ok.";
        const bool holds = pick(2) == 0;
        std::string theirs = holds ? edited : base;
        const size_t junction = holds && typed ? at + run.size() : at;
        switch (pick(3)) {
        case 0: theirs.insert(std::min(theirs.find('\n', junction), theirs.size()), line); break;
        case 1: theirs += line; break;
        default: theirs = line.substr(1) + "\n" + theirs; break;
        }
        held += holds;
        EXPECT_EQ(NotesMerge::holds(base, edited, theirs), holds)
            << "round " << round << ": base '" << base << "' edited '" << edited << "' theirs '" << theirs << "'";
    }
    EXPECT_GT(held, 200);
}

TEST(NotesMergeTest, AnEditThatChangesNothingIsHeldByAnyRevision) {
    EXPECT_TRUE(NotesMerge::holds("abc", "abc", "xyz"));
    EXPECT_TRUE(NotesMerge::holds("abc" + eAcute, "abc" + eCombining, "Xabc"));
}

TEST(NotesMergeTest, TheirsEqualToMineStopsBeforeAnyOtherTest) {
    // Canonically equal but spelled differently: the user's spelling stays.
    EXPECT_EQ(NotesMerge::merge("a", "a" + eAcute, "a" + eCombining), "a" + eCombining);
}

TEST(NotesMergeTest, CaretTable) {
    const Splice s{2, 4, "xyz"};
    struct Case {
        long long caret, expected;
    } cases[] = {{5, 6}, {4, 5}, {3, 5}, {2, 2}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(NotesMerge::caret(c.caret, s), c.expected) << c.caret;
    // The inserted text counts in characters, not bytes.
    EXPECT_EQ(NotesMerge::caret(3, Splice{0, 0, thumbsToned + flag}), 5);
    EXPECT_EQ(NotesMerge::caret(1, Splice{0, 2, eCombining}), 1);
}

} // namespace
} // namespace zelto
