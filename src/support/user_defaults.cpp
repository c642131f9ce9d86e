/*
 * Keeps the values in memory as one JSON object, read from disk once at construction and written
 * out whole after each set or remove. Readers receive copies made under the mutex, never
 * references into the shared object. The typed getters build on value and take no lock of their
 * own.
 */
#include "support/user_defaults.h"

#include "support/files.h"

namespace zelto {

namespace {
constexpr size_t kMaxBytes = 4 << 20;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    if (auto text = readStoredFile(file_, kMaxBytes)) {
        // Text that is not a JSON object leaves the store empty, as lookups by key need an object.
        if (auto parsed = parseJson(*text); parsed && parsed->is_object()) values_ = *parsed;
    }
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    // Built once, on the first call, even when threads race.
    static std::shared_ptr<UserDefaults> shared =
        std::make_shared<UserDefaults>(configDirectory() / "Zelto" / "defaults.json");
    return shared;
}

std::optional<Json> UserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    auto v = value(key);
    // A value of another type reads as absent; nothing is converted.
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

void UserDefaults::set(const std::string& key, Json value) {
    std::lock_guard lock(mu_);
    values_[key] = std::move(value);
    // Called with mu_ held; save must not lock it again, since the mutex is not recursive.
    save();
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mu_);
    values_.erase(key);
    save();
}

void UserDefaults::save() {
    std::error_code ec;
    // The error code keeps a failure from throwing out of set or remove.
    std::filesystem::create_directories(file_.parent_path(), ec);
    // A failed save keeps the values in memory; the next change tries again.
    // Private to the user: the ring's controller id is kept here.
    writeFileAtomically(file_, dumpJsonPretty(values_), false, nullptr, 0600);
}

} // namespace zelto
