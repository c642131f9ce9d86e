/*
 * Holds one process-wide fault that makes file writes fail on demand. Arming replaces it; each
 * matching write takes one from its count until it is spent. The mutex guards the fault, and the
 * atomic flag mirrors whether one is set.
 */
#include "support/file_faults.h"

#include <atomic>
#include <mutex>

namespace zelto {

namespace {
std::mutex mu;
std::optional<FileWriteFault> armed;
std::atomic<bool> anyArmed{false};
} // namespace

void armFileWriteFault(std::optional<FileWriteFault> fault) {
    std::lock_guard lock(mu);
    armed = fault && fault->count > 0 ? fault : std::nullopt;
    anyArmed = armed.has_value();
}

std::optional<FileWriteFault> armedFileWriteFault() {
    std::lock_guard lock(mu);
    return armed;
}

std::optional<int> takeFileWriteFault(const std::string& path) {
    // With nothing armed, a write takes no lock.
    if (!anyArmed.load(std::memory_order_relaxed)) return std::nullopt;
    std::lock_guard lock(mu);
    if (!armed || (!armed->match.empty() && path.find(armed->match) == std::string::npos)) return std::nullopt;
    int error = armed->error;
    if (--armed->count <= 0) {
        armed.reset();
        anyArmed = false;
    }
    return error;
}

} // namespace zelto
