// Pasted images as PNG bytes: the size of a PNG, and a TIFF turned into one.
// Both refuse images over a pixel cap before decoding anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto {

struct PastedImage {
    PastedImage() = delete;

    struct Size {
        uint32_t width = 0;
        uint32_t height = 0;
        uint64_t pixels() const { return uint64_t(width) * height; }
        bool operator==(const Size&) const = default;
    };

    // Width and height from the header; none unless it is a PNG.
    static std::optional<Size> pngSize(std::string_view png);
    // The first image of a TIFF as an 8-bit RGBA PNG; none when it does not
    // decode or has more than `maxPixels`.
    static std::optional<std::string> tiffToPng(std::string_view tiff, uint64_t maxPixels);
    // 8-bit RGBA rows, top first.
    static std::optional<std::string> encodePng(const uint8_t* rgba, uint32_t width, uint32_t height);
};

} // namespace zelto
