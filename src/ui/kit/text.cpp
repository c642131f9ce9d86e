/*
 * Measures text with Pango against one shared font state and answers geometry questions about the
 * result. A measuring call takes the text lock, has ready() run a deferred font loader and build
 * the Pango context, then looks for a cached layout before it makes a new one. The finished
 * TextLayout holds its PangoLayout, which the caret, hit-test, selection and line functions read
 * again later. Changing the font files drops the context and the cache, so later calls measure
 * afresh. Offsets are UTF-8 bytes throughout, and Pango units become points on the way out.
 */
#include "ui/kit/text.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "ui/kit/text_editing.h"
#include "ui/kit/text_internal.h"

namespace zelto::kit {

namespace fs = std::filesystem;

namespace {

// The fonts in use and everything derived from them. The context belongs to the font map and the
// cached layouts belong to the context, so the three are replaced together.
struct FontState {
    FcConfig* config = nullptr; // private configuration; null: the system's
    PangoFontMap* fontMap = nullptr;
    PangoContext* context = nullptr;
    // First family name of each loaded font, without repeats; empty while the system's fonts are
    // in use.
    std::vector<std::string> families;
    std::function<void()> pendingFonts; // useFontsOnFirstUse's, not run yet
    // Keyed by text, font and layout settings in one string. Entries are shared with callers, so
    // clearing the map does not pull a layout away from someone still drawing it.
    std::unordered_map<std::string, std::shared_ptr<const TextLayout>> cache;
};

// Takes no lock itself; callers hold textLock() for as long as they use the reference.
FontState& state() {
    static FontState s;
    return s;
}

// Expects the old context and font map to be released already, since both pointers are
// overwritten. A null config leaves the new map on the system's fonts.
void makeContext(FontState& s) {
    s.fontMap = pango_cairo_font_map_new();
    if (s.config) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(s.fontMap), s.config);
    s.context = pango_font_map_create_context(s.fontMap);
    // Fixed rendering parameters, so that a picture looks the same on every machine.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    pango_cairo_context_set_font_options(s.context, options);
    cairo_font_options_destroy(options);
    // At 72 dots per inch one typographic point is one layout unit.
    pango_cairo_context_set_resolution(s.context, 72);
    // Keeps fractional glyph advances; rounding them would make widths jump in whole units and
    // stop them scaling evenly.
    pango_context_set_round_glyph_positions(s.context, FALSE);
}

// The way into the font state for code that needs a context. It runs the deferred loader first,
// because that may replace the configuration the context is built from.
FontState& ready() {
    FontState& s = state();
    // The loader is moved out before it is called. It calls useFontFiles, which clears
    // pendingFonts, and that must not destroy the function while it runs; a nested ready() also
    // finds nothing left to run.
    if (s.pendingFonts) std::exchange(s.pendingFonts, nullptr)();
    if (!s.context) makeContext(s);
    return s;
}

// Returns the state to having no fonts and no context. The pointers are nulled so that ready()
// builds a new context, and pendingFonts is left for the caller to decide.
void release(FontState& s) {
    // Cached sizes were measured with the old fonts and would be wrong for the new ones.
    s.cache.clear();
    if (s.context) g_object_unref(s.context);
    if (s.fontMap) g_object_unref(s.fontMap);
    if (s.config) FcConfigDestroy(s.config);
    s.context = nullptr;
    s.fontMap = nullptr;
    s.config = nullptr;
    s.families.clear();
}

// Covers element content only. Quotes pass through unescaped, so the result does not belong inside
// an attribute value.
std::string xmlEscape(const std::string& in) {
    std::string out;
    for (char c : in) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// The caller frees the description. The size is absolute, in Pango units, so the context's
// resolution does not scale it: size 13 becomes 13 * 1024 = 13312.
PangoFontDescription* describe(const Font& font) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, font.family.c_str());
    pango_font_description_set_weight(d, static_cast<PangoWeight>(font.weight));
    pango_font_description_set_absolute_size(d, font.size * PANGO_SCALE);
    return d;
}

// Size, first baseline and line count of a laid-out text, no wider than `width`.
void takeMeasures(PangoLayout* layout, std::optional<double> width, TextLayout& out) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // The right edge is x plus width, so an indent at the left counts as part of the size. A
    // negative edge becomes 0.
    out.size = {std::max(0, logical.x + logical.width) / double(PANGO_SCALE), logical.height / double(PANGO_SCALE)};
    // Pango's lines can come out wider than asked, for instance when a single character does not
    // fit. A text 102 points wide in a width of 100 then reports 100.
    if (width) out.size.width = std::min(out.size.width, std::max(0.0, *width));
    out.firstBaseline = pango_layout_get_baseline(layout) / double(PANGO_SCALE);
    out.lineCount = pango_layout_get_line_count(layout);
}

} // namespace

// Recursive because a thread that already holds it comes back for it: measureText locks, ready()
// runs the deferred loader, and that calls useFontFiles, which locks again.
std::recursive_mutex& textLock() {
    static std::recursive_mutex m;
    return m;
}

std::vector<fs::path> useFontFiles(const std::vector<fs::path>& files,
                                   const std::vector<std::pair<std::string, std::string>>& aliases) {
    std::lock_guard lock(textLock());
    FontState& s = state();
    // The old state goes first, so even when no file loads the previous fonts and their
    // measurements are gone.
    release(s);
    // An explicit choice of fonts replaces a deferred one; otherwise the next ready() would run
    // the old loader over it.
    s.pendingFonts = nullptr;
    std::vector<fs::path> loaded;
    FcConfig* config = FcConfigCreate();
    for (const fs::path& file : files) {
        if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()))) loaded.push_back(file);
    }
    // The empty private configuration is dropped and s.config stays null, which makes makeContext
    // use the system's fonts. The aliases are not applied in this case.
    if (loaded.empty()) {
        FcConfigDestroy(config);
        makeContext(s);
        return loaded;
    }
    // The aliases are handed to fontconfig as a small configuration document in memory. Names are
    // escaped because a bare ampersand or angle bracket would break the whole document.
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>";
    for (const auto& [alias, family] : aliases)
        xml += "<alias binding=\"same\"><family>" + xmlEscape(alias) + "</family><prefer><family>" +
               xmlEscape(family) + "</family></prefer></alias>";
    xml += "</fontconfig>";
    // The result is not checked, so a document that fails to parse goes unreported and the loaded
    // files remain available under their own names.
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse);
    s.config = config;
    if (FcFontSet* set = FcConfigGetFonts(config, FcSetApplication)) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* family = nullptr;
            // The string is borrowed from the pattern and copied on the next line. Fonts without a
            // family name are skipped.
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch) continue;
            std::string f = reinterpret_cast<const char*>(family);
            // Regular and bold files of one family both name it, so a family is added only the
            // first time, in the order the fonts are listed.
            if (std::find(s.families.begin(), s.families.end(), f) == s.families.end()) s.families.push_back(f);
        }
    }
    makeContext(s);
    return loaded;
}

// Only stores the function; a second call before first use replaces the first. Fonts already in
// use stay until ready() runs the loader.
void useFontsOnFirstUse(std::function<void()> load) {
    std::lock_guard lock(textLock());
    state().pendingFonts = std::move(load);
}

std::vector<std::string> loadedFamilies() {
    std::lock_guard lock(textLock());
    return ready().families;
}

// Asks Pango to load the font and reads back what it chose, which may differ from the request when
// the family or weight is not available.
ResolvedFont resolveFont(const Font& font) {
    std::lock_guard lock(textLock());
    FontState& s = ready();
    ResolvedFont out;
    PangoFontDescription* d = describe(font);
    PangoFont* loaded = pango_font_map_load_font(s.fontMap, s.context, d);
    pango_font_description_free(d);
    // With no font at all the result keeps its defaults: empty names and weight 400.
    if (!loaded) return out;
    PangoFontDescription* got = pango_font_describe(loaded);
    if (const char* family = pango_font_description_get_family(got)) out.family = family;
    out.weight = pango_font_description_get_weight(got);
    pango_font_description_free(got);
    if (PANGO_IS_FC_FONT(loaded)) {
        // Borrowed: the font keeps its pattern.
        FcPattern* pattern = nullptr;
        g_object_get(loaded, "pattern", &pattern, nullptr);
        if (pattern) {
            FcChar8* value = nullptr;
            if (FcPatternGetString(pattern, FC_FILE, 0, &value) == FcResultMatch)
                out.file = reinterpret_cast<const char*>(value);
            if (FcPatternGetString(pattern, FC_STYLE, 0, &value) == FcResultMatch)
                out.style = reinterpret_cast<const char*>(value);
        }
    }
    // The family, file and style strings above point into Pango's and fontconfig's data, so they
    // are copied before this reference is given up.
    g_object_unref(loaded);
    return out;
}

// Looks the request up by a key of all its inputs and builds a Pango layout only on a miss. Equal
// requests share one TextLayout, which is why it is const.
std::shared_ptr<const TextLayout> measureText(const std::string& s, const Font& font, std::optional<double> width,
                                              int lineLimit, Truncation truncation) {
    std::lock_guard lock(textLock());
    FontState& st = ready();
    // An infinite or NaN width counts as no width, since it cannot be turned into Pango's integer
    // units.
    bool bounded = width && std::isfinite(*width);
    char key[160];
    // Unbounded requests are keyed with -1, which no real width can produce because those are
    // raised to at least 0. The separators keep the text and the family name from running into
    // each other.
    std::snprintf(key, sizeof key, "\x1f%s\x1f%.4f %d %d %.4f %.4f %d %d", font.family.c_str(), font.size, font.weight,
                  font.monospacedDigits, font.tracking, bounded ? std::max(0.0, *width) : -1.0, lineLimit,
                  static_cast<int>(truncation));
    std::string cacheKey = s + key;
    if (auto it = st.cache.find(cacheKey); it != st.cache.end()) return it->second;

    PangoLayout* layout = pango_layout_new(st.context);
    pango_layout_set_text(layout, s.c_str(), static_cast<int>(s.size()));
    PangoFontDescription* d = describe(font);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    PangoAttrList* attrs = pango_attr_list_new();
    // Tabular figures share one advance, so a changing number such as a timer keeps its width.
    if (font.monospacedDigits) pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
    if (font.tracking != 0)
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(font.tracking * PANGO_SCALE)));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    // Line breaks in the text no longer start new paragraphs, so a one-line limit holds for text
    // with newlines too.
    if (lineLimit == 1) pango_layout_set_single_paragraph_mode(layout, TRUE);
    if (bounded) {
        // Widths are set in Pango units: 100 points become 102400. A negative width is raised to 0
        // first, because Pango reads -1 as no width at all.
        pango_layout_set_width(layout, static_cast<int>(std::max(0.0, *width) * PANGO_SCALE));
        // Breaks between words where it can and inside a word only when the word alone is too
        // wide.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        if (truncation != Truncation::none && lineLimit > 0) {
            pango_layout_set_ellipsize(layout,
                                       truncation == Truncation::middle ? PANGO_ELLIPSIZE_MIDDLE : PANGO_ELLIPSIZE_END);
            // A negative height is a number of lines rather than a distance: a limit of 2 is
            // passed as -2, and Pango puts the ellipsis in the second line.
            pango_layout_set_height(layout, -lineLimit);
        }
    }
    auto out = std::make_shared<TextLayout>();
    takeMeasures(layout, bounded ? width : std::nullopt, *out);
    out->truncated = pango_layout_is_ellipsized(layout);
    // Takes over the reference pango_layout_new returned, so the layout is released with the last
    // TextLayout holder.
    out->pango = std::shared_ptr<PangoLayout>(layout, [](PangoLayout* l) { g_object_unref(l); });
    // A simple bound on memory: the whole cache is emptied once it passes 2048 entries, without
    // tracking which were used last.
    if (st.cache.size() > 2048) st.cache.clear();
    st.cache.emplace(std::move(cacheKey), out);
    return out;
}

// Joins the spans into one text, styles each by its byte range, lets Pango lay out the whole, and
// then derives the pill rectangles from the finished lines.
std::shared_ptr<const TextLayout> measureRichText(const std::vector<TextSpan>& spans, std::optional<double> width,
                                                  double lineSpacing) {
    std::lock_guard lock(textLock());
    FontState& st = ready();
    bool bounded = width && std::isfinite(*width);
    // Colours do not change the layout, so they are not part of the key.
    std::string cacheKey = "\x1erich";
    char buf[200];
    for (const TextSpan& span : spans) {
        // Whether a span has a pill and how tall it is are part of the key, because the cached
        // result contains the pill rectangles.
        std::snprintf(buf, sizeof buf, "\x1f%s\x1f%.4f %d %d %.4f %d %d %.3f\x1f", span.font.family.c_str(),
                      span.font.size, span.font.weight, span.font.monospacedDigits, span.font.tracking, span.italic,
                      span.pill.has_value(), span.pillHeight);
        cacheKey += buf + span.text;
    }
    std::snprintf(buf, sizeof buf, "\x1e%.4f %.4f", bounded ? std::max(0.0, *width) : -1.0, lineSpacing);
    cacheKey += buf;
    if (auto it = st.cache.find(cacheKey); it != st.cache.end()) return it->second;

    auto out = std::make_shared<TextLayout>();
    std::string all;
    for (const TextSpan& span : spans) {
        int from = static_cast<int>(all.size());
        all += span.text;
        // Start and end are bytes in the joined text, end exclusive: "Hi " and "you" give {0, 3}
        // and {3, 6}.
        out->spanBytes.emplace_back(from, static_cast<int>(all.size()));
    }
    PangoLayout* layout = pango_layout_new(st.context);
    pango_layout_set_text(layout, all.c_str(), static_cast<int>(all.size()));
    if (!spans.empty()) {
        // The first span's font is the base of the layout, so spans that hold no text still give a
        // line of that font's height.
        PangoFontDescription* d = describe(spans.front().font);
        pango_layout_set_font_description(layout, d);
        pango_font_description_free(d);
    }
    PangoAttrList* attrs = pango_attr_list_new();
    // The list takes ownership of the attribute, so it is not freed here. The range must be set
    // before the insert, which orders attributes by their start.
    auto add = [&](PangoAttribute* a, std::pair<int, int> range) {
        a->start_index = static_cast<guint>(range.first);
        a->end_index = static_cast<guint>(range.second);
        pango_attr_list_insert(attrs, a);
    };
    for (size_t i = 0; i < spans.size(); ++i) {
        const TextSpan& span = spans[i];
        PangoFontDescription* d = describe(span.font);
        if (span.italic) pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
        add(pango_attr_font_desc_new(d), out->spanBytes[i]);
        pango_font_description_free(d);
        if (span.font.monospacedDigits) add(pango_attr_font_features_new("tnum"), out->spanBytes[i]);
        if (span.font.tracking != 0)
            add(pango_attr_letter_spacing_new(static_cast<int>(span.font.tracking * PANGO_SCALE)), out->spanBytes[i]);
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_spacing(layout, static_cast<int>(lineSpacing * PANGO_SCALE));
    if (bounded) {
        pango_layout_set_width(layout, static_cast<int>(std::max(0.0, *width) * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    takeMeasures(layout, bounded ? width : std::nullopt, *out);

    // Pills: per line the span is on, as wide as its characters there, the
    // pill's height centred on the span font's glyph box.
    out->pills.resize(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        const TextSpan& span = spans[i];
        auto [from, to] = out->spanBytes[i];
        if (!span.pill || from == to) continue;
        PangoFontDescription* d = describe(span.font);
        // Metrics come from the span's own font and not from the line, so larger text beside the
        // pill does not shift it.
        PangoFontMetrics* metrics = pango_context_get_metrics(st.context, d, nullptr);
        pango_font_description_free(d);
        double ascent = pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE);
        double descent = pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE);
        pango_font_metrics_unref(metrics);
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
            int lineFrom = line->start_index, lineTo = line->start_index + line->length;
            int a = std::max(from, lineFrom), b = std::min(to, lineTo);
            // In a do-while loop, continue goes on to the condition, so the iterator still
            // advances to the next line.
            if (a >= b) continue;
            int x0 = 0, x1 = 0;
            pango_layout_line_index_to_x(line, a, FALSE, &x0);
            // A pill that reaches the line's last byte ends at the line's logical edge instead of
            // at a character position.
            if (b == lineTo) {
                PangoRectangle ext;
                pango_layout_line_get_extents(line, nullptr, &ext);
                x1 = ext.x + ext.width;
            } else {
                pango_layout_line_index_to_x(line, b, FALSE, &x1);
            }
            PangoRectangle lineRect;
            pango_layout_iter_get_line_extents(it, nullptr, &lineRect);
            double baseline = pango_layout_iter_get_baseline(it) / double(PANGO_SCALE);
            // With baseline 12, ascent 10 and descent 4 the glyph box runs from 2 to 16 and its
            // middle is 9; a pill 18 high then spans 0 to 18.
            double middle = baseline - ascent + (ascent + descent) / 2;
            // x0 and x1 are measured from the line's own start, so the line's x is added. In
            // right-to-left text x1 lies left of x0, hence the minimum here and the absolute width
            // below.
            double left = (lineRect.x + std::min(x0, x1)) / double(PANGO_SCALE);
            out->pills[i].push_back(Rect{left, middle - span.pillHeight / 2, std::abs(x1 - x0) / double(PANGO_SCALE),
                                         span.pillHeight});
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
    }
    out->pango = std::shared_ptr<PangoLayout>(layout, [](PangoLayout* l) { g_object_unref(l); });
    if (st.cache.size() > 2048) st.cache.clear();
    st.cache.emplace(std::move(cacheKey), out);
    return out;
}

} // namespace zelto::kit

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig stores its patterns behind encoded offsets that LeakSanitizer
// cannot follow, so everything it keeps looks leaked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace zelto::kit {

namespace {

// Pango units to points, keeping the fraction: 1536 gives 1.5.
double points(int units) { return units / double(PANGO_SCALE); }

} // namespace

// Uses Pango's strong cursor, the place where text of the paragraph's main direction would be
// inserted. The offset is passed on without clamping, so it must lie within the laid-out text.
// Without a Pango layout the caret stands at the left, as tall as the measured size.
Rect caretRect(const TextLayout& layout, size_t offset) {
    if (!layout.pango) return {0, 0, 1, layout.size.height};
    std::lock_guard lock(textLock());
    PangoRectangle strong;
    pango_layout_get_cursor_pos(layout.pango.get(), static_cast<int>(offset), &strong, nullptr);
    return {points(strong.x), points(strong.y), 1, points(strong.height)};
}

// `text` must be the string the layout was made from, because Pango's byte index is applied to it.
size_t offsetAt(const TextLayout& layout, std::string_view text, Point p) {
    if (!layout.pango || text.empty()) return 0;
    std::lock_guard lock(textLock());
    int index = 0, trailing = 0;
    pango_layout_xy_to_index(layout.pango.get(), static_cast<int>(p.x * PANGO_SCALE),
                             static_cast<int>(p.y * PANGO_SCALE), &index, &trailing);
    size_t at = std::min(static_cast<size_t>(std::max(index, 0)), text.size());
    // Pango counts characters past the index; the caret goes after the cluster.
    if (trailing > 0 && at < text.size() && text[at] != '\n') at = nextBoundary(text, at);
    return at;
}

// Walks the displayed lines and asks Pango for the horizontal ranges of the selected part of each.
// Text of mixed direction can give several ranges on one line.
std::vector<Rect> selectionRects(const TextLayout& layout, size_t start, size_t end) {
    std::vector<Rect> out;
    if (!layout.pango || end <= start) return out;
    std::lock_guard lock(textLock());
    PangoLayoutIter* iter = pango_layout_get_iter(layout.pango.get());
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        const size_t lineStart = static_cast<size_t>(line->start_index);
        const size_t lineEnd = lineStart + static_cast<size_t>(line->length);
        // Both comparisons are strict, so a line whose end is merely touched is still looked at;
        // its selected line break is drawn below.
        if (end < lineStart || start > lineEnd) continue;
        int* ranges = nullptr;
        int count = 0;
        pango_layout_line_get_x_ranges(line, static_cast<int>(std::max(start, lineStart)),
                                       static_cast<int>(std::min(end, lineEnd)), &ranges, &count);
        for (int i = 0; i < count; ++i) {
            // The ranges come in pairs of start and end, already measured from the layout's left
            // edge, so the line's x is not added.
            double x0 = points(ranges[2 * i]), x1 = points(ranges[2 * i + 1]);
            // A selected line break shows as a little room after the line.
            if (x1 <= x0) x1 = x0 + 4;
            out.push_back({x0, points(logical.y), x1 - x0, points(logical.height)});
        }
        // Pango allocates the array and leaves it to the caller to free.
        g_free(ranges);
        // Covers lines where only the break is selected, such as empty lines inside the selection.
        // For a line of bytes 0 to 5, a selection from 5 to 6 gives a strip 4 points wide after
        // the text.
        if (count == 0 && start <= lineEnd && end > lineEnd)
            out.push_back({points(logical.x + logical.width), points(logical.y), 4, points(logical.height)});
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return out;
}

// Finds the displayed line, which in wrapped text is shorter than the paragraph. Without a layout
// the whole text counts as one line.
std::pair<size_t, size_t> lineRange(const TextLayout& layout, std::string_view text, size_t offset) {
    if (!layout.pango) return {0, text.size()};
    std::lock_guard lock(textLock());
    int lineIndex = 0, x = 0;
    pango_layout_index_to_line_x(layout.pango.get(), static_cast<int>(std::min(offset, text.size())), FALSE,
                                 &lineIndex, &x);
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout.pango.get(), lineIndex);
    if (!line) return {0, text.size()};
    size_t start = static_cast<size_t>(line->start_index);
    size_t end = std::min(text.size(), start + static_cast<size_t>(line->length));
    // A wrapped line ends before the space it broke at.
    if (end > start && end < text.size() && text[end - 1] == ' ') --end;
    return {start, end};
}

} // namespace zelto::kit
