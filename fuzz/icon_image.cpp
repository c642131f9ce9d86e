// Application icon files (PNG or SVG) come from outside: decode any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/kit/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    (void)zelto::kit::Image::fromPNG(bytes);
    (void)zelto::kit::Image::fromSVG(std::string(data, data + size), zelto::Size{20, 20});
    return 0;
}
