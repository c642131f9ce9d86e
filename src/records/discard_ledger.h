// The file of meeting ids the user discarded, one per line. An append is on
// storage before it counts, and a failed append is cut off again.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace zelto {

class DiscardLedger {
public:
    // Far beyond any real ledger (about a million ids).
    static constexpr size_t maxFileBytes = 64u << 20;

    explicit DiscardLedger(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& file() const { return file_; }

    // Appends `meetingID` durably; throws std::system_error (or
    // std::filesystem::filesystem_error), leaving the file as it was.
    void record(const std::string& meetingID) const;
    // The ids in the file; empty when it cannot be read.
    std::set<std::string> meetingIDs() const;
    // Drops every id not in `keep`; never fails.
    void retain(const std::set<std::string>& keep) const;

    bool operator==(const DiscardLedger&) const = default;

private:
    std::filesystem::path file_;
};

} // namespace zelto
