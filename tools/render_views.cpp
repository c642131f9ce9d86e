// Renders every sample of the pill, tooltip and card views in light and dark
// as NAME-light.png and NAME-dark.png into the folder given.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "ui/kit/render.h"
#include "ui/theme.h"
#include "ui/views/app_icon.h"
#include "ui/views/samples.h"

int main(int argc, char** argv) {
    using namespace zelto;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::error_code ec;
    // Missing parent folders are made too, and a folder that already exists leaves `ec` clear, so
    // a second run into it goes on.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    Theme::registerFonts();
    // Seconds since the epoch, read once so that the samples and both their environments share one
    // moment however long the drawing takes.
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const ViewSample& sample : viewSamples(now, [](const std::string&) { return genericAppIcon(); })) {
        for (auto [scheme, suffix] : {std::pair{kit::ColorScheme::light, "light"}, std::pair{kit::ColorScheme::dark, "dark"}}) {
            kit::Environment env{scheme, false, now};
            // The view is built anew for each scheme, because `env` carries the scheme into it.
            auto png = kit::renderPNG(kit::layout(sample.view(env)), sampleRenderOptions(scheme));
            std::filesystem::path file = dir / (sample.name + "-" + suffix + ".png");
            // The first failed write ends the run; files written before it stay, their paths
            // already printed.
            if (!kit::writePNG(file, png)) {
                std::fprintf(stderr, "cannot write %s\n", file.c_str());
                return 1;
            }
            std::printf("%s\n", file.c_str());
        }
    }
    return 0;
}
