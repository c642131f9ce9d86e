// Colours and fonts of the panels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <utility>
#include <vector>

#include "ui/kit/color.h"
#include "ui/kit/view.h"

namespace zelto {

// A named colour: `light` and `dark` as 0xRRGGBB, `darkAlpha` only where the
// dark value has an alpha of its own.
inline kit::Paint themeColor(const char* name, std::uint32_t light, std::uint32_t dark, double alpha = 1,
                             std::optional<double> darkAlpha = std::nullopt) {
    return kit::Paint{name, kit::Color::hex(light, alpha), kit::Color::hex(dark, darkAlpha.value_or(alpha)), 1};
}

struct Theme {
    using Paint = kit::Paint;

    static Paint dynamic(const char* name, std::uint32_t light, std::uint32_t dark, double alpha = 1,
                         std::optional<double> darkAlpha = std::nullopt) {
        return themeColor(name, light, dark, alpha, darkAlpha);
    }

    // Card surfaces.
    static inline const Paint elevated = themeColor("elevated", 0xFFFFFF, 0x17191E);
    static inline const Paint ink = themeColor("ink", 0x131519, 0xF3F4F6);
    static inline const Paint muted = themeColor("muted", 0x4F5560, 0xB4B9C2);
    static inline const Paint faint = themeColor("faint", 0x5F6570, 0x8B919B);
    static inline const Paint chip = themeColor("chip", 0xF1F2F4, 0x1E2127);
    static inline const Paint line = themeColor("line", 0xE1E3E8, 0x343943);
    static inline const Paint accent = themeColor("accent", 0x131519, 0xF3F4F6);
    static inline const Paint warning = themeColor("warning", 0x8A5A12, 0xF5A524);
    static inline const Paint gold = themeColor("gold", 0xD9A441, 0xD9A441);
    static inline const Paint segTrack = themeColor("segTrack", 0xE7E9EC, 0x1C1F25);
    static inline const Paint segThumb = themeColor("segThumb", 0xFFFFFF, 0x17191E);
    static inline const Paint thumbEdge = themeColor("thumbEdge", 0xFFFFFF, 0x76767D);
    static inline const Paint edge = themeColor("edge", 0x858585, 0x76767D);
    static inline const Paint foreground = themeColor("foreground", 0x131519, 0xF3F4F6);
    static inline const Paint onForeground = themeColor("onForeground", 0xFFFFFF, 0x141416);
    static inline const Paint secondary = Paint{"secondary", kit::Color::clear(), kit::Color::clear(), 1};
    static inline const Paint disc = themeColor("disc", 0xFFFFFF, 0x17191E);
    static inline const Paint discPressed = themeColor("discPressed", 0xE4E5E7, 0x343943);
    static inline const Paint cardLine = themeColor("cardLine", 0x141416, 0xFFFFFF, 0.06);
    static inline const Paint field = themeColor("field", 0xFFFFFF, 0x17191E);
    // HUD surfaces.
    static inline const Paint hudGlass = themeColor("hudGlass", 0xFAFAFB, 0x121212, 0.84, 0.82);
    static inline const Paint hudTip = themeColor("hudTip", 0xFAFAFB, 0x121212, 0.9);
    static inline const Paint hudInk = themeColor("hudInk", 0x131519, 0xFFFFFF);
    static inline const Paint onHudInk = themeColor("onHudInk", 0xFFFFFF, 0x000000);
    static inline const Paint hudEdge = themeColor("hudEdge", 0x000000, 0xFFFFFF, 0.14);

    // Speaker badges of the live transcript: (fill, text).
    static inline const std::array<std::pair<Paint, Paint>, 3> speakers = {{
        {themeColor("speaker1", 0x2B2824, 0x6D5831), themeColor("speaker1Text", 0xF5ECD5, 0xFCF8F0)},
        {themeColor("speaker2", 0xEBDAAE, 0xEBDAAE), themeColor("speaker2Text", 0x6D5831, 0x4F3F23)},
        {themeColor("speaker3", 0xC4A15E, 0xC4A15E), themeColor("speaker3Text", 0x2B2824, 0x2B2824)},
    }};

    // "Inter" at a fixed size and weight.
    static kit::Font inter(double size, kit::Weight weight = kit::Weight::regular) {
        return kit::Font::named("Inter", size, weight);
    }
    // The "Manrope-SemiBold" face of the headings.
    static kit::Font manropeSemiBold(double size) { return kit::Font::named("Manrope", size, kit::Weight::semibold); }

    // The last is the fallback for characters the others lack.
    static constexpr const char* fontFiles[] = {"inter-latin-wght-normal.woff2", "inter-latin-wght-italic.woff2",
                                                "manrope-latin-wght-normal.woff2", "DejaVuSans.ttf"};
    // Registers the theme's fonts and the symbol set for the kit, for this
    // process only: from Resources/ beside the executable's folder when that
    // exists, else from the development folders the build names (none in a
    // release build). Failures leave the substitute fonts; nothing is reported.
    static void registerFonts();
    // The same, with the fonts loaded only when the first text is measured.
    static void registerFontsOnFirstUse();
    // The folder registerFonts reads, and what it registered (for tests).
    static std::filesystem::path fontFolder();
    static std::vector<std::filesystem::path> registeredFonts();
};

} // namespace zelto
