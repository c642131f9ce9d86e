// Symbols by name: the names views use (e.g. "xmark", "chevron.down") map to
// SVG files of one icon set; the SVGs stroke `currentColor`, which is replaced
// by the wanted colour before librsvg draws them. The set draws outlines only:
// a filled symbol ("pause.fill") paints its file's shapes inside, and one the
// set has only the other way round is flipped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ui/kit/color.h"

namespace zelto::kit {

// The folder that holds the icon set's SVG files.
void useSymbolFolder(const std::filesystem::path& folder);
std::filesystem::path symbolFolder();

// The icon-set file name for a symbol name; names of the set itself pass through.
std::string symbolFile(const std::string& name);

// The SVG text of the symbol in `color` (alpha left to the caller) with strokes `strokeWidth` wide
// (in the set's 24-unit design); none when the symbol is unknown or unreadable.
std::optional<std::string> symbolSVG(const std::string& name, Color color, double strokeWidth);

} // namespace zelto::kit
