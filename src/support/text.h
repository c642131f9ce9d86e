// Small text helpers: base64, ISO-8601 dates, UUIDs, Unicode (ICU).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

// Standard base64 (RFC 4648) with padding, no line breaks.
std::string base64Encode(const uint8_t* data, size_t size);
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

// "2025-03-04T09:05:07Z": UTC, whole seconds (fraction dropped toward the past).
std::string iso8601(double secondsSince1970);
// "2025-03-04T09:05:07.123Z": UTC with milliseconds.
std::string iso8601Millis(double secondsSince1970);
// Parses both forms above (and an offset "+hh:mm"); nothing when malformed.
std::optional<double> parseIso8601(std::string_view text);

// A random UUID in upper case, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string makeUuid();

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);
// Without the white space and line breaks (Unicode White_Space) at either end.
std::string trimWhitespace(std::string_view utf8);
// User-perceived characters (extended grapheme clusters).
size_t graphemeCount(std::string_view utf8);
// The first `count` grapheme clusters.
std::string graphemePrefix(std::string_view utf8, size_t count);
std::vector<std::string> graphemes(std::string_view utf8);
// Where each grapheme cluster of `utf8` starts, in bytes (invalid bytes
// counted as they are), and the size of `utf8` last.
std::vector<size_t> graphemeStarts(std::string_view utf8);
std::string nfc(std::string_view utf8);
// C0 and C1 controls and DEL as \n, \r, \t or \xNN / \u{NN}; backslashes
// doubled: text from outside on one line that cannot be split or forged.
std::string escapeControlCharacters(std::string_view utf8);
// Numeric-aware, case-insensitive order ("Mic 2" before "mic 10"); <0, 0, >0.
int collate(std::string_view a, std::string_view b);

} // namespace zelto
