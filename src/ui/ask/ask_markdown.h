// Answers arrive as plain text with a little Markdown: paragraphs, "- " and
// "* " bullets and inline emphasis, code and links. This turns any prefix of
// an answer, half-written Markdown included, into display blocks whose
// timestamps ("[12:34]", "1:02:03") are runs of their own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto {

// Text with inline styles, as pieces of equal style. Adjacent pieces always
// differ in style, so equal texts compare equal.
struct StyledText {
    enum Style : unsigned { emphasis = 1, strong = 2, code = 4 };

    struct Piece {
        std::string text;
        unsigned style = 0;
        // The destination when the piece is a link's text.
        std::string link;
        bool operator==(const Piece&) const = default;
    };

    std::vector<Piece> pieces;

    StyledText() = default;
    // Unstyled.
    explicit StyledText(std::string text);

    void append(Piece piece);
    // The characters without styles.
    std::string plain() const;
    // Bytes [from, to) of `plain()`, styles kept.
    StyledText slice(size_t from, size_t to) const;

    bool operator==(const StyledText&) const = default;
};

struct AskMarkdown {
    AskMarkdown() = delete;

    struct Run {
        StyledText text;
        // A timestamp, its text plain and without brackets.
        bool time = false;
        bool operator==(const Run&) const = default;
    };
    struct Block {
        bool bullet = false;
        std::vector<Run> runs;
        bool operator==(const Block&) const = default;
    };

    // The timestamp pattern: group 1 the bracketed form, group 2 the bare one.
    static constexpr const char* timePattern =
        R"(\[(\d{1,2}:\d{2}(?::\d{2})?)\]|\b(\d{1,2}:\d{2}(?::\d{2})?)\b)";

    static std::vector<Block> blocks(std::string_view text);
    // One paragraph's or item's text.
    static std::vector<Run> runs(std::string_view text);
    // Inline Markdown only: no headings, lists or block quotes, and line feeds
    // and runs of spaces stay as written.
    static StyledText inlineMarkdown(std::string_view text);
};

} // namespace zelto
