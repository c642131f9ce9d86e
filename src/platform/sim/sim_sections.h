// Reading the simulated world's sections: a malformed value throws
// std::invalid_argument, which refuses the whole section.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/json.h"

namespace zelto::sim_sections {

// Being noreturn lets callers such as pidOf use the value right after their check, with no return
// on the failing path.
[[noreturn]] inline void refuse(const std::string& what) { throw std::invalid_argument(what); }

// Returns the argument itself, not a copy, so the result must not outlive the value passed in.
inline const Json& arrayOf(const Json& value, const char* what) {
    if (!value.is_array()) refuse(std::string(what) + " must be an array");
    return value;
}

// A missing key and an explicit null both give nullopt; a value of another type throws.
inline std::optional<std::string> optionalString(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) refuse(std::string(key) + " must be a string");
    return it->get<std::string>();
}

// Null counts as missing and gives the fallback. Numbers and strings are not converted, so 1 is
// refused.
inline bool flag(const Json& object, const char* key, bool fallback) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) refuse(std::string(key) + " must be true or false");
    return it->get<bool>();
}

inline std::optional<int32_t> optionalPid(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    auto value = jsonInteger(object, key);
    // Checked before the cast so no value wraps: 2147483647 passes, 2147483648 is refused.
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        refuse(std::string(key) + " must be a 32-bit integer");
    return static_cast<int32_t>(*value);
}

// For entries that cannot do without a pid: missing and null, which optionalPid lets through, are
// refused here.
inline int32_t pidOf(const Json& object) {
    auto pid = optionalPid(object, "pid");
    if (!pid) refuse("pid is required");
    return *pid;
}

// Missing or null gives an empty list. One entry that is not a string throws, so a partial list is
// never returned.
inline std::vector<std::string> strings(const Json& object, const char* key) {
    std::vector<std::string> out;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return out;
    if (!it->is_array()) refuse(std::string(key) + " must be an array of strings");
    for (auto& s : *it) {
        if (!s.is_string()) refuse(std::string(key) + " must be an array of strings");
        out.push_back(s.get<std::string>());
    }
    return out;
}

inline const Json& entryObject(const Json& entry, const char* what) {
    if (!entry.is_object()) refuse(std::string(what) + " entries must be objects");
    return entry;
}

// The writing counterpart of optionalString: an empty optional becomes null, which reads back as
// an empty optional.
inline Json orNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

} // namespace zelto::sim_sections
