// Photographs the helper's panel windows on an X display (DISPLAY) as the
// screen shows them: each viewable window of the helper's class that is
// named in the list, cut to its shape (transparent outside), written as
// DIR/KIND-SUFFIX.png; prints each file's path. The demo runs it.
//   zelto-x-shot DIR SUFFIX [--wait SECONDS] KIND...
// Fails when a named window is not there (within SECONDS when given).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11_windows.h"
#include "ui/kit/render.h"

namespace {

// The window's pixels on the screen, transparent outside its shape.
std::optional<zelto::kit::Bitmap> photograph(Display* x, Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x, w, &a) || a.width <= 0 || a.height <= 0) return std::nullopt;
    XImage* image =
        XGetImage(x, DefaultRootWindow(x), a.x, a.y, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    std::vector<bool> inside(size_t(a.width) * size_t(a.height), true);
    int event = 0, error = 0;
    if (XShapeQueryExtension(x, &event, &error)) {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(x, w, ShapeBounding, &count, &ordering);
        if (rects) {
            std::fill(inside.begin(), inside.end(), false);
            for (int i = 0; i < count; ++i)
                for (int yy = std::max(0, int(rects[i].y)); yy < std::min(a.height, rects[i].y + rects[i].height); ++yy)
                    for (int xx = std::max(0, int(rects[i].x)); xx < std::min(a.width, rects[i].x + rects[i].width);
                         ++xx)
                        inside[size_t(yy) * size_t(a.width) + size_t(xx)] = true;
            XFree(rects);
        }
    }
    zelto::kit::Bitmap bitmap;
    bitmap.width = a.width;
    bitmap.height = a.height;
    bitmap.stride = a.width * 4;
    bitmap.pixels.assign(size_t(bitmap.stride) * size_t(a.height), 0);
    for (int yy = 0; yy < a.height; ++yy)
        for (int xx = 0; xx < a.width; ++xx) {
            if (!inside[size_t(yy) * size_t(a.width) + size_t(xx)]) continue;
            const uint32_t pixel = 0xFF000000u | uint32_t(XGetPixel(image, xx, yy) & 0xFFFFFF);
            std::memcpy(&bitmap.pixels[size_t(yy) * size_t(bitmap.stride) + size_t(xx) * 4], &pixel, 4);
        }
    XDestroyImage(image);
    return bitmap;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: zelto-x-shot DIR SUFFIX [--wait SECONDS] KIND...\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::string suffix = argv[2];
    int first = 3;
    double wait = 0;
    if (std::string(argv[3]) == "--wait" && argc > 5) {
        wait = std::atof(argv[4]);
        first = 5;
    }
    Display* x = XOpenDisplay(nullptr);
    if (!x) {
        std::fprintf(stderr, "zelto-x-shot: cannot open the display\n");
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
    int status = 0;
    for (int i = first; i < argc; ++i) {
        const std::string kind = argv[i];
        Window w = zelto::findPanelWindow(x, kind);
        while (w == None && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            w = zelto::findPanelWindow(x, kind);
        }
        auto bitmap = w == None ? std::nullopt : photograph(x, w);
        const std::filesystem::path file = dir / (kind + "-" + suffix + ".png");
        if (!bitmap || !zelto::kit::writePNG(file, zelto::kit::encodePNG(*bitmap))) {
            std::fprintf(stderr, "zelto-x-shot: no window \"%s\" to photograph\n", kind.c_str());
            status = 1;
            continue;
        }
        std::printf("%s\n", file.c_str());
    }
    XCloseDisplay(x);
    return status;
}
