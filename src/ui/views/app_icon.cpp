#include "ui/views/app_icon.h"

#include <cstring>

#include "ui/kit/render.h"

namespace zelto {

using namespace kit;

Image genericAppIcon() {
    // Icons keep their colours in both appearances.
    Paint tile = Paint::fixed(Color::hex(0xE4E6EA), "iconTile");
    Paint glyph = Paint::fixed(Color::hex(0x5F6570), "iconGlyph");
    View v = symbol("app", 14, Weight::regular, glyph)
                 .frame(AppIcon::kPoints, AppIcon::kPoints)
                 .background(Shape::roundedRectangle(5), tile);
    Bitmap b = renderBitmap(layout(v), {.scale = AppIcon::kPixels / AppIcon::kPoints});
    auto d = std::make_shared<Image::Data>();
    d->width = b.width;
    d->height = b.height;
    d->pixelsPerPoint = AppIcon::kPixels / AppIcon::kPoints;
    d->argb.resize(static_cast<size_t>(b.width) * b.height);
    for (int y = 0; y < b.height; ++y)
        std::memcpy(&d->argb[static_cast<size_t>(y) * b.width], b.pixels.data() + static_cast<size_t>(y) * b.stride,
                    static_cast<size_t>(b.width) * 4);
    return Image(std::move(d));
}

Image appIconImage(const AppIcon& icon) {
    if (icon.rgba.size() == static_cast<size_t>(AppIcon::kPixels) * AppIcon::kPixels * 4)
        return Image::fromRGBA(AppIcon::kPixels, AppIcon::kPixels, icon.rgba, AppIcon::kPixels / AppIcon::kPoints,
                               /*premultiplied=*/true);
    return genericAppIcon();
}

} // namespace zelto
