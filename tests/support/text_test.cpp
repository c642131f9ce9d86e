/*
 * Checks the text helpers: Base64, timestamps, UUIDs, Unicode handling, collation and enum names.
 * Fixed tables pin exact results where the answer can be written down. Repairing UTF-8 and
 * splitting into graphemes are also compared with slower references built on ICU, over generated
 * texts, so a change to the quick paths must keep agreeing with them.
 */
#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <memory>
#include <random>
#include <regex>

#include "support/raw_enum.h"
#include "support/text.h"

namespace zelto {
namespace {

TEST(Base64, RoundTripsAndRejectsBadInput) {
    // The cases cover all three remainders of the length by 3, hence two, one or no padding signs.
    // The last one passes its length because it begins with a NUL; its 24 bits split into 0, 15,
    // 60 and 16, which are A, P, 8 and Q.
    struct Case {
        std::string raw, encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {std::string("\x00\xff\x10", 3), "AP8Q"}};
    for (auto& c : cases) {
        EXPECT_EQ(base64Encode(c.raw), c.encoded);
        EXPECT_EQ(base64Decode(c.encoded), c.raw);
    }
    // Refused in turn: a length that is no multiple of 4, padding in the middle, and a line feed,
    // which is not skipped.
    EXPECT_FALSE(base64Decode("Zg="));
    EXPECT_FALSE(base64Decode("Z=g="));
    EXPECT_FALSE(base64Decode("Zm9v\n"));
}

TEST(Iso8601, WholeSecondsAndMillis) {
    // Whole seconds are rounded down, so .9 stays at :07. Below zero that means away from zero:
    // -0.5 belongs to second -1, the last one of 1969.
    EXPECT_EQ(iso8601(1741079107.9), "2025-03-04T09:05:07Z");
    EXPECT_EQ(iso8601(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(iso8601(-0.5), "1969-12-31T23:59:59Z");
    EXPECT_EQ(iso8601Millis(1741079107.125), "2025-03-04T09:05:07.125Z");
    EXPECT_EQ(iso8601Millis(1741079107.0), "2025-03-04T09:05:07.000Z");
}

TEST(Iso8601, MillisAreTheNearestOfTheIntendedValue) {
    // Most of these fractions have no exact double near 1.7e9 s; the nearest
    // double may lie just below the intended millisecond.
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{1741079107.123, "2025-03-04T09:05:07.123Z"}, {1741079107.001, "2025-03-04T09:05:07.001Z"},
                 {1741079107.007, "2025-03-04T09:05:07.007Z"}, {1741079107.999, "2025-03-04T09:05:07.999Z"},
                 {1741079107.9995, "2025-03-04T09:05:08.000Z"}, {1741079107.1234, "2025-03-04T09:05:07.123Z"},
                 {1741079107.1236, "2025-03-04T09:05:07.124Z"}, {-0.001, "1969-12-31T23:59:59.999Z"},
                 {0.0004, "1970-01-01T00:00:00.000Z"}};
    // Milliseconds go to the nearest instead of being cut off, and the rounding may carry: 07.9995
    // becomes 08.000, while 0.0004 falls back to .000. A negative time borrows from the day
    // before, so -0.001 ends in 59.999.
    for (auto& c : cases) EXPECT_EQ(iso8601Millis(c.seconds), c.text) << c.seconds;
    // Every whole millisecond of one second, written as a decimal literal would be.
    for (int ms = 0; ms < 1000; ++ms) {
        // The text takes 24 characters and its terminating NUL, so 32 is enough.
        char expected[32];
        std::snprintf(expected, sizeof expected, "2025-03-04T09:05:07.%03dZ", ms);
        EXPECT_EQ(iso8601Millis(1741079107.0 + ms / 1000.0), expected) << ms;
    }
    EXPECT_EQ(parseIso8601("2025-03-04T09:05:07Z"), 1741079107.0);
    EXPECT_DOUBLE_EQ(*parseIso8601("2025-03-04T09:05:07.5Z"), 1741079107.5);
    // The offset is subtracted: 10:05:07 at +01:00 is 09:05:07 in UTC, the same instant as above.
    EXPECT_EQ(parseIso8601("2025-03-04T10:05:07+01:00"), 1741079107.0);
    // Refused in turn: a space in place of the T, a month 13, and a time without a zone.
    EXPECT_FALSE(parseIso8601("2025-03-04 09:05:07Z"));
    EXPECT_FALSE(parseIso8601("2025-13-04T09:05:07Z"));
    EXPECT_FALSE(parseIso8601("2025-03-04T09:05:07"));
}

TEST(Uuid, UpperCaseVersion4) {
    // The 4 is the version digit. The first digit of the fourth group has its two top bits set to
    // 10, which leaves 8, 9, A or B.
    std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    auto a = makeUuid(), b = makeUuid();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
}

TEST(Unicode, GraphemesNfcAndSanitize) {
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_EQ(graphemeCount("abc"), 3u);
    EXPECT_EQ(graphemeCount("e\xCC\x81"), 1u);                   // e + combining acute
    EXPECT_EQ(graphemeCount("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1u); // thumbs up + skin tone
    // Two clusters are h and the accented e, four bytes in all; the prefix must not part the
    // accent from its letter.
    EXPECT_EQ(graphemePrefix("he\xCC\x81llo", 2), "he\xCC\x81");
    EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
    // A sequence cut off after its first byte becomes a single replacement character.
    EXPECT_EQ(sanitizeUtf8("ok\xC3"), "ok\xEF\xBF\xBD");
    EXPECT_EQ(sanitizeUtf8("\xC3\xA9"), "\xC3\xA9");
}

// Clusters as ICU tells them over the whole text, against the split that
// hands ICU only what is not ASCII: random texts of ASCII letters, spaces,
// CR LF and controls around combining marks, emoji with tones and joiners,
// flags, Hangul jamo, a prepended mark and stray bytes.
TEST(Unicode, GraphemesAgreeWithIcuOverTheWholeText) {
    auto reference = [](const std::string& text) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // ICU turns malformed bytes into replacement characters here, so for such a text the
        // pieces are those of the repaired text, not of the original bytes.
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
        it->setText(u);
        std::vector<std::string> out;
        int32_t start = it->first();
        // Each step gives the end of one cluster, which is also the start of the next. An empty
        // text has no step, so the result is empty.
        for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
            std::string piece;
            u.tempSubStringBetween(start, end).toUTF8String(piece);
            out.push_back(piece);
        }
        return out;
    };
    // Drawn at random, neighbours may join or stay apart: CR before LF, a Hangul L before a V, a
    // tone after an emoji. Plain ASCII beside them tests the seams where text is handed to ICU.
    const std::vector<std::string> parts = {"a", "Z", " ", "\r", "\n", "\r\n", "\t", "\x7F", "1",
                                            "\xCC\x81",                  // combining acute
                                            "\xC3\xA9",                  // é
                                            "\xF0\x9F\x91\x8D",          // thumbs up
                                            "\xF0\x9F\x8F\xBD",          // skin tone
                                            "\xE2\x80\x8D",              // zero width joiner
                                            "\xF0\x9F\x87\xAB",          // regional indicator F
                                            "\xE1\x84\x80", "\xE1\x85\xA1",  // Hangul L, V
                                            "\xD8\x80",                  // Arabic number sign (prepended)
                                            "\xFF", "\xC3"};             // stray bytes
    // A fixed seed, so a failing text comes back on the next run.
    std::mt19937 random(3);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int n = std::uniform_int_distribution<int>(0, 12)(random); n > 0; --n)
            text += parts[std::uniform_int_distribution<size_t>(0, parts.size() - 1)(random)];
        const auto expected = reference(text);
        EXPECT_EQ(graphemes(text), expected) << text;
        EXPECT_EQ(graphemeCount(text), expected.size()) << text;
        // Where each starts: the same pieces of the text itself.
        const std::vector<size_t> starts = graphemeStarts(text);
        // One entry more than there are clusters, as the last is the size of the text; cluster i
        // then runs from starts[i] to starts[i + 1]. An empty text gives the single entry 0. This
        // must stop the test on failure because the loop below indexes by it.
        ASSERT_EQ(starts.size(), expected.size() + 1) << text;
        EXPECT_EQ(starts.front(), 0u);
        EXPECT_EQ(starts.back(), text.size());
        // In other texts a stray byte stands as a three-byte replacement character in `expected`,
        // so the bytes would differ even where the split is right.
        if (isValidUtf8(text)) {
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(text.substr(starts[i], starts[i + 1] - starts[i]), expected[i]) << text;
            }
        }
    }
}

// Byte by byte, as ICU walks it: what the word-at-a-time checks must agree with.
std::string sanitizedSlowly(std::string_view bytes) {
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    // The loop header has no increment because U8_NEXT moves i past what it read. For malformed
    // input it sets c below zero, and the bytes it passed over become one replacement character
    // together; otherwise they are copied unchanged.
    for (int32_t i = 0, length = int32_t(bytes.size()); i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        out += c < 0 ? std::string("\xEF\xBF\xBD") : std::string(bytes.substr(size_t(start), size_t(i - start)));
    }
    return out;
}

TEST(Unicode, SanitizeAgreesWithAByteByByteWalkWhereverTheFaultSits) {
    const std::string faults[] = {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF0\x9F\x91", "\x80\x80",
                                  "\xF4\x90\x80\x80"};
    const std::string fine[] = {"", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x91\x8D"};
    // Offsets 0 to 17 put the fault at every position of an eight-byte word, and beyond two full
    // words.
    for (size_t at = 0; at < 18; ++at) {
        for (const auto& fault : faults) {
            // The second fault, after nine plain letters, shows that the scan goes on once it has
            // repaired the first.
            const std::string text = std::string(at, 'a') + fault + std::string(9, 'b') + fault;
            EXPECT_EQ(sanitizeUtf8(text), sanitizedSlowly(text)) << at;
            EXPECT_FALSE(isValidUtf8(text)) << at;
        }
        // The empty entry makes the text pure ASCII; the others place whole characters across word
        // borders. None of them may be changed.
        for (const auto& ok : fine) {
            const std::string text = std::string(at, 'a') + ok + std::string(at, 'b') + ok;
            EXPECT_EQ(sanitizeUtf8(text), text) << at;
            EXPECT_TRUE(isValidUtf8(text)) << at;
        }
    }
}

TEST(Unicode, CollationIsNumericAndCaseInsensitive) {
    // Digits compare as a number, so 2 comes before 10, although character by character the 1
    // would sort first.
    EXPECT_LT(collate("Mic 2", "mic 10"), 0);
    EXPECT_GT(collate("mic 10", "Mic 2"), 0);
    // Zero means equal for sorting only: two different strings can give it.
    EXPECT_EQ(collate("USB Mic", "usb mic"), 0);
    EXPECT_LT(collate("AirPods", "Built-in"), 0);
}

enum class Color { red, green };
} // namespace
} // namespace zelto

// Stands outside the namespaces, which are closed above and reopened below, so the enum is named
// in full. The names follow the order of the enumerators.
ZELTO_RAW_NAMES(zelto::Color, "red", "green");

namespace zelto {
namespace {
TEST(RawEnum, ExactMatchOnly) {
    EXPECT_EQ(rawValue(Color::green), "green");
    EXPECT_EQ(fromRaw<Color>("red"), Color::red);
    // Neither case nor surrounding space is forgiven; what doesn't match exactly gives no value.
    EXPECT_FALSE(fromRaw<Color>("Red"));
    EXPECT_FALSE(fromRaw<Color>(" red"));
}
} // namespace
} // namespace zelto
