// Pasted images come from other applications: any bytes labelled PNG or TIFF.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/ask/pasted_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    zelto::PastedImage::pngSize(bytes);
    if (auto png = zelto::PastedImage::tiffToPng(bytes, 1 << 16)) {
        auto converted = zelto::PastedImage::pngSize(*png);
        if (!converted || converted->pixels() > (1 << 16)) __builtin_trap();
    }
    return 0;
}
