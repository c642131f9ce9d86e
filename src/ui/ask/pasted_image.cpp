/*
 * Reads a PNG's size from its header and turns a TIFF held in memory into PNG bytes. tiffToPng
 * wraps the caller's bytes in a Source, which libtiff reads through the callbacks below. It checks
 * the dimensions against the pixel cap, decodes to one packed word per pixel, reorders the words
 * into bytes and hands those to encodePng. Input that libtiff or libpng rejects gives an empty
 * optional, with libtiff's messages silenced.
 */
#include "ui/ask/pasted_image.h"

#include <png.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

namespace zelto {
namespace {

uint32_t bigEndian32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// libtiff reads from memory through these.
struct Source {
    std::string_view bytes;
    toff_t at = 0;
};

tmsize_t readSource(thandle_t h, void* buffer, tmsize_t size) {
    auto* s = static_cast<Source*>(h);
    // Reading at or past the end gives 0, and a read across the end is cut short: with 10 bytes,
    // position 8 and a request for 4, it copies 2.
    if (size < 0 || s->at >= s->bytes.size()) return 0;
    const size_t n = std::min<size_t>(static_cast<size_t>(size), s->bytes.size() - s->at);
    std::memcpy(buffer, s->bytes.data() + s->at, n);
    s->at += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return -1; }
toff_t seekSource(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<Source*>(h);
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return static_cast<toff_t>(-1);
    const toff_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->bytes.size() : 0;
    // Past the end reads nothing; a backwards offset wraps as libtiff expects.
    s->at = base + offset;
    return s->at;
}
// The bytes belong to the caller, so there is nothing to release.
int closeSource(thandle_t) { return 0; }
toff_t sizeOfSource(thandle_t h) { return static_cast<Source*>(h)->bytes.size(); }
// Zero means no mapping, so libtiff fetches everything through readSource.
int mapNothing(thandle_t, void**, toff_t*) { return 0; }
void unmapNothing(thandle_t, void*, toff_t) {}
// Broken pasted images are not worth a line on standard error.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

} // namespace

std::optional<PastedImage::Size> PastedImage::pngSize(std::string_view png) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then 4 each for width and height.
    if (png.size() < 24 || std::memcmp(png.data(), signature, 8) != 0) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(png.data());
    if (bigEndian32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) return std::nullopt;
    Size size{bigEndian32(p + 16), bigEndian32(p + 20)};
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
}

std::optional<std::string> PastedImage::encodePng(const uint8_t* rgba, uint32_t width, uint32_t height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer libpng only computes the size needed. A row stride of 0 means rows are packed
    // without gaps.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba, 0, nullptr)) return std::nullopt;
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba, 0, nullptr)) return std::nullopt;
    // The second call stores the number of bytes it really wrote in size.
    out.resize(size);
    return out;
}

std::optional<std::string> PastedImage::tiffToPng(std::string_view tiff, uint64_t maxPixels) {
    // Declared before the TIFF handle, so it still exists when TIFFClose runs at the end.
    Source source{tiff};
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    if (!options) return std::nullopt;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
    // No single allocation above what the pixel cap allows.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(maxPixels * 4 + (1 << 20)));
    std::unique_ptr<TIFF, void (*)(TIFF*)> t(
        TIFFClientOpenExt("pasted", "rm", &source, readSource, writeNothing, seekSource, closeSource,
                          sizeOfSource, mapNothing, unmapNothing, options.get()),
        TIFFClose);
    if (!t) return std::nullopt;
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &height))
        return std::nullopt;
    // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass the cap.
    if (width == 0 || height == 0 || uint64_t(width) * height > maxPixels) return std::nullopt;
    std::vector<uint32_t> raster(size_t(width) * height);
    // The top-left orientation puts the top row first, as encodePng expects. The final 0 tells
    // libtiff not to stop at the first read error.
    if (!TIFFReadRGBAImageOriented(t.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
        return std::nullopt;
    // libtiff packs each pixel as ABGR in a native word; PNG wants R, G, B, A bytes.
    std::vector<uint8_t> rgba(raster.size() * 4);
    for (size_t k = 0; k < raster.size(); ++k) {
        const uint32_t px = raster[k];
        rgba[4 * k] = static_cast<uint8_t>(TIFFGetR(px));
        rgba[4 * k + 1] = static_cast<uint8_t>(TIFFGetG(px));
        rgba[4 * k + 2] = static_cast<uint8_t>(TIFFGetB(px));
        rgba[4 * k + 3] = static_cast<uint8_t>(TIFFGetA(px));
    }
    return encodePng(rgba.data(), width, height);
}

} // namespace zelto
