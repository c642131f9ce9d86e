#include "ui/theme.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <mutex>

namespace zelto {

namespace fs = std::filesystem;

namespace {
std::mutex gMu;
std::vector<fs::path> gRegistered;

fs::path executableDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : exe.parent_path();
}
} // namespace

fs::path Theme::fontFolder() {
    fs::path exeDir = executableDirectory();
    fs::path bundled = exeDir.parent_path() / "Resources" / "fonts";
    std::error_code ec;
    if (fs::is_directory(bundled, ec)) return bundled;
    return exeDir / "fonts";
}

void Theme::registerFonts() {
    fs::path folder = fontFolder();
    std::lock_guard lock(gMu);
    for (const char* name : fontFiles) {
        fs::path file = folder / name;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue; // fontconfig stays untouched without fonts
        if (FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str())))
            gRegistered.push_back(file);
    }
}

std::vector<fs::path> Theme::registeredFonts() {
    std::lock_guard lock(gMu);
    return gRegistered;
}

} // namespace zelto
