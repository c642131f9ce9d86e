#include "ui/preview/preview_renderer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <thread>
#include <string_view>
#include <system_error>

#include "support/files.h"
#include "ui/kit/layout.h"

namespace zelto {

namespace fs = std::filesystem;

namespace {

void createDirectory(const fs::path& directory) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (!ec && !fs::is_directory(directory, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) throw fs::filesystem_error("cannot create the preview folder", directory, ec);
}

// 24 pt around the sample on the appearance's backdrop, at scale 2.
kit::RenderOptions renderOptions(kit::ColorScheme scheme) {
    kit::RenderOptions o;
    o.scale = 2;
    o.scheme = scheme;
    o.margin = 24;
    o.backdrop = scheme == kit::ColorScheme::dark ? kit::Color{0.12, 0.12, 0.12, 1} : kit::Color{0.85, 0.87, 0.92, 1};
    return o;
}

// One sample as pixels; empty when the sample has no picture.
std::optional<kit::Bitmap> drawBitmap(const PreviewSample& sample, kit::ColorScheme scheme, double now) {
    if (!sample.view) return std::nullopt;
    // Reduce motion stays at the environment's own value.
    kit::Environment env;
    env.scheme = scheme;
    env.now = now;
    kit::View view = sample.view(env);
    if (auto height = previewFixedHeight(sample.name)) view = view.frame(std::nullopt, *height);
    return kit::renderBitmap(kit::layout(view), renderOptions(scheme));
}

void writePicture(const fs::path& file, const std::vector<std::uint8_t>& png) {
    std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    if (png.empty() || !writeFileAtomically(file, bytes)) {
        int error = errno != 0 ? errno : EIO;
        throw fs::filesystem_error("cannot write the preview", file, std::error_code(error, std::system_category()));
    }
}

std::vector<fs::path> drawAll(const fs::path& directory, const std::vector<PreviewSample>& samples, double now) {
    std::vector<fs::path> files;
    files.reserve(samples.size() * PreviewRenderer::appearances().size());
    // Drawing stays on this thread (the text stack is not for sharing) and so does writing, in
    // catalogue order, so that a failed write stops the run there; compressing, most of a
    // picture's cost, runs beside them on the other cores, a few pictures at a time.
    const size_t inFlight = std::max(1u, std::thread::hardware_concurrency());
    std::deque<std::pair<fs::path, std::future<std::vector<std::uint8_t>>>> pending;
    auto writeOldest = [&] {
        auto [file, png] = std::move(pending.front());
        pending.pop_front();
        writePicture(file, png.get());
    };
    try {
        for (const PreviewSample& sample : samples) {
            for (const auto& appearance : PreviewRenderer::appearances()) {
                fs::path file = directory / (sample.name + "-" + appearance.name + ".png");
                if (auto bitmap = drawBitmap(sample, appearance.scheme, now)) {
                    while (pending.size() >= inFlight) writeOldest();
                    pending.emplace_back(file, std::async(std::launch::async, [bitmap = std::move(*bitmap)] {
                                             return kit::encodePNG(bitmap);
                                         }));
                }
                files.push_back(std::move(file));
            }
        }
        while (!pending.empty()) writeOldest();
    } catch (...) {
        // The pictures still being compressed are dropped; their futures wait for them.
        pending.clear();
        throw;
    }
    return files;
}

} // namespace

const std::vector<PreviewRenderer::Appearance>& PreviewRenderer::appearances() {
    static const std::vector<Appearance> list = {{"light", kit::ColorScheme::light}, {"dark", kit::ColorScheme::dark}};
    return list;
}

std::vector<std::uint8_t> PreviewRenderer::draw(const PreviewSample& sample, kit::ColorScheme scheme, double now) {
    auto bitmap = drawBitmap(sample, scheme, now);
    return bitmap ? kit::encodePNG(*bitmap) : std::vector<std::uint8_t>{};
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
