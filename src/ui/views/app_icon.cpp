#include "ui/views/app_icon.h"

#include <cstring>

#include "ui/kit/render.h"

namespace zelto {

using namespace kit;

namespace {
Image toImage(const Bitmap& b, double scale) {
    auto d = std::make_shared<Image::Data>();
    d->width = b.width;
    d->height = b.height;
    d->pixelsPerPoint = scale;
    d->argb.resize(static_cast<size_t>(b.width) * b.height);
    for (int y = 0; y < b.height; ++y)
        std::memcpy(&d->argb[static_cast<size_t>(y) * b.width], b.pixels.data() + static_cast<size_t>(y) * b.stride,
                    static_cast<size_t>(b.width) * 4);
    return Image(std::move(d));
}
} // namespace

Image genericAppIcon() {
    // Icons keep their colours in both appearances: a mid-tone tile stands
    // out from the light and the dark capsule alike (3.5:1 or more against
    // either) and carries a white glyph.
    LinearGradient tile{{{Paint::fixed(Color::hex(0x5B6474), "iconTileLow"), 0},
                         {Paint::fixed(Color::hex(0x7A8495), "iconTileHigh"), 1}}};
    Paint glyph = Paint::fixed(Color::hex(0xFFFFFF), "iconGlyph");
    View v = symbol("app", 14, Weight::semibold, glyph)
                 .frame(AppIcon::kPoints, AppIcon::kPoints)
                 .background(shape(Shape::roundedRectangle(5), tile));
    double scale = AppIcon::kPixels / AppIcon::kPoints;
    return toImage(renderBitmap(layout(v), {.scale = scale}), scale);
}

Image appIconImage(const AppIcon& icon) {
    const double scale = AppIcon::kPixels / AppIcon::kPoints;
    if (icon.iconFile) {
        auto drawn = Image::fromFile(*icon.iconFile, Size{AppIcon::kPoints, AppIcon::kPoints}, scale);
        if (drawn && !drawn->empty()) {
            if (drawn->pixelWidth() == AppIcon::kPixels && drawn->pixelHeight() == AppIcon::kPixels) return *drawn;
            // A bitmap of another size is drawn into the 40 × 40 pixels.
            View v = image(*drawn).frame(AppIcon::kPoints, AppIcon::kPoints);
            return toImage(renderBitmap(layout(v), {.scale = scale}), scale);
        }
    }
    return genericAppIcon();
}

} // namespace zelto
