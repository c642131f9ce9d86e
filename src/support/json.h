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
// The same of a number read as a double.
std::optional<int64_t> wholeInt64(double number);

// A parsed tree read as `JsonView` (support/fast_json.h) reads simdjson's
// document, so that one reader serves both; strings can be moved out.
class JsonTreeView {
public:
    explicit JsonTreeView(Json& json) : json_(&json) {}

    bool isObject() const { return json_->is_object(); }
    bool isArray() const { return json_->is_array(); }
    bool isString() const { return json_->is_string(); }
    bool isNull() const { return json_->is_null(); }

    std::optional<JsonTreeView> member(std::string_view key) const;
    std::optional<std::string_view> string() const;
    // The string moved out of the tree: texts can be large.
    std::optional<std::string> takeString() const;
    std::optional<bool> boolean() const;
    std::optional<double> number() const;
    std::optional<int64_t> integer() const;
    size_t size() const { return json_->is_array() ? json_->size() : 0; }
    template <typename F>
    bool forEachElement(F&& f) const {
        if (!json_->is_array()) return true;
        for (auto& element : *json_)
            if (!f(JsonTreeView(element))) return false;
        return true;
    }
    template <typename F>
    void forEachMember(F&& f) const {
        if (!json_->is_object()) return;
        for (auto& [key, value] : json_->get_ref<Json::object_t&>()) f(std::string_view(key), JsonTreeView(value));
    }
    Json& toJson() const { return *json_; }

private:
    Json* json_;
};

} // namespace zelto
