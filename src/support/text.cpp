/*
 * Turns bytes into text forms and back, and cuts UTF-8 into characters as a reader sees them.
 * Base64, dates and UUIDs are put together here, while ICU supplies normalization, collation,
 * character properties and the cluster rules. The grapheme functions share one walk, clusters,
 * which deals with plain ASCII itself and sends the remaining stretches to clustersByIcu.
 * sanitizeUtf8 and isValidUtf8 share one scan for the first bad sequence. The only state kept
 * between calls is the collator inside collate, built on first use and guarded by a mutex.
 */
#include "support/text.h"

#include <sys/random.h>
#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>

namespace zelto {

namespace {
// A character's index is its six-bit value; decodeChar must stay the exact inverse.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the six-bit value, so 'a' is 26 and '0' is 52. The -1 for other characters, a misplaced
// '=' among them, makes base64Decode reject the text.
int decodeChar(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A negative `millis` selects the form without a fraction.
std::string formatUtc(double seconds, int millis) {
    // Floor, as a cast alone rounds toward zero: -0.5 belongs to second -1, the last one of 1969,
    // not to second 0.
    auto whole = static_cast<time_t>(std::floor(seconds));
    tm t{};
    gmtime_r(&whole, &t);
    char buf[64];
    if (millis < 0)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis);
    return buf;
}

icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
}
} // namespace

std::string base64Encode(const uint8_t* data, size_t size) {
    std::string out;
    // Rounds up to whole groups: 4 bytes make 2 groups, so 8 characters.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for sizes below 2.
    for (; i + 2 < size; i += 3) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left over fills two characters, the second padded with four zero bits; two bytes
    // fill three, the last padded with two.
    if (size - i == 1) {
        uint32_t v = uint32_t(data[i]) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (size - i == 2) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    return base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::string> base64Decode(std::string_view text) {
    // Padding is required, so whole groups of four are too. Empty text passes and decodes to an
    // empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding is taken only in the last two places of the final group; anywhere else '='
            // goes on to decodeChar and fails.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                // Data after padding, as in "QQ=A", is malformed.
                if (pad) return std::nullopt;
                v[k] = decodeChar(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | v[3];
        out += char(n >> 16 & 255);
        // Each pad takes away one byte: "QUI=" has one and yields the two bytes "AB".
        if (pad < 2) out += char(n >> 8 & 255);
        if (pad < 1) out += char(n & 255);
    }
    return out;
}

std::string iso8601(double secondsSince1970) {
    // NaN and the infinities become the epoch, since converting them to time_t is undefined.
    if (!std::isfinite(secondsSince1970)) secondsSince1970 = 0;
    return formatUtc(secondsSince1970, -1);
}

std::string iso8601Millis(double secondsSince1970) {
    if (!std::isfinite(secondsSince1970)) secondsSince1970 = 0;
    // Round the whole value to milliseconds: the double nearest an intended
    // .123 is often a hair below it, and flooring would print .122.
    double total = std::round(secondsSince1970 * 1000.0);
    // Taken from the rounded total so that a carry reaches the seconds: 1.9996 becomes 2000 ms and
    // prints as 02.000. The floor keeps `millis` in 0 to 999 before 1970 too: -0.25 is second -1
    // plus 750 ms.
    double whole = std::floor(total / 1000.0);
    int millis = int(total - whole * 1000.0);
    return formatUtc(whole, millis);
}

// Reads date and time at fixed width, then an optional fraction, then a Z or an offset, one of
// which must be there. The result is seconds since 1970 in UTC.
std::optional<double> parseIso8601(std::string_view text) {
    int y, mo, d, h, mi, s;
    int consumed = 0;
    std::string str(text);
    // %2d is content with one digit, so the count from %n has to be 19: "2025-3-04T09:05:07" stops
    // at 18 and is refused.
    if (std::sscanf(str.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) !=
            6 ||
        consumed != 19)
        return std::nullopt;
    // Second 60 is let in for leap seconds; timegm carries it into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    double fraction = 0;
    size_t i = 19;
    if (i < str.size() && str[i] == '.') {
        size_t start = ++i;
        while (i < str.size() && std::isdigit(static_cast<unsigned char>(str[i]))) ++i;
        // A dot needs at least one digit after it.
        if (i == start) return std::nullopt;
        fraction = std::stod("0." + str.substr(start, i - start));
    }
    int offset = 0;
    if (i < str.size() && str[i] == 'Z') {
        ++i;
    } else if (i + 6 == str.size() && (str[i] == '+' || str[i] == '-') && str[i + 3] == ':') {
        int oh = std::atoi(str.substr(i + 1, 2).c_str());
        int om = std::atoi(str.substr(i + 4, 2).c_str());
        // Local time minus offset is UTC: 10:00+02:00 gives 7200 here and ends up as 08:00Z.
        offset = (oh * 3600 + om * 60) * (str[i] == '+' ? 1 : -1);
        i += 6;
    } else {
        return std::nullopt;
    }
    // Text after the zone makes the whole string malformed.
    if (i != str.size()) return std::nullopt;
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // timegm reads the fields as UTC; mktime would apply the machine's own time zone.
    return double(timegm(&t)) - offset + fraction;
}

std::string makeUuid() {
    uint8_t b[16];
    // The kernel's generator, which OpenSSL's seeds from too: setting
    // OpenSSL's up cost the helper's start as much as everything else after
    // loading, for one id.
    if (getrandom(b, sizeof b, 0) != ssize_t(sizeof b)) {
        // When the call fails or fills only part of the array, all 16 bytes are drawn anew.
        std::random_device rd;
        for (auto& x : b) x = uint8_t(rd());
    }
    // Sets version 4 in the upper half of byte 6 and the standard variant in the top two bits of
    // byte 8; the other 122 bits stay random.
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    // 32 digits, 4 hyphens and the terminating null.
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

namespace {
// Where the first invalid sequence of `bytes` starts at or after `from`;
// the size when there is none. ASCII, nearly all of the text, goes eight
// bytes at a time.
size_t firstInvalidUtf8(std::string_view bytes, size_t from) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = int32_t(bytes.size());
    int32_t i = int32_t(from);
    while (i < length) {
        if (i + 8 <= length) {
            uint64_t word;
            // Copied rather than read through a cast pointer, as the address may not be aligned
            // for a 64-bit load.
            std::memcpy(&word, s + i, 8);
            // Every non-ASCII byte has its top bit set, so one test covers all eight in either
            // byte order.
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        // U8_NEXT moves `i` on even over a bad sequence, so its beginning is kept first.
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return size_t(start);
    }
    return bytes.size();
}
} // namespace

std::string sanitizeUtf8(std::string_view bytes) {
    size_t bad = firstInvalidUtf8(bytes, 0);
    // Valid text, empty text included, is copied as it is.
    if (bad == bytes.size()) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 2);
    size_t at = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = int32_t(bytes.size());
    while (bad < bytes.size()) {
        // Everything from `at` to `bad` is valid. For "a", byte FF, "b": "a" is copied, U+FFFD
        // stands in for FF, and the scan goes on at "b".
        out.append(bytes.substr(at, bad - at));
        out += "\xEF\xBF\xBD";
        // U8_NEXT skips what it takes for one bad sequence.
        int32_t i = int32_t(bad);
        UChar32 c;
        U8_NEXT(s, i, length, c);
        at = size_t(i);
        bad = firstInvalidUtf8(bytes, at);
    }
    // What follows the last bad sequence; this may be empty.
    out.append(bytes.substr(at));
    return out;
}

bool isValidUtf8(std::string_view bytes) { return firstInvalidUtf8(bytes, 0) == bytes.size(); }

std::string trimWhitespace(std::string_view utf8) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = int32_t(utf8.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // An invalid sequence counts as content: trimming stops there and the bytes stay.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    // Text of white space alone has `begin` at the end already, so this loop is skipped and the
    // result is empty.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(utf8.substr(size_t(begin), size_t(end - begin)));
}

namespace {

// Grapheme clusters of `utf8` by ICU's rules, each handed to `piece` as the
// bytes it spans and as ICU reads them (invalid bytes as U+FFFD).
template <class Piece>
void clustersByIcu(std::string_view utf8, const Piece& piece) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString text = toUnicode(utf8);
    if (U_FAILURE(status)) {
        // Without a break iterator the whole stretch counts as one cluster, so no text is lost.
        piece(utf8, std::string(utf8));
        return;
    }
    it->setText(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t at = 0, units = 0;  // bytes read, and the UTF-16 units they make
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        const int32_t from = at;
        // ICU gives boundaries in UTF-16 units while callers need bytes, so both are counted side
        // by side: U+1F600 adds four bytes and two units.
        while (units < end && at < length) {
            UChar32 c;
            U8_NEXT(bytes, at, length, c);
            // An invalid sequence was converted to one U+FFFD, which is a single unit.
            units += c < 0 ? 1 : U16_LENGTH(c);
        }
        std::string read;
        text.tempSubStringBetween(start, end).toUTF8String(read);
        piece(utf8.substr(size_t(from), size_t(at - from)), std::move(read));
    }
}

bool ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Grapheme clusters: each run of ASCII characters that are one cluster each
// (CR LF two) handed to `plain` as its bounds, the others to `piece` (as
// above). Two ASCII characters in a row are apart unless they are CR LF, so
// only the stretches of other characters go to ICU, each with the ASCII
// character before it (a letter before a combining mark) and after it (a
// character after a prepended mark), up to two ASCII characters in a row.
template <class Plain, class Piece>
void clusters(std::string_view utf8, const Plain& plain, const Piece& piece) {
    // For "ae", U+0301, "bc": "a" goes to `plain`, then "e", the mark and "b" go to ICU, and the
    // next round hands "c" to `plain`.
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        size_t j = i;
        while (j < n && ascii(utf8[j])) ++j;
        // The last ASCII character before other ones may join them, unless
        // it is a control character (a line break never joins what follows).
        size_t held = j;
        if (j < n && j > i && static_cast<unsigned char>(utf8[j - 1]) >= 0x20 && utf8[j - 1] != 0x7F) held = j - 1;
        if (held > i) plain(i, held);
        // Only ASCII was left, so ICU is not needed.
        if (j == n) break;
        size_t stop = j;
        for (;;) {
            while (stop < n && !ascii(utf8[stop])) ++stop;
            if (stop == n) break;
            if (stop + 1 == n || ascii(utf8[stop + 1])) {
                // CR LF is taken whole; otherwise the next round would begin at the LF and count a
                // second cluster.
                stop += utf8[stop] == '\r' && stop + 1 < n && utf8[stop + 1] == '\n' ? 2 : 1;
                break;
            }
            // A lone ASCII character between two other stretches may join either side, so it stays
            // inside and the stretch runs on.
            ++stop;
        }
        // The part shares the storage of `utf8`, which graphemeStarts relies on when it turns a
        // pointer into an offset.
        clustersByIcu(utf8.substr(held, stop - held), piece);
        i = stop;
    }
}

// The clusters of [from, to), ASCII only: one a character, CR LF one.
template <class Each>
void asciiClusters(std::string_view utf8, size_t from, size_t to, const Each& each) {
    for (size_t k = from; k < to; ++k) {
        // `to` is the bound, so a pair is never read past the run.
        const bool pair = utf8[k] == '\r' && k + 1 < to && utf8[k + 1] == '\n';
        each(k, pair ? 2 : 1);
        if (pair) ++k;
    }
}

} // namespace

// ASCII clusters are copied as they are, the others as ICU reads them. Joined again, the pieces
// therefore differ from the input where it held invalid bytes.
std::vector<std::string> graphemes(std::string_view utf8) {
    std::vector<std::string> out;
    // A cluster has at least one byte, so the byte count is enough room.
    out.reserve(utf8.size());
    clusters(
        utf8,
        [&](size_t from, size_t to) {
            asciiClusters(utf8, from, to, [&](size_t at, size_t size) { out.emplace_back(utf8.substr(at, size)); });
        },
        [&out](std::string_view, std::string read) { out.push_back(std::move(read)); });
    return out;
}

std::vector<size_t> graphemeStarts(std::string_view utf8) {
    std::vector<size_t> out;
    out.reserve(utf8.size() + 1);
    clusters(
        utf8,
        [&](size_t from, size_t to) {
            // An LF right after a CR belongs to the cluster begun by the CR, so it is no start.
            for (size_t k = from; k < to; ++k)
                if (!(utf8[k] == '\n' && k > from && utf8[k - 1] == '\r')) out.push_back(k);
        },
        [&](std::string_view bytes, const std::string&) { out.push_back(static_cast<size_t>(bytes.data() - utf8.data())); });
    // With the size at the end, cluster k spans out[k] to out[k + 1]. Empty text gives the single
    // entry 0.
    out.push_back(utf8.size());
    return out;
}

// Follows the same walk as graphemes, so the count equals the size of its result.
size_t graphemeCount(std::string_view utf8) {
    size_t count = 0;
    clusters(
        utf8, [&](size_t from, size_t to) { asciiClusters(utf8, from, to, [&count](size_t, size_t) { ++count; }); },
        [&count](std::string_view, const std::string&) { ++count; });
    return count;
}

// Splits the whole text first, however small `count` is; a `count` past the end returns all of it.
// Invalid bytes come out as U+FFFD, as in graphemes.
std::string graphemePrefix(std::string_view utf8, size_t count) {
    std::string out;
    auto parts = graphemes(utf8);
    for (size_t i = 0; i < parts.size() && i < count; ++i) out += parts[i];
    return out;
}

std::string nfc(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this instance, so it must not be deleted. If ICU fails here or below, the text is
    // returned unnormalized.
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(utf8);
    icu::UnicodeString result = n->normalize(toUnicode(utf8), status);
    if (U_FAILURE(status)) return std::string(utf8);
    std::string out;
    result.toUTF8String(out);
    return out;
}

int collate(std::string_view a, std::string_view b) {
    static std::mutex mu;
    static std::unique_ptr<icu::Collator> collator;
    // Held through the comparison as well, so threads use the shared collator one at a time.
    std::lock_guard lock(mu);
    // After a failed creation the pointer is null, so the next call tries again.
    if (!collator) {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) collator.reset();
        if (collator) {
            collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
            // At this strength accents still make a difference, only case does not.
            collator->setStrength(icu::Collator::SECONDARY); // ignore case
        }
    }
    // Without a collator the order is by bytes: case counts, and "10" comes before "2".
    if (!collator) return std::string(a).compare(std::string(b));
    UErrorCode status = U_ZERO_ERROR;
    auto r = collator->compare(toUnicode(a), toUnicode(b), status);
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char buffer[12];
    for (size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed, and bytes from 0x80 up would then pass for values below 0x20.
        auto c = uint8_t(text[i]);
        // Doubling keeps a backslash followed by "n" in the text distinct from an escaped line
        // feed.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        } else if (c == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 &&
                   uint8_t(text[i + 1]) <= 0x9F) {
            // U+0080...U+009F, such as NEL, which some terminals take as a line break.
            std::snprintf(buffer, sizeof buffer, "\\u{%02X}", uint8_t(text[i + 1]));
            out += buffer;
            // The escape covers both bytes of the character, so the second is skipped.
            ++i;
        } else {
            // Other bytes pass unchanged, invalid UTF-8 among them.
            out += char(c);
        }
    }
    return out;
}

} // namespace zelto
