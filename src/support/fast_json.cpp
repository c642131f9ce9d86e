#include "support/fast_json.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "support/secret.h"

namespace zelto {

namespace {
using Type = simdjson::dom::element_type;

// The tree parser refuses the 257th container inside another; simdjson at
// this depth refuses a little earlier (an object 256 deep), which the tree
// parser then reads.
constexpr size_t kMaxFastDepth = 256;
// The parser's buffers are sized for at least this much.
constexpr size_t kMinCapacity = 16 << 10;
} // namespace

std::optional<JsonView> JsonView::member(std::string_view key) const {
    simdjson::dom::object object;
    if (element_.get_object().get(object)) return std::nullopt;
    std::optional<JsonView> found;
    for (const auto& [name, value] : object)
        if (name == key) found = JsonView(value);
    return found;
}

std::optional<std::string_view> JsonView::string() const {
    std::string_view text;
    if (element_.get_string().get(text)) return std::nullopt;
    return text;
}

std::optional<std::string> JsonView::takeString() const {
    auto text = string();
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::optional<bool> JsonView::boolean() const {
    bool value = false;
    if (element_.get_bool().get(value)) return std::nullopt;
    return value;
}

std::optional<double> JsonView::number() const {
    double value = 0;
    if (element_.get_double().get(value)) return std::nullopt;
    return value;
}

std::optional<int64_t> JsonView::integer() const {
    switch (type()) {
    case Type::INT64: return int64_t(element_.get_int64().value_unsafe());
    // Only what does not fit a signed integer is read as unsigned.
    case Type::UINT64: return std::nullopt;
    case Type::DOUBLE: return wholeInt64(element_.get_double().value_unsafe());
    default: return std::nullopt;
    }
}

size_t JsonView::size() const {
    simdjson::dom::array array;
    if (element_.get_array().get(array)) return 0;
    // The count is kept up to 0xFFFFFF; past that, counted.
    if (const size_t n = array.size(); n < 0xFFFFFF) return n;
    return size_t(std::distance(array.begin(), array.end()));
}

Json JsonView::toJson() const {
    switch (type()) {
    case Type::OBJECT: {
        Json object = Json::object();
        forEachMember([&](std::string_view key, JsonView value) { object[std::string(key)] = value.toJson(); });
        return object;
    }
    case Type::ARRAY: {
        Json array = Json::array();
        forEachElement([&](JsonView value) {
            array.push_back(value.toJson());
            return true;
        });
        return array;
    }
    case Type::INT64: {
        // The tree parser reads a number without a sign as unsigned.
        const int64_t value = element_.get_int64().value_unsafe();
        return value >= 0 ? Json(uint64_t(value)) : Json(value);
    }
    case Type::UINT64: return Json(element_.get_uint64().value_unsafe());
    case Type::DOUBLE: return Json(element_.get_double().value_unsafe());
    case Type::STRING: return Json(std::string(element_.get_string().value_unsafe()));
    case Type::BOOL: return Json(element_.get_bool().value_unsafe());
    case Type::NULL_VALUE: break;
    }
    return Json(nullptr);
}

void JsonView::wipe() const {
    // The document's own copy, which the parser keeps until it is overwritten.
    if (auto text = string()) wipeMemory(const_cast<char*>(text->data()), text->size());
}

FastJson::FastJson(size_t maxSize) : maxSize_(maxSize), parser_(maxSize) {}

FastJson::~FastJson() {
    if (copy_) wipeMemory(copy_.get(), copySize_);
}

std::optional<JsonView> FastJson::parse(std::string_view text, bool padded) {
    if (text.size() > maxSize_) return std::nullopt;
    if (parser_.capacity() < text.size() || parser_.max_depth() != kMaxFastDepth) {
        const size_t capacity = std::min(maxSize_, std::max(kMinCapacity, std::bit_ceil(text.size())));
        if (parser_.allocate(capacity, kMaxFastDepth)) return std::nullopt;
    }
    const char* data = text.data();
    if (!padded) {
        if (copySize_ < text.size() + padding) {
            const size_t size = parser_.capacity() + padding;
            if (copy_) wipeMemory(copy_.get(), copySize_);
            copy_.reset(new (std::nothrow) char[size]);
            copySize_ = copy_ ? size : 0;
            if (!copy_) return std::nullopt;
        }
        std::memcpy(copy_.get(), text.data(), text.size());
        std::memset(copy_.get() + text.size(), ' ', padding);
        data = copy_.get();
    }
    simdjson::dom::element root;
    const auto error = parser_.parse(data, text.size(), false).get(root);
    if (!padded) wipeMemory(copy_.get(), text.size());
    if (error) return std::nullopt;
    return JsonView(root);
}

} // namespace zelto
