/*
 * Makes images from raw RGBA, PNG and SVG data and gives their pixels back as straight RGBA. PNG
 * and SVG content is drawn onto a Cairo ARGB32 surface, and fromSurface copies the pixels out so
 * that the Cairo objects can be freed before returning. fromFile chooses the decoder by the file's
 * content, not its extension. The pixels sit behind a shared pointer to const data, so copying an
 * Image does not copy them.
 */
#include "ui/kit/image.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zelto::kit {

namespace {

// Copies a Cairo ARGB32 surface into an image.
Image fromSurface(cairo_surface_t* surface, double pixelsPerPoint) {
    // Cairo must finish pending drawing before its pixels are read directly.
    cairo_surface_flush(surface);
    auto d = std::make_shared<Image::Data>();
    d->width = cairo_image_surface_get_width(surface);
    d->height = cairo_image_surface_get_height(surface);
    d->pixelsPerPoint = pixelsPerPoint;
    d->argb.resize(static_cast<size_t>(d->width) * d->height);
    const unsigned char* src = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // Copied row by row, because Cairo's stride may be longer than width * 4 bytes.
    for (int y = 0; y < d->height; ++y)
        std::memcpy(&d->argb[static_cast<size_t>(y) * d->width], src + static_cast<ptrdiff_t>(y) * stride,
                    static_cast<size_t>(d->width) * 4);
    return Image(std::move(d));
}

cairo_status_t readBytes(void* closure, unsigned char* data, unsigned int length) {
    // The closure pairs the buffer with the read position. Cairo wants exactly the length it asks
    // for, so a request past the end is an error, not a short read.
    auto* cursor = static_cast<std::pair<const std::vector<std::uint8_t>*, size_t>*>(closure);
    if (cursor->second + length > cursor->first->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, cursor->first->data() + cursor->second, length);
    cursor->second += length;
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

Image Image::fromRGBA(int width, int height, const std::vector<std::uint8_t>& rgba, double pixelsPerPoint,
                      bool premultiplied) {
    auto d = std::make_shared<Data>();
    // A buffer longer than needed is accepted and its tail ignored; a 2 by 2 image needs 16 bytes.
    if (width <= 0 || height <= 0 || rgba.size() < static_cast<size_t>(width) * height * 4) return Image();
    d->width = width;
    d->height = height;
    d->pixelsPerPoint = pixelsPerPoint;
    d->argb.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < d->argb.size(); ++i) {
        std::uint32_t r = rgba[i * 4], g = rgba[i * 4 + 1], b = rgba[i * 4 + 2], a = rgba[i * 4 + 3];
        // Adding 127 rounds the division to nearest: 200 at alpha 128 gives (25600 + 127) / 255 =
        // 100.
        auto pm = [a, premultiplied](std::uint32_t c) { return premultiplied ? c : (c * a + 127) / 255; };
        d->argb[i] = (a << 24) | (pm(r) << 16) | (pm(g) << 8) | pm(b);
    }
    return Image(std::move(d));
}

std::optional<Image> Image::fromPNG(const std::vector<std::uint8_t>& bytes, double pixelsPerPoint) {
    std::pair<const std::vector<std::uint8_t>*, size_t> cursor{&bytes, 0};
    cairo_surface_t* png = cairo_image_surface_create_from_png_stream(readBytes, &cursor);
    if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(png);
        return std::nullopt;
    }
    // Normalise whatever format the PNG decoded to.
    int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
    // The new surface starts fully transparent, so painting the PNG over it keeps the PNG's own
    // alpha.
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    Image out = fromSurface(argb, pixelsPerPoint);
    cairo_surface_destroy(argb);
    cairo_surface_destroy(png);
    return out;
}

std::optional<Image> Image::fromSVG(const std::string& svg, Size points, double pixelsPerPoint) {
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    // Rounded to whole pixels and never below 1: 10.3 points at scale 2 become 21 pixels, 0.1
    // points become 1.
    int w = std::max(1, static_cast<int>(std::lround(points.width * pixelsPerPoint)));
    int h = std::max(1, static_cast<int>(std::lround(points.height * pixelsPerPoint)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    // The viewport is in pixels, so the drawing is rendered at its final resolution.
    RsvgRectangle viewport{0, 0, double(w), double(h)};
    bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
    if (error) g_error_free(error);
    cairo_destroy(cr);
    std::optional<Image> out;
    // A surface left half drawn by a failed render is dropped.
    if (ok) out = fromSurface(surface, pixelsPerPoint);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return out;
}

std::optional<Image> Image::fromFile(const std::filesystem::path& file, std::optional<Size> points,
                                     double pixelsPerPoint) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::uint8_t pngMagic[] = {0x89, 'P', 'N', 'G'};
    if (bytes.size() >= 4 && std::equal(pngMagic, pngMagic + 4, bytes.begin())) return fromPNG(bytes, pixelsPerPoint);
    std::string svg(bytes.begin(), bytes.end());
    // Searched for anywhere in the text, since an XML declaration or comments may come before the
    // tag.
    if (svg.find("<svg") == std::string::npos) return std::nullopt;
    Size size = points.value_or(Size{});
    // This handle only serves to ask for the size; fromSVG parses the text again.
    if (!points) {
        GError* error = nullptr;
        RsvgHandle* handle =
            rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
        if (error) g_error_free(error);
        if (!handle) return std::nullopt;
        gdouble w = 0, h = 0;
        // Without a size that converts to pixels the SVG gets 20 by 20. The values are then used
        // as points, so 24 becomes 48 pixels at scale 2.
        if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) w = h = 20;
        g_object_unref(handle);
        size = {w, h};
    }
    return fromSVG(svg, size, pixelsPerPoint);
}

Size Image::pointSize() const {
    if (!data_) return {};
    return {data_->width / data_->pixelsPerPoint, data_->height / data_->pixelsPerPoint};
}

std::vector<std::uint8_t> Image::rgba() const {
    std::vector<std::uint8_t> out;
    if (!data_) return out;
    out.reserve(data_->argb.size() * 4);
    for (std::uint32_t px : data_->argb) {
        std::uint32_t a = px >> 24;
        // Undoes the premultiplying with rounding: 100 at alpha 128 gives 25564 / 128 = 199, so a
        // 200 that went through fromRGBA may come back one lower. The cap covers a channel larger
        // than its alpha, and alpha 0 gives 0 instead of dividing by it.
        auto un = [a](std::uint32_t c) { return a ? static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a)) : 0; };
        out.push_back(un((px >> 16) & 0xFF));
        out.push_back(un((px >> 8) & 0xFF));
        out.push_back(un(px & 0xFF));
        out.push_back(static_cast<std::uint8_t>(a));
    }
    return out;
}

} // namespace zelto::kit
