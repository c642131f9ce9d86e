/*
 * Finds the folders that hold the fonts and icons and hands them to the kit, preferring the
 * bundled ones over the development folders. Both registration calls set the symbol folder at once
 * and share one font loader, which the second leaves for the kit to run later. What the kit
 * reports as loaded is kept behind a mutex, for registeredFonts to copy out.
 */
#include "ui/theme.h"

#include <mutex>

#include "ui/kit/symbols.h"
#include "ui/kit/text.h"

namespace zelto {

namespace fs = std::filesystem;

namespace {
std::mutex gMu;
std::vector<fs::path> gRegistered;

fs::path executableDirectory() {
    std::error_code ec;
    // The error_code overload does not throw; when the link cannot be read, the current directory
    // is used instead.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : exe.parent_path();
}

// An executable at /a/bin/app gives /a/Resources.
fs::path resources() { return executableDirectory().parent_path() / "Resources"; }

fs::path developmentFolder(const char* which) {
#if defined(ZELTO_DEV_FONT_DIR) && defined(ZELTO_DEV_ICON_DIR)
    return std::string(which) == "fonts" ? fs::path(ZELTO_DEV_FONT_DIR) : fs::path(ZELTO_DEV_ICON_DIR);
#else
    (void)which;
    return {};
#endif
}
} // namespace

fs::path Theme::fontFolder() {
    fs::path bundled = resources() / "fonts";
    std::error_code ec;
    if (fs::exists(bundled, ec)) return bundled;
    return developmentFolder("fonts");
}

namespace {
void registerSymbols() {
    std::error_code ec;
    fs::path icons = resources() / "icons";
    kit::useSymbolFolder(fs::exists(icons, ec) ? icons : developmentFolder("icons"));
}

void loadFonts() {
    fs::path folder = Theme::fontFolder();
    std::vector<fs::path> files;
    for (const char* name : Theme::fontFiles) {
        // Pango reads only the TrueType form; the build ships it beside the WOFF2.
        fs::path ttf = (folder / name).replace_extension(".ttf");
        std::error_code ec;
        files.push_back(fs::is_regular_file(ttf, ec) ? ttf : folder / name);
    }
    // The variable Manrope names its family after its lightest instance.
    auto loaded = kit::useFontFiles(files, {{"Manrope", "Manrope ExtraLight"}});
    std::lock_guard lock(gMu);
    gRegistered = std::move(loaded);
}
} // namespace

void Theme::registerFonts() {
    registerSymbols();
    loadFonts();
}

void Theme::registerFontsOnFirstUse() {
    registerSymbols();
    kit::useFontsOnFirstUse(loadFonts);
}

std::vector<fs::path> Theme::registeredFonts() {
    std::lock_guard lock(gMu);
    return gRegistered;
}

} // namespace zelto
