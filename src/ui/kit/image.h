// Bitmap images for views: decoded once, shared by every view that shows them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace zelto::kit {

class Image {
public:
    Image() = default;
    // RGBA bytes, row by row, straight unless `premultiplied`.
    static Image fromRGBA(int width, int height, const std::vector<std::uint8_t>& rgba, double pixelsPerPoint = 2,
                          bool premultiplied = false);
    static std::optional<Image> fromPNG(const std::vector<std::uint8_t>& bytes, double pixelsPerPoint = 2);
    // A PNG or SVG file; an SVG is drawn at `points` (its own size when absent) and `pixelsPerPoint`.
    static std::optional<Image> fromFile(const std::filesystem::path& file, std::optional<Size> points = std::nullopt,
                                         double pixelsPerPoint = 2);
    static std::optional<Image> fromSVG(const std::string& svg, Size points, double pixelsPerPoint = 2);

    bool empty() const { return !data_; }
    int pixelWidth() const { return data_ ? data_->width : 0; }
    int pixelHeight() const { return data_ ? data_->height : 0; }
    Size pointSize() const;
    // Straight RGBA of the pixel at (x, y); for tests and icon hand-over.
    std::vector<std::uint8_t> rgba() const;

    // Premultiplied native-endian ARGB words, as Cairo's ARGB32 keeps them.
    struct Data {
        int width = 0;
        int height = 0;
        double pixelsPerPoint = 2;
        std::vector<std::uint32_t> argb;
    };
    const std::shared_ptr<const Data>& data() const { return data_; }
    explicit Image(std::shared_ptr<const Data> d) : data_(std::move(d)) {}

private:
    std::shared_ptr<const Data> data_;
};

} // namespace zelto::kit
