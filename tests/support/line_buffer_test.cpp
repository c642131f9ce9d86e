#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/line_buffer.h"

namespace zelto {
namespace {

// Feeds `input` in pieces of `piece` bytes and collects every line, overlong
// ones as "<too long>", then what finish() gives as "end:<text>".
std::vector<std::string> split(const std::string& input, size_t piece, size_t maxLine = SIZE_MAX) {
    LineBuffer buffer(maxLine);
    std::vector<std::string> out;
    auto take = [&](const LineBuffer::Line& line) { return line.tooLong ? "<too long>" : line.text; };
    for (size_t at = 0; at < input.size(); at += piece) {
        buffer.append(input.data() + at, std::min(piece, input.size() - at));
        while (auto line = buffer.next()) out.push_back(take(*line));
    }
    if (auto last = buffer.finish()) out.push_back("end:" + take(*last));
    return out;
}

TEST(LineBuffer, SplitsOnLineFeedsWhateverThePieces) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nbb\r\n\nccc", {"a", "bb", "", "end:ccc"}},
        {"a\r\r\n", {"a\r"}},                  // only the CR right before the LF goes
        {"tail\r", {"end:tail"}},              // a last line without LF keeps its text
        {"", {}},
        {"\n", {""}},
        {std::string("x\0y\n", 4), {std::string("x\0y", 3)}}, // NUL is data here
    };
    for (auto& c : cases)
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(64)})
            EXPECT_EQ(split(c.input, piece), c.lines) << "piece " << piece;
}

TEST(LineBuffer, DropsLinesOverTheLimitAndKeepsGoing) {
    // Limit 4: "abcd" fits, "abcde" does not, whether it arrives whole or in pieces.
    for (size_t piece : {size_t(1), size_t(3), size_t(100)}) {
        EXPECT_EQ(split("abcd\nabcde\nok\n", piece, 4), (std::vector<std::string>{"abcd", "<too long>", "ok"}))
            << piece;
        EXPECT_EQ(split("ok\n" + std::string(50, 'x'), piece, 4),
                  (std::vector<std::string>{"ok", "end:<too long>"}))
            << piece;
    }
}

TEST(LineBuffer, LongLineArrivingInSmallReadsComesOutWhole) {
    // 8 MB in 4 KB reads: a search from the start on every read would take
    // about 8000 passes over the growing line.
    std::string line(8 << 20, 'x');
    LineBuffer buffer;
    for (size_t at = 0; at < line.size(); at += 4096) {
        buffer.append(line.data() + at, 4096);
        ASSERT_FALSE(buffer.next());
    }
    buffer.append("\nnext\n", 6);
    auto first = buffer.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text.size(), line.size());
    EXPECT_EQ(buffer.next()->text, "next");
    EXPECT_FALSE(buffer.next());
    EXPECT_FALSE(buffer.finish());
}

} // namespace
} // namespace zelto
