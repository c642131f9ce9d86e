// Colours and fonts of the panels.
#pragma once

#include <filesystem>
#include <vector>

namespace zelto {

struct Theme {
    static constexpr const char* fontFiles[] = {"inter-latin-wght-normal.woff2",
                                                "manrope-latin-wght-normal.woff2"};
    // Registers the theme's font files for this process only: from
    // Resources/fonts beside the executable's folder when that exists, else
    // from the build tree's fonts folder. Failures are ignored.
    static void registerFonts();
    // The folder registerFonts reads, and what it registered (for tests).
    static std::filesystem::path fontFolder();
    static std::vector<std::filesystem::path> registeredFonts();
};

} // namespace zelto
