// JSON in one place: compact, sorted keys, "/" unescaped, invalid UTF-8
// replaced, and no exception ever escapes.
#pragma once

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace zelto {

using Json = nlohmann::json;

// Compact text; never throws.
std::string dumpJson(const Json& value);
// Indented text (stored files); never throws.
std::string dumpJsonPretty(const Json& value);
// Parses standard JSON; nothing for malformed or too deeply nested input.
std::optional<Json> parseJson(std::string_view text);
// The same from a stream, read once; the caller refuses raw NUL bytes.
std::optional<Json> parseJson(std::istream& text);

// Typed reads that never throw; nothing when absent or of another type.
std::optional<std::string> jsonString(const Json& object, const char* key);
std::optional<bool> jsonBool(const Json& object, const char* key);
std::optional<double> jsonNumber(const Json& object, const char* key);
// A whole number that fits a signed 64-bit integer.
std::optional<int64_t> jsonInteger(const Json& object, const char* key);

} // namespace zelto
