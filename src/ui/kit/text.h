// Fonts and text measurement with Pango. The kit draws with a private
// fontconfig configuration that holds only the font files handed to
// useFontFiles (so pictures do not depend on the machine's fonts), with
// hinting off and subpixel glyph positions, at 1 unit per point.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "ui/kit/view.h"

typedef struct _PangoLayout PangoLayout;

namespace zelto::kit {

// Replaces the kit's fonts with these files (TrueType/OpenType) and family
// aliases ({alias, family}: asking for the alias gives the family). Returns the
// files that loaded. With no file loaded, text falls back to the system's fonts.
std::vector<std::filesystem::path> useFontFiles(const std::vector<std::filesystem::path>& files,
                                                const std::vector<std::pair<std::string, std::string>>& aliases = {});
// Runs `load` (which calls useFontFiles) just before the first text is
// measured or a font looked up, instead of now: fontconfig and the fonts cost
// a fifth of the helper's start, and many runs never draw.
void useFontsOnFirstUse(std::function<void()> load);
// The families of the loaded files.
std::vector<std::string> loadedFamilies();
// The family and weight Pango actually picks for `font`.
struct ResolvedFont {
    std::string family;
    std::string style;
    int weight = 400;
    std::string file;
};
ResolvedFont resolveFont(const Font& font);

struct TextLayout {
    Size size;
    // From the top of the text to the first line's baseline.
    double firstBaseline = 0;
    int lineCount = 0;
    // The text was cut with an ellipsis.
    bool truncated = false;
    std::shared_ptr<PangoLayout> pango;
    // Rich text: each span's bytes in the layout's text, and the rectangles
    // of the pills behind the spans that have one (one per line the span is on).
    std::vector<std::pair<int, int>> spanBytes;
    std::vector<std::vector<Rect>> pills;
};

// Lays out `s` in `font`, wrapped within `width` when given (cut at the tail with
// an ellipsis past `lineLimit` lines; 0: no limit; with no width, one line per
// paragraph). Results are cached.
std::shared_ptr<const TextLayout> measureText(const std::string& s, const Font& font, std::optional<double> width,
                                              int lineLimit, Truncation truncation);

// Lays out rich text as one paragraph wrapped within `width` when given, with
// `lineSpacing` points between lines. Results are cached.
std::shared_ptr<const TextLayout> measureRichText(const std::vector<TextSpan>& spans, std::optional<double> width,
                                                  double lineSpacing);

} // namespace zelto::kit

namespace zelto::kit {

// Geometry of laid-out text, in points from the text's top left; offsets are
// UTF-8 byte offsets into the text.
// The caret before `offset`: a thin rectangle as tall as its line.
Rect caretRect(const TextLayout& layout, size_t offset);
// The boundary nearest to a point (a point past a line's end gives its end).
size_t offsetAt(const TextLayout& layout, std::string_view text, Point p);
// The rectangles that highlight [start, end), one per line.
std::vector<Rect> selectionRects(const TextLayout& layout, size_t start, size_t end);
// The start and end of the displayed line holding `offset`.
std::pair<size_t, size_t> lineRange(const TextLayout& layout, std::string_view text, size_t offset);

} // namespace zelto::kit
