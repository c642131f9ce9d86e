#include "ui/kit/symbols.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace zelto::kit {

namespace fs = std::filesystem;

namespace {

std::mutex gMu;
fs::path gFolder;
std::map<std::string, std::string> gCache; // file name -> SVG text ("" when unreadable)

// Names the panels use for their glyphs, and the icon set's files for them.
const std::map<std::string, std::string>& nameTable() {
    static const std::map<std::string, std::string> table = {
        {"xmark", "x"},
        {"chevron.down", "chevron-down"},
        {"chevron.left", "chevron-left"},
        {"chevron.right", "chevron-right"},
        {"chevron.up", "chevron-up"},
        {"play.fill", "play"},
        {"pause.fill", "pause"},
        {"arrow.up.left.and.arrow.down.right", "maximize-2"},
        {"ellipsis", "ellipsis"},
        {"arrow.down", "arrow-down"},
        {"arrow.up", "arrow-up"},
        {"plus", "plus"},
        {"person", "user"},
        {"person.fill", "user"},
        {"doc", "file"},
        {"sparkles", "sparkles"},
        {"text.bubble", "message-square-text"},
        {"clock", "clock"},
        {"note.text", "notebook-text"},
        {"checkmark", "check"},
        {"app", "app-window"},
        {"progress", "loader-circle"},
    };
    return table;
}

std::string hexColor(Color c) {
    auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
    return buf;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

} // namespace

void useSymbolFolder(const fs::path& folder) {
    std::lock_guard lock(gMu);
    gFolder = folder;
    gCache.clear();
}

fs::path symbolFolder() {
    std::lock_guard lock(gMu);
    return gFolder;
}

std::string symbolFile(const std::string& name) {
    const auto& table = nameTable();
    auto it = table.find(name);
    return (it != table.end() ? it->second : name) + ".svg";
}

std::optional<std::string> symbolSVG(const std::string& name, Color color, double strokeWidth) {
    std::string file = symbolFile(name);
    // Only plain file names of the set; a name never leaves the folder.
    if (file.find('/') != std::string::npos || file.find("..") != std::string::npos) return std::nullopt;
    std::string svg;
    {
        std::lock_guard lock(gMu);
        auto it = gCache.find(file);
        if (it == gCache.end()) {
            std::ifstream in(gFolder / file, std::ios::binary);
            std::ostringstream ss;
            if (in) ss << in.rdbuf();
            it = gCache.emplace(file, ss.str()).first;
        }
        svg = it->second;
    }
    if (svg.empty()) return std::nullopt;
    replaceAll(svg, "currentColor", hexColor(color));
    char width[32];
    std::snprintf(width, sizeof width, "stroke-width=\"%.3g\"", strokeWidth);
    replaceAll(svg, "stroke-width=\"2\"", width);
    return svg;
}

} // namespace zelto::kit
