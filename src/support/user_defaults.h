// A small persistent key-value store (JSON values), kept as one JSON file
// that is replaced atomically on every change.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/json.h"

namespace zelto {

class UserDefaults {
public:
    explicit UserDefaults(std::filesystem::path file);
    // $XDG_CONFIG_HOME/Zelto/defaults.json, shared by the process.
    static std::shared_ptr<UserDefaults> standard();

    std::optional<Json> value(const std::string& key) const;
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    void set(const std::string& key, Json value);
    void remove(const std::string& key);
    const std::filesystem::path& file() const { return file_; }

private:
    void save();
    std::filesystem::path file_;
    mutable std::mutex mu_;
    Json values_ = Json::object();
};

} // namespace zelto
