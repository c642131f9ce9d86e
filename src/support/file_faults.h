// Write failures on demand, for the simulator: the file writers of meetings
// (track files, the mix, manifests and other atomic files) ask here before
// each write. Nothing is armed outside a simulation.
#pragma once

#include <optional>
#include <string>

#include "support/json.h"

namespace zelto {

struct FileWriteFault {
    int error = 0;           // errno the write fails with
    int count = 1;           // how many writes fail; then the fault is spent
    std::string match;       // only paths containing this text ("" = any)
    bool operator==(const FileWriteFault&) const = default;
};

void armFileWriteFault(std::optional<FileWriteFault> fault);
std::optional<FileWriteFault> armedFileWriteFault();
// The errno a write of `path` must fail with now, taking one from the count.
std::optional<int> takeFileWriteFault(const std::string& path);

} // namespace zelto
