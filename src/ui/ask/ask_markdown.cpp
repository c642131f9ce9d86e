/*
 * Turns an answer's Markdown and timestamps into styled runs; markup that does not parse is shown
 * as written. The block splitter gathers lines into paragraphs and bullets and hands the text of
 * each to runs. There InlineParser styles the text first, then the plain result is searched for
 * timestamps and the styled text is cut at their byte offsets. InlineParser scans once into
 * tokens, pairs delimiter runs into spans, and renders both into a StyledText. Spans and brackets
 * refer to tokens by index, so a token must not be inserted or removed before others once they are
 * made.
 */
#include "ui/ask/ask_markdown.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>

#include "support/text.h"

namespace zelto {

// Empty text leaves no piece at all, so the result equals a default StyledText.
StyledText::StyledText(std::string text) {
    if (!text.empty()) pieces.push_back({std::move(text), 0, {}});
}

// Drops empty text and merges with the last piece when style and link both agree. Comparison of
// whole texts relies on this, so build pieces through here rather than pushing them directly.
void StyledText::append(Piece piece) {
    if (piece.text.empty()) return;
    if (!pieces.empty() && pieces.back().style == piece.style && pieces.back().link == piece.link)
        pieces.back().text += piece.text;
    else
        pieces.push_back(std::move(piece));
}

std::string StyledText::plain() const {
    std::string out;
    for (const auto& p : pieces) out += p.text;
    return out;
}

// Walks the pieces with a running byte offset and keeps each overlap. With pieces "ab" and "cde",
// slice(1, 4) gives "b" and "cd". A `to` past the end is clipped, and an empty range gives no
// pieces. The bounds must fall between characters, or a UTF-8 sequence is split.
StyledText StyledText::slice(size_t from, size_t to) const {
    StyledText out;
    size_t at = 0;
    for (const auto& p : pieces) {
        const size_t end = at + p.text.size();
        const size_t a = std::max(from, at), b = std::min(to, end);
        if (a < b) out.append({p.text.substr(a - at, b - a), p.style, p.link});
        at = end;
    }
    return out;
}

namespace {

// ---- Inline Markdown -------------------------------------------------------

bool isAsciiPunct(char32_t c) {
    return c < 0x80 && c > 0x20 && c != 0x7f && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                                                  (c >= 'A' && c <= 'Z'));
}
// ASCII is tested by hand because u_ispunct covers only the punctuation categories and would miss
// symbols such as "$", "+" and "~".
bool isPunct(char32_t c) { return isAsciiPunct(c) || (c >= 0x80 && u_ispunct(static_cast<UChar32>(c))); }
bool isSpace(char32_t c) { return c == 0 || u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The code point before / at a byte offset; 0 at either end, which counts as
// whitespace for flanking.
char32_t before(std::string_view s, size_t i) {
    if (i == 0) return 0;
    int32_t at = static_cast<int32_t>(i);
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, at, c);
    // ICU reports a malformed sequence as a negative value; U+FFFD replaces it and counts as
    // neither space nor punctuation.
    return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}
char32_t after(std::string_view s, size_t i) {
    if (i >= s.size()) return 0;
    int32_t at = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
    return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

struct Token {
    enum class Kind { text, delimiter, bracket };
    Kind kind = Kind::text;
    std::string text;
    unsigned style = 0;
    // Delimiter runs.
    char delimiter = 0;
    // Characters of the run not yet spent on a pair; whatever is left is printed by render.
    int count = 0;
    // The length as written, needed by the multiple-of-three rule after `count` has shrunk.
    int original = 0;
    bool canOpen = false;
    bool canClose = false;
    // Delimiters still in play, and brackets that may still open a link.
    bool active = false;
    std::string link;
};

class InlineParser {
public:
    // Keeps only a view, so the text must outlive the parser.
    explicit InlineParser(std::string_view s) : s_(s) {}

    StyledText parse() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\\') {
                escape();
            } else if (c == '`') {
                codeSpan();
            } else if (c == '*' || c == '_') {
                delimiterRun(c);
            } else if (c == '[') {
                bracket();
            } else if (c == ']') {
                closeBracket();
            } else if (c != '<' || !autolink()) {
                // One byte at a time is enough: bytes of a multi-byte character are all 0x80 or
                // above, so they match no marker, and text() joins them again.
                text(std::string(1, c));
                ++i_;
            }
        }
        // Runs after the whole scan, because a closing run may come at any later point.
        processEmphasis(0);
        return render();
    }

private:
    // Joins neighbouring plain text into one token. A token that already has a link is left alone,
    // or the words after a link would become part of it.
    void text(std::string t, unsigned style = 0) {
        if (!tokens_.empty() && tokens_.back().kind == Token::Kind::text && tokens_.back().style == style &&
            tokens_.back().link.empty())
            tokens_.back().text += t;
        else
            tokens_.push_back({Token::Kind::text, std::move(t), style});
    }

    void escape() {
        if (i_ + 1 < s_.size() && isAsciiPunct(static_cast<unsigned char>(s_[i_ + 1]))) {
            // Stored as text, so an escaped "*" or "[" never becomes a delimiter or bracket.
            // Before a letter or at the end of the input the backslash itself is shown.
            text(std::string(1, s_[i_ + 1]));
            i_ += 2;
        } else {
            text("\\");
            ++i_;
        }
    }

    void codeSpan() {
        const size_t open = runLength(i_, '`');
        // The closing run has exactly as many backticks.
        for (size_t j = s_.find('`', i_ + open); j != std::string_view::npos;) {
            const size_t close = runLength(j, '`');
            // In "``a`b``" the single backtick is passed over and the content is "a`b".
            if (close == open) {
                std::string content(s_.substr(i_ + open, j - i_ - open));
                const bool allSpaces = content.find_first_not_of(' ') == std::string::npos;
                // One space is taken from each end, so that a code span can begin or end with a
                // backtick; content made only of spaces stays whole.
                if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' && !allSpaces)
                    content = content.substr(1, content.size() - 2);
                tokens_.push_back({Token::Kind::text, std::move(content), StyledText::code});
                i_ = j + close;
                return;
            }
            j = s_.find('`', j + close);
        }
        // No closing run: the whole opening run becomes text. Stepping over just one backtick
        // would let the rest of the run open a shorter span.
        text(std::string(open, '`'));
        i_ += open;
    }

    size_t runLength(size_t from, char c) const {
        size_t n = 0;
        while (from + n < s_.size() && s_[from + n] == c) ++n;
        return n;
    }

    void delimiterRun(char c) {
        const size_t n = runLength(i_, c);
        const char32_t prev = before(s_, i_), next = after(s_, i_ + n);
        // A run can open when it leans on the text after it and close when it leans on the text
        // before it. In "2 * 3" there is a space on both sides, so it does neither and stays an
        // asterisk.
        const bool left = !isSpace(next) && (!isPunct(next) || isSpace(prev) || isPunct(prev));
        const bool right = !isSpace(prev) && (!isPunct(prev) || isSpace(next) || isPunct(next));
        Token t{Token::Kind::delimiter};
        t.delimiter = c;
        t.count = t.original = static_cast<int>(n);
        // Underscores are stricter than asterisks inside a word: in "snake_case" the run leans
        // both ways with no punctuation beside it, so it can neither open nor close.
        t.canOpen = c == '*' ? left : left && (!right || isPunct(prev));
        t.canClose = c == '*' ? right : right && (!left || isPunct(next));
        t.active = true;
        tokens_.push_back(std::move(t));
        i_ += n;
    }

    void bracket() {
        Token t{Token::Kind::bracket, "["};
        t.active = true;
        // Remembers the token's index, not its address, since tokens_ may reallocate. The token
        // shows as "[" unless a link is completed.
        brackets_.push_back(tokens_.size());
        tokens_.push_back(std::move(t));
        ++i_;
    }

    void closeBracket() {
        // Moves past "]" first, because linkTail starts reading at i_.
        ++i_;
        if (brackets_.empty()) return text("]");
        const size_t opener = brackets_.back();
        // The opener is used up whether or not a link follows, so the next "]" looks at the
        // bracket outside it.
        brackets_.pop_back();
        if (!tokens_[opener].active) return text("]");
        auto destination = linkTail();
        if (!destination) return text("]");
        // Pairs emphasis inside the link text now and retires its leftover runs, so emphasis
        // cannot pair across the link's edge.
        processEmphasis(opener + 1);
        for (size_t k = opener + 1; k < tokens_.size(); ++k) tokens_[k].link = *destination;
        // An empty text is dropped by append, which hides the "[" while keeping the token indexes
        // intact.
        tokens_[opener].text.clear();
        // No links inside links.
        for (size_t b : brackets_) tokens_[b].active = false;
    }

    // "(destination "title")" right after "]"; moves past it. A tail longer
    // than any real link is not one, which keeps unfinished links cheap.
    std::optional<std::string> linkTail() {
        static constexpr size_t longestTail = 4096;
        const std::string_view t = s_.substr(0, std::min(s_.size(), i_ + longestTail));
        size_t j = i_;
        if (j >= t.size() || t[j] != '(') return std::nullopt;
        ++j;
        auto skipSpace = [&] {
            while (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\n')) ++j;
        };
        skipSpace();
        std::string destination;
        if (j < t.size() && t[j] == '<') {
            const size_t end = t.find_first_of(">\n", j + 1);
            if (end == std::string_view::npos || t[end] != '>') return std::nullopt;
            destination = t.substr(j + 1, end - j - 1);
            j = end + 1;
        } else {
            int depth = 0;
            const size_t start = j;
            for (; j < t.size(); ++j) {
                const char c = t[j];
                if (c == ' ' || c == '\t' || c == '\n' || static_cast<unsigned char>(c) < 0x20) break;
                if (c == '\\' && j + 1 < t.size()) { ++j; continue; }
                if (c == '(') ++depth;
                // Balanced parentheses belong to the destination: in "(a(b)c)" the first ")"
                // brings the depth from 1 to 0, and the second one, met at 0, ends it, giving
                // "a(b)c".
                if (c == ')' && depth-- == 0) break;
            }
            destination = t.substr(start, j - start);
        }
        skipSpace();
        if (j < t.size() && (t[j] == '"' || t[j] == '\'')) {
            const size_t end = t.find(t[j], j + 1);
            if (end == std::string_view::npos) return std::nullopt;
            // The title is only skipped over; its text is not kept.
            j = end + 1;
            skipSpace();
        }
        if (j >= t.size() || t[j] != ')') return std::nullopt;
        // Moved only on success. After a failed tail the caller shows "]" and the scan goes on
        // from "(" as ordinary text, which is how a half-written link appears.
        i_ = j + 1;
        return destination;
    }

    // "<scheme:rest>"
    bool autolink() {
        size_t j = i_ + 1, scheme = 0;
        while (j < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '+' ||
                                 s_[j] == '.' || s_[j] == '-'))
            ++j, ++scheme;
        // Needs a scheme of 2 to 32 characters, starting with a letter and followed by ":". "<b>"
        // fails here, and the caller shows its "<" as text. The length test comes first, so
        // reading the byte after "<" stays in range.
        if (scheme < 2 || scheme > 32 || !std::isalpha(static_cast<unsigned char>(s_[i_ + 1])) ||
            j >= s_.size() || s_[j] != ':')
            return false;
        const size_t end = s_.find_first_of("<> \t\n", j);
        if (end == std::string_view::npos || s_[end] != '>') return false;
        std::string uri(s_.substr(i_ + 1, end - i_ - 1));
        Token t{Token::Kind::text, uri};
        t.link = uri;
        tokens_.push_back(std::move(t));
        i_ = end + 1;
        return true;
    }

    // Pairs delimiter runs from `bottom` on, innermost closers first; what
    // stays unpaired reads as text.
    void processEmphasis(size_t bottom) {
        // Lowest index worth searching for an opener, per delimiter kind, so
        // unmatched runs are not searched again and again.
        std::array<size_t, 12> openersBottom;
        openersBottom.fill(bottom);
        auto slot = [](const Token& closer) {
            // Twelve slots: two delimiters, times whether the closer can also open, times its
            // length modulo 3. These are the properties of the closer that the search below
            // depends on.
            return (closer.delimiter == '*' ? 0 : 6) + (closer.canOpen ? 3 : 0) + closer.original % 3;
        };
        for (size_t c = bottom; c < tokens_.size(); ++c) {
            // References into tokens_ hold here because nothing in this method adds a token.
            Token& closer = tokens_[c];
            if (closer.kind != Token::Kind::delimiter || !closer.active || !closer.canClose) continue;
            while (closer.count > 0) {
                std::optional<size_t> found;
                // Searches backwards for the nearest opener and never goes below `bottom`, which
                // keeps a link's text apart from what precedes it.
                for (size_t o = c; o-- > openersBottom[slot(closer)];) {
                    const Token& opener = tokens_[o];
                    if (opener.kind != Token::Kind::delimiter || !opener.active || !opener.canOpen ||
                        opener.delimiter != closer.delimiter || opener.count == 0)
                        continue;
                    // When either run could both open and close, lengths adding up to a multiple
                    // of 3 do not pair, unless both are multiples of 3. In "*a**b*" the middle run
                    // of 2 refuses each single asterisk (2 + 1 = 3), so the outer two pair and
                    // "a**b" is emphasized.
                    const bool oddMatch = (opener.canClose || closer.canOpen) &&
                                          (opener.original + closer.original) % 3 == 0 &&
                                          !(opener.original % 3 == 0 && closer.original % 3 == 0);
                    if (oddMatch) continue;
                    found = o;
                    break;
                }
                if (!found) {
                    // Later closers of this slot stop here. The index itself remains searchable,
                    // since this run may still open something.
                    openersBottom[slot(closer)] = c;
                    if (!closer.canOpen) closer.active = false;
                    break;
                }
                Token& opener = tokens_[*found];
                // Two characters from each side make strong, one makes emphasis. "***a***"
                // therefore pairs twice: first 2 and 2, then the remaining 1 and 1.
                const int use = closer.count >= 2 && opener.count >= 2 ? 2 : 1;
                opener.count -= use;
                closer.count -= use;
                spans_.push_back({*found + 1, c, use == 2 ? StyledText::strong : StyledText::emphasis});
                // Runs caught between the pair are retired, so a later closer cannot form a span
                // that crosses this one.
                for (size_t k = *found + 1; k < c; ++k)
                    if (tokens_[k].kind == Token::Kind::delimiter) tokens_[k].active = false;
            }
        }
        for (size_t k = bottom; k < tokens_.size(); ++k)
            if (tokens_[k].kind == Token::Kind::delimiter) tokens_[k].active = false;
    }

    StyledText render() const {
        // Emphasis spans nest, so each style is a count over token ranges.
        std::vector<int> em(tokens_.size() + 1, 0), strong(tokens_.size() + 1, 0);
        for (const auto& span : spans_) {
            auto& d = span.style == StyledText::strong ? strong : em;
            // A span from 1 to 2 adds one at token 1 and takes it off at token 2, so only token 1
            // is styled; `to` is exclusive.
            ++d[span.from];
            --d[span.to];
        }
        StyledText out;
        int emDepth = 0, strongDepth = 0;
        for (size_t k = 0; k < tokens_.size(); ++k) {
            emDepth += em[k];
            strongDepth += strong[k];
            const Token& t = tokens_[k];
            unsigned style = t.style | (emDepth > 0 ? StyledText::emphasis : 0u) |
                             (strongDepth > 0 ? StyledText::strong : 0u);
            // Prints only the unspent delimiters: "**a*" shows one plain "*" and then an
            // emphasized "a". A fully spent run is empty and append drops it.
            std::string shown = t.kind == Token::Kind::delimiter ? std::string(t.count, t.delimiter) : t.text;
            out.append({std::move(shown), style, t.link});
        }
        return out;
    }

    struct Span {
        size_t from, to;
        unsigned style;
    };

    std::string_view s_;
    size_t i_ = 0;
    std::vector<Token> tokens_;
    std::vector<size_t> brackets_;
    std::vector<Span> spans_;
};

// ---- Blocks and timestamps --------------------------------------------------

// Space, tab and the other space separators; never a line break.
std::string_view trimBlanks(std::string_view line) {
    auto blank = [](char32_t c) { return c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; };
    size_t from = 0, to = line.size();
    while (from < to) {
        const char32_t c = after(line, from);
        if (!blank(c)) break;
        from += static_cast<size_t>(U8_LENGTH(static_cast<UChar32>(c)));
    }
    while (to > from) {
        const char32_t c = before(line, to);
        if (!blank(c)) break;
        to -= static_cast<size_t>(U8_LENGTH(static_cast<UChar32>(c)));
    }
    return line.substr(from, to - from);
}

const icu::RegexPattern* timeRegex() {
    // Compiled once and shared by later calls. If compilation fails this stays null, and runs
    // returns the text without any timestamps.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> p(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(AskMarkdown::timePattern), 0, status));
        return U_SUCCESS(status) ? std::move(p) : nullptr;
    }();
    return pattern.get();
}

} // namespace

StyledText AskMarkdown::inlineMarkdown(std::string_view text) { return InlineParser(text).parse(); }

std::vector<AskMarkdown::Run> AskMarkdown::runs(std::string_view input) {
    const std::string text = sanitizeUtf8(input);
    const StyledText styled = inlineMarkdown(text);
    const std::string plain = styled.plain();
    std::vector<Run> out;
    if (plain.empty()) return out;

    // The matcher refers to this string without copying it, so it must live as long as the
    // matcher. The offsets assume well-formed UTF-8, because fromUTF8 replaces bad bytes with
    // U+FFFD, which is counted as three bytes below.
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(plain);
    // Byte offset of every UTF-16 index, for the matches' bounds.
    std::vector<size_t> byteAt(static_cast<size_t>(u.length()) + 1, plain.size());
    {
        size_t b = 0;
        for (int32_t k = 0; k < u.length();) {
            const UChar32 c = u.char32At(k);
            // In "é 1:02" the "1" is at UTF-16 index 2 but byte 3, as "é" is one unit and two
            // bytes. The entry past the last unit keeps plain.size(), for a match that ends the
            // text.
            byteAt[static_cast<size_t>(k)] = b;
            if (U16_LENGTH(c) == 2) byteAt[static_cast<size_t>(k) + 1] = b;
            b += static_cast<size_t>(U8_LENGTH(c));
            k += U16_LENGTH(c);
        }
    }

    size_t cursor = 0;
    if (const icu::RegexPattern* pattern = timeRegex()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, status));
        while (U_SUCCESS(status) && m && m->find(status) && U_SUCCESS(status)) {
            const size_t lower = byteAt[static_cast<size_t>(m->start(status))];
            const size_t upper = byteAt[static_cast<size_t>(m->end(status))];
            // Text between matches keeps its styles. "see [12:34] now" gives "see ", the stamp
            // 12:34 and " now".
            if (cursor < lower) out.push_back({styled.slice(cursor, lower), false});
            std::string stamp;
            // Exactly one of the two groups takes part in a match; the other one's start is -1.
            for (int group : {1, 2})
                if (m->start(group, status) >= 0) {
                    m->group(group, status).toUTF8String(stamp);
                    break;
                }
            // Built from the bare digits, so a stamp loses any emphasis or link that was around
            // it.
            out.push_back({StyledText(std::move(stamp)), true});
            cursor = upper;
        }
    }
    if (cursor < plain.size()) out.push_back({styled.slice(cursor, plain.size()), false});
    return out;
}

std::vector<AskMarkdown::Block> AskMarkdown::blocks(std::string_view input) {
    const std::string owned = sanitizeUtf8(input);
    const std::string_view text = owned;
    std::vector<Block> out;
    // Views into `owned`, which must therefore stay alive and unchanged until the last paragraph
    // is closed.
    std::vector<std::string_view> pending;
    auto endParagraph = [&] {
        if (pending.empty()) return;
        std::string joined;
        for (size_t k = 0; k < pending.size(); ++k) {
            // Lines are joined before inline parsing, so emphasis or a link can run over a line
            // break within a paragraph.
            if (k) joined += '\n';
            joined += pending[k];
        }
        out.push_back({false, runs(joined)});
        pending.clear();
    };
    size_t start = 0;
    // With `<=`, a final line feed yields one last empty line, which is harmless; without one,
    // `start` ends at size + 1 and stops the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimBlanks(text.substr(start, end - start));
        if (line.empty()) {
            // "a\nb\n\n- c" gives a paragraph "a\nb" and a bullet "c"; several blank lines in a
            // row add nothing.
            endParagraph();
        } else if (line.size() >= 2 && (line[0] == '-' || line[0] == '*') && line[1] == ' ') {
            endParagraph();
            // A bullet is one line; an unmarked line after it starts a new paragraph. Since lines
            // are trimmed first, an item with no words yet is just "-" and counts as paragraph
            // text.
            out.push_back({true, runs(line.substr(2))});
        } else {
            pending.push_back(line);
        }
        start = end + 1;
    }
    endParagraph();
    return out;
}

} // namespace zelto
