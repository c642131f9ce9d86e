// Draws every named sample state of the floating interface in light and dark
// into the folder given and prints the files' paths, one per line, in order.
#include <cstdio>
#include <filesystem>

#include "ui/preview/preview_renderer.h"
#include "ui/theme.h"

int main(int argc, char** argv) {
    using namespace zelto;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    Theme::registerFonts();
    try {
        for (const auto& file : PreviewRenderer::render(argv[1])) std::printf("%s\n", file.c_str());
    } catch (const std::filesystem::filesystem_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
