/*
 * Checks how AskMarkdown turns an answer into something to draw. blocks() splits a text into
 * paragraphs and bullets, each a list of runs, while runs() splits a single text into styled
 * stretches and timestamps. The two describe() helpers write the results as short strings, so that
 * the tables can list input and expected output side by side. The later tests feed it unfinished
 * and malformed text, as happens while an answer is still streaming in.
 */
#include "ui/ask/ask_markdown.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

using Run = AskMarkdown::Run;

// A compact picture of a run: a timestamp as {12:34}; emphasis _x_, strong
// *x*, code `x`, a link <x|url>; pieces joined by "|".
std::string describe(const Run& run) {
    // A time run is written without its style, so this notation cannot show whether one was kept.
    if (run.time) return "{" + run.text.plain() + "}";
    std::string out;
    for (const auto& p : run.text.pieces) {
        if (!out.empty()) out += "|";
        std::string t = p.text;
        // The marks wrap from the inside out: code, emphasis, strong, then the link. A piece both
        // strong and emphasised therefore always reads *_both_*, whatever the order in the source.
        if (p.style & StyledText::code) t = "`" + t + "`";
        if (p.style & StyledText::emphasis) t = "_" + t + "_";
        if (p.style & StyledText::strong) t = "*" + t + "*";
        if (!p.link.empty()) t = "<" + t + "|" + p.link + ">";
        out += t;
    }
    return out;
}

// Blocks as "p:" or "-:" followed by the runs, each in brackets.
std::vector<std::string> describe(const std::vector<AskMarkdown::Block>& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) {
        std::string line = b.bullet ? "-:" : "p:";
        for (const auto& r : b.runs) line += "[" + describe(r) + "]";
        out.push_back(line);
    }
    return out;
}

// A single line break stays inside its paragraph, while a blank line or a bullet ends it:
// "intro\n- a\nafter" gives three blocks. A bullet needs a space and some text after its mark, so
// "-item" and "- " stay paragraphs.
TEST(AskMarkdownTest, BlockTable) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {"\n \n\t\n", {}},
        {"a\nb\n\nc", {"p:[a\nb]", "p:[c]"}},
        {"  - item", {"-:[item]"}},
        {"-item", {"p:[-item]"}},
        {"- ", {"p:[-]"}},
        {"-  two spaces", {"-:[ two spaces]"}},
        {"* star", {"-:[star]"}},
        {"1. first", {"p:[1. first]"}},
        {"intro\n- a\nafter", {"p:[intro]", "-:[a]", "p:[after]"}},
        {"- a\n- b", {"-:[a]", "-:[b]"}},
        {"  padded  \u00a0\n\u2003x", {"p:[padded\nx]"}},       // no-break and em spaces trim too
        {"# not a heading\n> nor a quote", {"p:[# not a heading\n> nor a quote]"}},
        {"a  b", {"p:[a  b]"}},                                  // runs of spaces stay
        {"line\r", {"p:[line\r]"}},                              // a carriage return is no blank
    };
    for (const auto& c : cases) EXPECT_EQ(describe(AskMarkdown::blocks(c.text)), c.expected) << c.text;
}

// A timestamp splits the text around it, so "10:00-10:30" gives three runs with "-" in the middle.
// Digits that only resemble one, as in "12:345" or "[1:2]", stay in the surrounding text.
TEST(AskMarkdownTest, RunTable) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {"See [12:34] and 1:02:03.", {"See ", "{12:34}", " and ", "{1:02:03}", "."}},
        {"[9:05]", {"{9:05}"}},
        {"12:345 123:45 [1:2]", {"12:345 123:45 [1:2]"}},
        {"10:00-10:30", {"{10:00}", "-", "{10:30}"}},
        {"**12:34**", {"{12:34}"}},                                // a time run loses the style
        {"at **12:34 sharp**", {"at ", "{12:34}", "* sharp*"}},
        {"plain *em* and **strong**", {"plain |_em_| and |*strong*"}},
        {"`code *not em*`", {"`code *not em*`"}},
        {"[the doc](https://x.test/a_b) here", {"<the doc|https://x.test/a_b>| here"}},
        {"<https://x.test>", {"<https://x.test|https://x.test>"}},
        {"\\*literal\\*", {"*literal*"}},
        {"snake_case_name", {"snake_case_name"}},
        {"***both***", {"*_both_*"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& r : AskMarkdown::runs(c.text)) got.push_back(describe(r));
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(AskMarkdownTest, EveryPrefixOfAStreamingAnswerParses) {
    const std::string answer =
        "Summary of **the call** so far:\n\n- Ann asked about `budget` at [12:34]\n"
        "* Bob: see [notes](https://x.test/n) from 1:02:03 _and_ ***more*** \\* [unfinished](\n"
        "\u00e9\u0301 \xF0\x9F\x91\x8D end";
    // Cuts by bytes, from the empty text to the whole answer, so some prefixes end inside a link,
    // a style mark or a multi-byte character.
    for (size_t n = 0; n <= answer.size(); ++n) {
        const auto blocks = AskMarkdown::blocks(answer.substr(0, n));
        // A run must carry text or a time, whatever the cut: an empty one would have nothing to
        // draw.
        for (const auto& b : blocks)
            for (const auto& r : b.runs) EXPECT_FALSE(r.text.plain().empty() && !r.time) << n;
    }
    const auto full = AskMarkdown::blocks(answer);
    // The opening paragraph, two bullets marked "-" and "*", and the last line, which is a
    // paragraph of its own.
    ASSERT_EQ(full.size(), 4u);
    EXPECT_TRUE(full[1].bullet);
    // The first bullet ends with its timestamp, and the line break after it leaves no further run.
    EXPECT_EQ(describe(full[1].runs.back()), "{12:34}");
}

TEST(AskMarkdownTest, HalfWrittenMarkdownStaysAsWritten) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"**bold but unfinis", "**bold but unfinis"},
        {"`code", "`code"},
        {"[link](http://x", "[link](http://x"},
        {"a [b] c", "a [b] c"},
        {"trailing \\", "trailing \\"},
    };
    for (const auto& c : cases) {
        auto runs = AskMarkdown::runs(c.text);
        // Stops before runs[0] is read if there is none, and shows that the unclosed mark did not
        // split the text.
        ASSERT_EQ(runs.size(), 1u) << c.text;
        // Compares the styled text, not just its characters, so a style or link applied too early
        // would fail as well.
        EXPECT_EQ(runs[0].text, StyledText(c.expected)) << c.text;
    }
}

TEST(AskMarkdownTest, InvalidUtf8IsReplacedNotTrusted) {
    // Neither 0xFF nor 0xFE can occur in UTF-8. Each becomes its own replacement character,
    // U+FFFD, written below as the bytes EF BF BD, and the timestamp after them is still found.
    auto blocks = AskMarkdown::blocks("ok \xFF\xFE 12:30");
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].runs.size(), 2u);
    EXPECT_EQ(blocks[0].runs[0].text.plain(), "ok \xEF\xBF\xBD\xEF\xBF\xBD ");
    EXPECT_EQ(describe(blocks[0].runs[1]), "{12:30}");
}

} // namespace
} // namespace zelto
