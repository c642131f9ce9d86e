// Drawing a laid-out view with Cairo and Pango into pixels or a PNG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "ui/kit/layout.h"

namespace zelto::kit {

struct RenderOptions {
    double scale = 2;
    ColorScheme scheme = ColorScheme::light;
    // Filled under the view; transparent when absent.
    std::optional<Color> backdrop;
    // Space around the view, in points.
    double margin = 0;
};

// Premultiplied ARGB32 pixels (Cairo's layout).
struct Bitmap {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> pixels;
    // Straight RGBA at a pixel; for tests.
    Color at(int x, int y) const;
};

Bitmap renderBitmap(const LaidOut& laidOut, const RenderOptions& options = {});
std::vector<std::uint8_t> renderPNG(const LaidOut& laidOut, const RenderOptions& options = {});
// Lays the view out at its ideal size within `proposed` and draws it.
std::vector<std::uint8_t> renderPNG(const View& view, Size proposed, const RenderOptions& options = {});
// Writes the PNG atomically; false when the file cannot be written.
bool writePNG(const std::filesystem::path& file, const std::vector<std::uint8_t>& png);
std::vector<std::uint8_t> encodePNG(const Bitmap& bitmap);

} // namespace zelto::kit
