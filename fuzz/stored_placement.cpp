// The pill placement stored in user defaults: decoding never throws, and a
// decoded placement that can be stored again reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/json.h"
#include "protocol/pill_placement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto json = zelto::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!json) return 0;
    auto placement = zelto::PillPlacement::decode(*json);
    if (!placement) return 0;
    auto stored = placement->encode();
    if (!stored) return 0; // a number that cannot be stored
    auto again = zelto::PillPlacement::decode(*stored);
    if (!again || !(*again == *placement)) std::abort();
    return 0;
}
