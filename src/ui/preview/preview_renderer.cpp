#include "ui/preview/preview_renderer.h"

#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>

#include "support/files.h"
#include "ui/kit/layout.h"
#include "ui/views/samples.h"

namespace zelto {

namespace fs = std::filesystem;

namespace {

void createDirectory(const fs::path& directory) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (!ec && !fs::is_directory(directory, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) throw fs::filesystem_error("cannot create the preview folder", directory, ec);
}

std::vector<fs::path> drawAll(const fs::path& directory, const std::vector<PreviewSample>& samples, double now) {
    std::vector<fs::path> files;
    files.reserve(samples.size() * PreviewRenderer::appearances().size());
    for (const PreviewSample& sample : samples) {
        for (const auto& appearance : PreviewRenderer::appearances()) {
            std::vector<std::uint8_t> png = PreviewRenderer::draw(sample, appearance.scheme, now);
            fs::path file = directory / (sample.name + "-" + appearance.name + ".png");
            if (!png.empty()) {
                std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
                if (!writeFileAtomically(file, bytes)) {
                    int error = errno != 0 ? errno : EIO;
                    throw fs::filesystem_error("cannot write the preview", file,
                                               std::error_code(error, std::system_category()));
                }
            }
            files.push_back(std::move(file));
        }
    }
    return files;
}

} // namespace

const std::vector<PreviewRenderer::Appearance>& PreviewRenderer::appearances() {
    static const std::vector<Appearance> list = {{"light", kit::ColorScheme::light}, {"dark", kit::ColorScheme::dark}};
    return list;
}

std::vector<std::uint8_t> PreviewRenderer::draw(const PreviewSample& sample, kit::ColorScheme scheme, double now) {
    if (!sample.view) return {};
    // Reduce motion stays at the environment's own value.
    kit::Environment env;
    env.scheme = scheme;
    env.now = now;
    kit::View view = sample.view(env);
    if (auto height = previewFixedHeight(sample.name)) view = view.frame(std::nullopt, *height);
    return kit::renderPNG(kit::layout(view), sampleRenderOptions(scheme));
}

std::vector<fs::path> PreviewRenderer::render(const fs::path& directory) {
    createDirectory(directory);
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return drawAll(directory, previewSamples(now), now);
}

std::vector<fs::path> PreviewRenderer::render(const fs::path& directory, double now) {
    createDirectory(directory);
    return drawAll(directory, previewSamples(now), now);
}

std::vector<fs::path> PreviewRenderer::render(const fs::path& directory, const std::vector<PreviewSample>& samples,
                                              double now) {
    createDirectory(directory);
    return drawAll(directory, samples, now);
}

} // namespace zelto
