// JSON read fast: simdjson parses a text where it lies into a flat document
// of its own, read through `JsonView`, with the same reading interface as
// `JsonTreeView` has over a parsed tree (support/json.h).
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace zelto {

// A value of the document `FastJson` parsed last; valid until its next parse.
class JsonView {
public:
    explicit JsonView(simdjson::dom::element element) : element_(element) {}

    bool isObject() const { return type() == simdjson::dom::element_type::OBJECT; }
    bool isArray() const { return type() == simdjson::dom::element_type::ARRAY; }
    bool isString() const { return type() == simdjson::dom::element_type::STRING; }
    bool isNull() const { return type() == simdjson::dom::element_type::NULL_VALUE; }

    // An object's member; of a key given twice the last, as the tree keeps it.
    std::optional<JsonView> member(std::string_view key) const;
    std::optional<std::string_view> string() const;
    std::optional<std::string> takeString() const;
    std::optional<bool> boolean() const;
    std::optional<double> number() const;
    // A whole number that fits a signed 64-bit integer.
    std::optional<int64_t> integer() const;
    // An array's length.
    size_t size() const;
    // An array's elements in order, until `f` returns false; false then.
    template <typename F>
    bool forEachElement(F&& f) const {
        simdjson::dom::array array;
        if (element_.get_array().get(array)) return true;
        for (simdjson::dom::element e : array)
            if (!f(JsonView(e))) return false;
        return true;
    }
    // An object's members in order, a key given twice each time.
    template <typename F>
    void forEachMember(F&& f) const {
        simdjson::dom::object object;
        if (element_.get_object().get(object)) return;
        for (const auto& [key, value] : object) f(key, JsonView(value));
    }
    // The value as a tree (of a key given twice the last value).
    Json toJson() const;
    // Overwrites a string's bytes in the document: for secrets.
    void wipe() const;

private:
    simdjson::dom::element_type type() const { return element_.type(); }
    simdjson::dom::element element_;
};

// One parser kept from text to text, so that its buffers are reused; for
// one thread at a time.
class FastJson {
public:
    // Bytes after a text that the parser may read (never change).
    static constexpr size_t padding = simdjson::SIMDJSON_PADDING;

    // Texts longer than `maxSize` are left to the tree parser; the buffers
    // grow to about 14 times the longest text parsed.
    explicit FastJson(size_t maxSize);
    ~FastJson();
    FastJson(const FastJson&) = delete;
    FastJson& operator=(const FastJson&) = delete;

    // Standard JSON as `parseJson` takes it, or nothing. Nothing also for the
    // few valid texts simdjson refuses (a byte-order mark, an integer beyond
    // 64 bits, objects nested 256 deep) and for texts over `maxSize`: callers
    // hand what this refuses to `parseJson`. `padded`: `padding` readable
    // bytes follow the text; else it is copied (and the copy wiped).
    std::optional<JsonView> parse(std::string_view text, bool padded);

private:
    size_t maxSize_;
    simdjson::dom::parser parser_;
    std::unique_ptr<char[]> copy_;
    size_t copySize_ = 0;
};

} // namespace zelto
