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

// How a symbol is drawn from its file: the set draws outlines only, so the
// filled symbols paint their shapes' insides too.
enum class Look {
    outline,
    filled,      // inside painted and the outline kept, so the shape keeps its weight
    filledFlat,  // inside painted without the outline, for shapes that would run together
};

struct Glyph {
    const char* file;
    Look look = Look::outline;
    // Drawn flipped left to right: the set has only the other hand.
    bool mirrored = false;
};

// Names the panels use for their glyphs, and the icon set's files for them.
const std::map<std::string, Glyph>& nameTable() {
    static const std::map<std::string, Glyph> table = {
        {"xmark", {"x"}},
        {"chevron.down", {"chevron-down"}},
        {"chevron.left", {"chevron-left"}},
        {"chevron.right", {"chevron-right"}},
        {"chevron.up", {"chevron-up"}},
        {"play.fill", {"play", Look::filled}},
        // Two bars whose outlines would close the gap between them.
        {"pause.fill", {"pause", Look::filledFlat}},
        // Arrows to the top left and bottom right corners.
        {"arrow.up.left.and.arrow.down.right", {"maximize-2", Look::outline, true}},
        {"ellipsis", {"ellipsis"}},
        {"arrow.down", {"arrow-down"}},
        {"arrow.up", {"arrow-up"}},
        {"plus", {"plus"}},
        {"person", {"user"}},
        {"person.fill", {"user", Look::filled}},
        {"doc", {"file"}},
        {"sparkles", {"sparkles"}},
        {"text.bubble", {"message-square-text"}},
        {"clock", {"clock"}},
        {"note.text", {"notebook-text"}},
        {"checkmark", {"check"}},
        {"app", {"app-window"}},
        {"progress", {"loader-circle"}},
    };
    return table;
}

const Glyph* glyphOf(const std::string& name) {
    const auto& table = nameTable();
    auto it = table.find(name);
    return it != table.end() ? &it->second : nullptr;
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

// The set's files paint nothing inside (`fill="none"`) and stroke in
// `currentColor` on the root element, over a 24-unit box.
void restyle(std::string& svg, const Glyph& glyph) {
    size_t open = svg.find("<svg");
    size_t close = open == std::string::npos ? open : svg.find('>', open);
    size_t end = svg.rfind("</svg>");
    if (close == std::string::npos || end == std::string::npos || end < close) return;
    std::string root = svg.substr(open, close - open);
    if (glyph.look != Look::outline) replaceAll(root, "fill=\"none\"", "fill=\"currentColor\"");
    if (glyph.look == Look::filledFlat) replaceAll(root, "stroke=\"currentColor\"", "stroke=\"none\"");
    std::string body = svg.substr(close + 1, end - close - 1);
    if (glyph.mirrored) body = "<g transform=\"matrix(-1 0 0 1 24 0)\">" + body + "</g>";
    svg = svg.substr(0, open) + root + ">" + body + svg.substr(end);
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
    const Glyph* glyph = glyphOf(name);
    return (glyph ? std::string(glyph->file) : name) + ".svg";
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
    if (const Glyph* glyph = glyphOf(name)) restyle(svg, *glyph);
    replaceAll(svg, "currentColor", hexColor(color));
    char width[32];
    std::snprintf(width, sizeof width, "stroke-width=\"%.3g\"", strokeWidth);
    replaceAll(svg, "stroke-width=\"2\"", width);
    return svg;
}

} // namespace zelto::kit
