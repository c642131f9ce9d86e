/*
 * Turns JSON text into trees and back; a failed parse becomes an empty optional and a failed dump
 * a fallback text. Both parseJson forms run build, which lets nlohmann's SAX parser drive Builder,
 * where a callback that returns false ends the parse. The typed reads and JsonTreeView check a
 * value's type before reading it, and their integer reads share integerOf so that they accept the
 * same numbers.
 */
#include "support/json.h"

#include <cmath>
#include <istream>

namespace zelto {

namespace {
// The 256th open container is accepted and the next refused, as open tests the count before
// pushing.
constexpr size_t kMaxDepth = 256;

// Builds the value as nlohmann's own parser does, but takes each string and
// key from the lexer instead of copying it, and refuses absurd nesting (the
// parser is iterative, but values are freed recursively).
class Builder {
public:
    explicit Builder(Json& root) : root_(root) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return add(value); }
    bool string(Json::string_t& value) { return add(std::move(value)); }
    bool binary(Json::binary_t& value) { return add(std::move(value)); }
    bool start_object(size_t) { return open(Json::object()); }
    bool start_array(size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& key) {
        // A repeated key keeps its place; its last value wins.
        auto& object = open_.back()->get_ref<Json::object_t&>();
        // The null holds the place until the value arrives through slot_. Map nodes do not move,
        // so the pointer lasts. For {"a":1,"a":2} the second key resets a to null, then place
        // stores 2.
        slot_ = &object.insert_or_assign(std::move(key), nullptr).first->second;
        return true;
    }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    template <typename V>
    bool add(V&& value) {
        place(Json(std::forward<V>(value)));
        return true;
    }
    bool open(Json&& container) {
        if (open_.size() >= kMaxDepth) return false;
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
    // Stores a value and returns its address, which open keeps while a container is filled.
    // Growing an array can move its elements, but only the innermost container grows and its
    // earlier children are already closed, so the pointers in open_ stay valid.
    Json* place(Json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        if (auto* array = open_.back()->get_ptr<Json::array_t*>()) {
            array->push_back(std::move(value));
            return &array->back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    Json& root_;
    std::vector<Json*> open_; // the containers being filled, outermost first
    Json* slot_ = nullptr;    // the value of the last key
};

std::optional<int64_t> integerOf(const Json& value) {
    // Must come before the signed test: is_number_integer is also true for unsigned values, and
    // 9223372036854775808 would then wrap to a negative number.
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > uint64_t(INT64_MAX)) return std::nullopt;
        return int64_t(u);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (!value.is_number()) return std::nullopt;
    return wholeInt64(value.get<double>());
}
} // namespace

std::string dumpJson(const Json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (...) {
        return "{}";
    }
}

std::string dumpJsonPretty(const Json& value) {
    try {
        return value.dump(2, ' ', false, Json::error_handler_t::replace);
    } catch (...) {
        return "{}";
    }
}

namespace {
template <typename Input>
std::optional<Json> build(Input&& input) {
    try {
        Json value;
        Builder builder(value);
        // A failed parse may have filled part of value, which is dropped here. The catch covers
        // what the parser or an allocation throws.
        if (!Json::sax_parse(std::forward<Input>(input), &builder)) return std::nullopt;
        return std::optional<Json>(std::move(value));
    } catch (...) {
        return std::nullopt;
    }
}
} // namespace

std::optional<Json> parseJson(std::string_view text) {
    // The parser takes a NUL for the end of input and would accept what came
    // before it; no valid JSON text holds a raw NUL.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    return build(text);
}

std::optional<Json> parseJson(std::istream& text) { return build(text); }

std::optional<std::string> jsonString(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> jsonBool(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<double> jsonNumber(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    // Integers count as numbers too: 5 reads as 5.0, and those beyond 2^53 may be rounded.
    return it->get<double>();
}

std::optional<int64_t> jsonInteger(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return integerOf(*it);
}

std::optional<int64_t> wholeInt64(double d) {
    // NaN, infinities and fractions are refused: 3.0 passes, 3.5 does not.
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // Casting an out-of-range double is undefined. A double holds both bounds exactly, while
    // INT64_MAX would round up to 2^63; -2^63 fits and 2^63 does not, so the upper test includes
    // equality.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return int64_t(d);
}

std::optional<JsonTreeView> JsonTreeView::member(std::string_view key) const {
    if (!json_->is_object()) return std::nullopt;
    auto& object = json_->get_ref<Json::object_t&>();
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return JsonTreeView(it->second);
}

std::optional<std::string_view> JsonTreeView::string() const {
    if (!json_->is_string()) return std::nullopt;
    // The view points into the tree and lasts until this string is changed, moved out or freed.
    return json_->get_ref<const std::string&>();
}

std::optional<std::string> JsonTreeView::takeString() const {
    if (!json_->is_string()) return std::nullopt;
    // The node stays a string but its contents are unspecified after the move, so take each text
    // once.
    return std::move(json_->get_ref<std::string&>());
}

std::optional<bool> JsonTreeView::boolean() const {
    if (!json_->is_boolean()) return std::nullopt;
    return json_->get<bool>();
}

std::optional<double> JsonTreeView::number() const {
    if (!json_->is_number()) return std::nullopt;
    return json_->get<double>();
}

std::optional<int64_t> JsonTreeView::integer() const { return integerOf(*json_); }

} // namespace zelto
