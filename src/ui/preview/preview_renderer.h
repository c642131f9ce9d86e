// Draws every named sample state of the floating interface to PNG files, once
// on the light backdrop in the light scheme and once on the dark backdrop in
// the dark scheme. Nothing in the running helper calls it; it uses no service
// of the process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ui/kit/render.h"
#include "ui/preview/preview_samples.h"

namespace zelto {

class PreviewRenderer {
public:
    PreviewRenderer() = delete;

    struct Appearance {
        std::string name;
        kit::ColorScheme scheme;
    };
    // In the order each sample is drawn.
    static const std::vector<Appearance>& appearances();

    // Creates `directory` (with missing parents), draws the catalogue around
    // the present time into it as NAME-light.png and NAME-dark.png and returns
    // every file's path in catalogue order, light before dark. A sample
    // without a picture writes nothing but keeps its paths in the list.
    // Throws std::filesystem::filesystem_error when the directory cannot be
    // created (before anything is drawn) or a file cannot be written (at once;
    // what was written before stays).
    static std::vector<std::filesystem::path> render(const std::filesystem::path& directory);
    // The same around a given `now`.
    static std::vector<std::filesystem::path> render(const std::filesystem::path& directory, double now);
    // The same for any catalogue.
    static std::vector<std::filesystem::path> render(const std::filesystem::path& directory,
                                                     const std::vector<PreviewSample>& samples, double now);

    // One sample in one appearance as PNG bytes, 24 pt around it on the
    // appearance's backdrop at two pixels per point; empty when the sample has
    // no picture.
    static std::vector<std::uint8_t> draw(const PreviewSample& sample, kit::ColorScheme scheme, double now);
};

} // namespace zelto
