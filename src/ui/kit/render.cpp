/*
 * Paints a laid-out view tree through Cairo into an ARGB32 bitmap, and encodes such a bitmap as
 * PNG bytes. renderBitmap makes the surface, sets up scale and margin, and hands the root to draw,
 * which switches on the node's kind and recurses through drawChildren for the kinds that hold
 * other views. Coordinates stay in the layout's points; the Cairo matrix turns them into pixels.
 * Colours are resolved against the scheme carried in Ctx at the moment of drawing, so one layout
 * can be painted for several schemes. The renderPNG overloads chain layout, renderBitmap and
 * encodePNG, and writePNG stores the result.
 */
#include "ui/kit/render.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/files.h"
#include "ui/kit/symbols.h"
#include "ui/kit/text_field.h"
#include "ui/kit/text_internal.h"

namespace zelto::kit {

namespace {

// What the recursion passes down. drawShadow makes a second one around an offscreen context, so
// the same draw functions can paint a silhouette there without knowing it.
struct Ctx {
    cairo_t* cr;
    ColorScheme scheme;
    double scale;
};

void setColor(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// The ink for nodes that carry no resolved colour: white on dark, black otherwise.
Color defaultInk(ColorScheme s) { return s == ColorScheme::dark ? Color{1, 1, 1, 1} : Color{0, 0, 0, 1}; }

// Appends to the current path rather than starting a new one, so callers clear the path first if
// they need to. The radius is held to half the shorter side: 50 asked for in a 100 by 20 rect
// becomes 10, which gives a capsule. A radius of zero or less, as an inset can produce, falls back
// to a plain rectangle.
void roundedRect(cairo_t* cr, Rect r, double radius) {
    radius = std::max(0.0, std::min(radius, std::min(r.width, r.height) / 2));
    if (radius <= 0) {
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        return;
    }
    const double pi = M_PI;
    // Keeps Cairo from joining an earlier current point to the first arc. The four arcs then run
    // clockwise from the top right, and Cairo adds the straight edges between them.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.maxX() - radius, r.minY() + radius, radius, -pi / 2, 0);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, pi / 2);
    cairo_arc(cr, r.minX() + radius, r.maxY() - radius, radius, pi / 2, pi);
    cairo_arc(cr, r.minX() + radius, r.minY() + radius, radius, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// The shape's outline in `r`, pulled in by `inset` on every side (strokes
// sit inside the edge).
void shapePath(cairo_t* cr, const Shape& s, Rect r, double inset = 0) {
    // cairo_save does not cover the path, so points left by earlier drawing are dropped here.
    cairo_new_path(cr);
    // With a stroke of 2 the inset is 1: a frame 10 wide gives an outline 8 wide, and the stroke's
    // outer edge lands on the frame. The size stops at zero when the inset is larger than the
    // shape.
    Rect in{r.x + inset, r.y + inset, std::max(0.0, r.width - 2 * inset), std::max(0.0, r.height - 2 * inset)};
    switch (s.kind) {
    case Shape::Kind::rectangle: cairo_rectangle(cr, in.x, in.y, in.width, in.height); break;
    // The corner shrinks with the inset so that both curves share a centre: radius 8 with inset 1
    // gives 7.
    case Shape::Kind::roundedRectangle: roundedRect(cr, in, s.cornerRadius - inset); break;
    case Shape::Kind::capsule: roundedRect(cr, in, std::min(in.width, in.height) / 2); break;
    case Shape::Kind::circle:
        cairo_new_sub_path(cr);
        cairo_arc(cr, in.midX(), in.midY(), std::min(in.width, in.height) / 2, 0, 2 * M_PI);
        cairo_close_path(cr);
        break;
    case Shape::Kind::path: {
        if (!s.path) break;
        const Path& p = *s.path;
        double sx = r.width / p.box.width, sy = r.height / p.box.height;
        // A uniform path keeps its proportions by taking the smaller factor: a 24 by 24 box in a
        // 48 by 24 frame scales by 1, not 2 by 1. The drawing then starts at the frame's top left
        // and is not centred.
        if (p.uniform) sx = sy = std::min(sx, sy);
        auto map = [&](Point q) { return Point{r.x + q.x * sx, r.y + q.y * sy}; };
        for (const Path::Element& e : p.elements) {
            switch (e.op) {
            case Path::Op::move: {
                Point a = map(e.p[0]);
                cairo_move_to(cr, a.x, a.y);
                break;
            }
            case Path::Op::line: {
                Point a = map(e.p[0]);
                cairo_line_to(cr, a.x, a.y);
                break;
            }
            case Path::Op::curve: {
                Point a = map(e.p[0]), b = map(e.p[1]), c = map(e.p[2]);
                cairo_curve_to(cr, a.x, a.y, b.x, b.y, c.x, c.y);
                break;
            }
            case Path::Op::close: cairo_close_path(cr); break;
            }
        }
        break;
    }
    }
}

// Three box blurs approximate a Gaussian of `sigma` pixels, on the alpha
// channel of an ARGB32 surface (the colour comes from the mask's source).
void blurAlpha(cairo_surface_t* surface, double sigma) {
    // Cairo must finish pending drawing before the pixels are read directly;
    // cairo_surface_mark_dirty at the end tells it that they changed.
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    if (sigma <= 0.3 || w == 0 || h == 0) return;
    // The width for which three equal boxes have the Gaussian's variance. Sigma 4 gives the root
    // of 65, rounded to 8, so radius 4 and a window of 9 pixels; the window is odd so that it
    // stays centred on its pixel.
    int box = std::max(1, static_cast<int>(std::lround(std::sqrt(12.0 * sigma * sigma / 3 + 1))));
    int radius = box / 2;
    std::vector<float> a(static_cast<size_t>(w) * h), tmp(a.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t px;
            // Pixels are native-endian 32-bit values, so alpha is the top byte of the number on
            // either byte order. Rows are reached by stride, which may be larger than four bytes
            // per pixel.
            std::memcpy(&px, data + static_cast<ptrdiff_t>(y) * stride + x * 4, 4);
            a[static_cast<size_t>(y) * w + x] = static_cast<float>(px >> 24);
        }
    // Blurs along one axis with a running sum, so the cost per pixel does not grow with the
    // radius. Pixels beyond the edge count as 0, which makes the blur fade out there.
    auto pass = [&](std::vector<float>& src, std::vector<float>& dst, bool horizontal) {
        int n = horizontal ? w : h, lines = horizontal ? h : w;
        float norm = 1.0f / static_cast<float>(2 * radius + 1);
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> float& {
                i = std::clamp(i, 0, n - 1);
                return horizontal ? src[static_cast<size_t>(l) * w + i] : src[static_cast<size_t>(i) * w + l];
            };
            float sum = 0;
            for (int i = -radius; i <= radius; ++i) sum += (i < 0 || i >= n) ? 0 : at(i);
            for (int i = 0; i < n; ++i) {
                float& out = horizontal ? dst[static_cast<size_t>(l) * w + i] : dst[static_cast<size_t>(i) * w + l];
                out = sum * norm;
                // Slides the window by one: with radius 1 at i = 3 the sum covers 2 to 4, then 5
                // enters and 2 leaves.
                int add = i + radius + 1, drop = i - radius;
                sum += (add < n ? at(add) : 0) - (drop >= 0 ? at(drop) : 0);
            }
        }
    };
    // A two-dimensional box blur splits into a row pass and a column pass. The column pass writes
    // back into `a`, so the result is there after each round.
    for (int k = 0; k < 3; ++k) {
        pass(a, tmp, true);
        pass(tmp, a, false);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Running float sums can drift slightly outside the range, and converting a negative
            // float to unsigned is undefined, hence the clamp. The value goes into all four bytes,
            // which keeps the pixel valid as premultiplied colour.
            std::uint32_t v = static_cast<std::uint32_t>(std::clamp(a[static_cast<size_t>(y) * w + x], 0.0f, 255.0f));
            std::uint32_t px = v << 24 | v << 16 | v << 8 | v;
            std::memcpy(data + static_cast<ptrdiff_t>(y) * stride + x * 4, &px, 4);
        }
    cairo_surface_mark_dirty(surface);
}

// Declared early because draw and drawChildren call each other.
void draw(const Ctx& c, const LayoutNode& n);

// Paints in list order, so later children cover earlier ones.
void drawChildren(const Ctx& c, const LayoutNode& n) {
    for (const LayoutNode& ch : n.children) draw(c, ch);
}

// Draws the children twice: first offscreen as a silhouette that is blurred and tinted, then
// normally on top of it. The node must have a shadowColor, which is read without a check. When the
// colour is clear or the offscreen size falls outside the accepted range, the shadow is left out
// and the children are still drawn.
void drawShadow(const Ctx& c, const LayoutNode& n) {
    const Node& node = *n.node;
    Color color = node.shadowColor->resolve(c.scheme);
    if (color.a > 0 && node.shadowRadius >= 0) {
        // Device pixels per point at this depth (scale effects included).
        double ux = 1, uy = 0;
        cairo_user_to_device_distance(c.cr, &ux, &uy);
        double s = std::max(0.01, std::hypot(ux, uy));
        // Sigma is half the shadow radius, so this is three sigmas plus a point, enough for the
        // reach of three box blurs. Radius 8 gives 13 points; at 2 pixels per point a 100 by 40
        // frame then needs 252 by 132 pixels.
        double pad = node.shadowRadius * 1.5 + 1;
        int w = static_cast<int>(std::ceil((n.frame.width + 2 * pad) * s));
        int h = static_cast<int>(std::ceil((n.frame.height + 2 * pad) * s));
        if (w > 0 && h > 0 && w < 8192 && h < 8192) {
            cairo_surface_t* off = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            cairo_t* cr2 = cairo_create(off);
            cairo_scale(cr2, s, s);
            // Puts the frame's corner at (pad, pad) of the offscreen surface. It comes after the
            // scale, so the offsets are in points.
            cairo_translate(cr2, pad - n.frame.x, pad - n.frame.y);
            drawChildren(Ctx{cr2, c.scheme, s}, n);
            cairo_destroy(cr2);
            // The blur counts in pixels, so sigma is converted from points by `s`.
            blurAlpha(off, node.shadowRadius / 2 * s);
            // Makes the surface measure itself in points from here on, so that the mask covers the
            // padded frame at the right size under the current matrix.
            cairo_surface_set_device_scale(off, s, s);
            setColor(c.cr, color);
            // Only the mask's alpha matters: the shadow colour is painted through it, whatever
            // colours the children had. `delta` moves the shadow and leaves the children in place.
            cairo_mask_surface(c.cr, off, n.frame.x - pad + node.delta.x, n.frame.y - pad + node.delta.y);
            cairo_surface_destroy(off);
        }
    }
    drawChildren(c, n);
}

// Text that was not measured, or whose colour is clear, returns before the lock is taken.
void drawText(const Ctx& c, const LayoutNode& n) {
    if (!n.textLayout || !n.textLayout->pango) return;
    Color color = n.color ? n.color->resolve(c.scheme) : defaultInk(c.scheme);
    if (color.a <= 0) return;
    std::lock_guard lock(textLock());
    cairo_save(c.cr);
    setColor(c.cr, color);
    // Pango draws a layout with its top left at the current point.
    cairo_move_to(c.cr, n.frame.x, n.frame.y);
    pango_cairo_show_layout(c.cr, n.textLayout->pango.get());
    cairo_restore(c.cr);
}

// Paints the pills, then the text in a single call with colours attached per span. `pills` and
// `spanBytes` are matched to `spans` by index, and both loops stop at the shorter list.
void drawRichText(const Ctx& c, const LayoutNode& n) {
    const TextLayout* t = n.textLayout.get();
    if (!t || !t->pango) return;
    const std::vector<TextSpan>& spans = n.node->spans;
    // Pills first, each at its own opacity, under all of the text.
    for (size_t i = 0; i < spans.size() && i < t->pills.size(); ++i) {
        if (!spans[i].pill) continue;
        Color fill = spans[i].pill->resolve(c.scheme);
        if (fill.a <= 0) continue;
        // A span can own several rects, given relative to the text's origin.
        for (const Rect& r : t->pills[i]) {
            cairo_new_path(c.cr);
            roundedRect(c.cr, {n.frame.x + r.x, n.frame.y + r.y, r.width, r.height}, spans[i].pillRadius);
            setColor(c.cr, fill);
            cairo_fill(c.cr);
        }
    }
    std::lock_guard lock(textLock());
    // The colours go on a copy, so the cached layout serves every scheme.
    PangoLayout* layout = pango_layout_copy(t->pango.get());
    PangoAttrList* attrs = pango_attr_list_copy(pango_layout_get_attributes(layout));
    // Copying a missing attribute list yields null, and the changes below need a list to work on.
    if (!attrs) attrs = pango_attr_list_new();
    auto channel = [](double v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); };
    for (size_t i = 0; i < spans.size() && i < t->spanBytes.size(); ++i) {
        Color color = spans[i].color.resolve(c.scheme);
        // Pango counts attribute ranges in bytes of the UTF-8 text, not in characters.
        auto [from, to] = t->spanBytes[i];
        // Pango takes a foreground alpha of 0 to mean that none is set, which would show a clear
        // span opaque, so the lowest value passed is 1.
        for (PangoAttribute* a : {pango_attr_foreground_new(channel(color.r), channel(color.g), channel(color.b)),
                                  pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(color.a)))}) {
            a->start_index = static_cast<guint>(from);
            a->end_index = static_cast<guint>(to);
            // Replaces any attribute of the same type in the range and takes ownership of `a`, so
            // there is nothing to free here.
            pango_attr_list_change(attrs, a);
        }
    }
    pango_layout_set_attributes(layout, attrs);
    // The layout holds its own reference to the list by now.
    pango_attr_list_unref(attrs);
    cairo_save(c.cr);
    // Used for text that no span's colour covers.
    setColor(c.cr, defaultInk(c.scheme));
    cairo_move_to(c.cr, n.frame.x, n.frame.y);
    pango_cairo_show_layout(c.cr, layout);
    cairo_restore(c.cr);
    g_object_unref(layout);
}

// Renders the symbol's SVG into the frame. A name without an SVG, or data that librsvg cannot
// load, draws nothing.
void drawSymbol(const Ctx& c, const LayoutNode& n) {
    const Node& node = *n.node;
    Color color = n.color ? n.color->resolve(c.scheme) : defaultInk(c.scheme);
    if (color.a <= 0) return;
    // Heavier weights draw thicker strokes, as a font's glyphs do.
    int weight = node.symbolSize > 0 ? node.symbolWeight : n.font.weight;
    // Weight 400 gives a stroke of 2, and 700 gives 2.75.
    double stroke = 2 + (weight - 400) / 200.0 * 0.5;
    // Strokes are drawn opaque and faded together below. At alpha 0.5, two translucent strokes
    // would otherwise build up to 0.75 where they cross.
    Color opaque = color;
    opaque.a = 1;
    auto svg = symbolSVG(node.symbolName, opaque, stroke);
    if (!svg) return;
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg->data()), svg->size(), &error);
    if (error) g_error_free(error);
    if (!handle) return;
    bool group = color.a < 1;
    if (group) cairo_push_group(c.cr);
    RsvgRectangle viewport{n.frame.x, n.frame.y, n.frame.width, n.frame.height};
    rsvg_handle_render_document(handle, c.cr, &viewport, nullptr);
    if (group) {
        cairo_pop_group_to_source(c.cr);
        cairo_paint_with_alpha(c.cr, color.a);
    }
    g_object_unref(handle);
}

void drawImage(const Ctx& c, const LayoutNode& n) {
    const auto& d = n.node->image.data();
    if (!d || d->width == 0 || d->height == 0 || n.frame.width <= 0 || n.frame.height <= 0) return;
    // Cairo borrows the image's pixels instead of copying them, so they must outlive the surface.
    // The const_cast is for the signature: the surface serves purely as a source. Rows are
    // expected to be tightly packed.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(d->argb.data())), CAIRO_FORMAT_ARGB32, d->width,
        d->height, d->width * 4);
    cairo_save(c.cr);
    cairo_translate(c.cr, n.frame.x, n.frame.y);
    // From here one unit is one image pixel, so a 200 pixel wide image in a 50 point frame scales
    // by 0.25, and the rectangle below, given in image pixels, fills the frame.
    cairo_scale(c.cr, n.frame.width / d->width, n.frame.height / d->height);
    cairo_set_source_surface(c.cr, surface, 0, 0);
    // The filter belongs to the pattern made by the line above, so it has to be set after it.
    cairo_pattern_set_filter(cairo_get_source(c.cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(c.cr, 0, 0, d->width, d->height);
    cairo_fill(c.cr);
    cairo_restore(c.cr);
    cairo_surface_destroy(surface);
}

// Paints back to front: selection, text, caret, clipped to the frame so that scrolled text does
// not spill out.
void drawTextField(const Ctx& c, const LayoutNode& n) {
    const Node& node = *n.node;
    if (!node.textField || !n.textLayout) return;
    const TextField& field = *node.textField;
    const EdgeInsets& in = field.style().insets;
    cairo_t* cr = c.cr;
    cairo_save(cr);
    cairo_rectangle(cr, n.frame.x, n.frame.y, n.frame.width, n.frame.height);
    cairo_clip(cr);
    // The text's origin. A scroll offset of 30 moves the text up by 30 points, and the selection
    // and caret share this origin so they move with it.
    const double tx = n.frame.x + in.leading, ty = n.frame.y + in.top - field.scrollOffset();
    const TextSelection& sel = field.editing().selection();
    if (!sel.empty()) {
        // An inactive field keeps its selection, in grey.
        Color fill = field.hasFocus() ? field.style().selection.resolve(c.scheme)
                                      : Color{0.5, 0.5, 0.5, 0.22};
        setColor(cr, fill);
        for (const Rect& r : selectionRects(*n.textLayout, sel.start(), sel.end()))
            cairo_rectangle(cr, tx + r.x, ty + r.y, r.width, r.height);
        cairo_fill(cr);
    }
    if (n.textLayout->pango) {
        Color ink = n.color ? n.color->resolve(c.scheme) : defaultInk(c.scheme);
        // Held for this block, and released before caretRect is called.
        std::lock_guard lock(textLock());
        setColor(cr, ink);
        cairo_move_to(cr, tx, ty);
        pango_cairo_show_layout(cr, n.textLayout->pango.get());
    }
    if (node.caretOn) {
        Rect caret = caretRect(*n.textLayout, sel.caret);
        setColor(cr, field.style().caret.resolve(c.scheme));
        cairo_rectangle(cr, tx + caret.x, ty + caret.y, 1.5, caret.height);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

// Leaf kinds paint themselves and do not visit `children`; the other kinds set up an effect and
// recurse. Changes to clip or matrix sit between cairo_save and cairo_restore, so they do not
// reach siblings.
void draw(const Ctx& c, const LayoutNode& n) {
    const Node& node = *n.node;
    cairo_t* cr = c.cr;
    switch (node.kind) {
    case Node::Kind::shape:
        // Gradient, fill and stroke are independent layers, painted in that order, so a node with
        // several shows the stroke on top.
        if (node.gradient && !node.gradient->stops.empty()) {
            const LinearGradient& g = *node.gradient;
            cairo_pattern_t* pattern =
                cairo_pattern_create_linear(n.frame.x + g.start.x * n.frame.width, n.frame.y + g.start.y * n.frame.height,
                                            n.frame.x + g.end.x * n.frame.width, n.frame.y + g.end.y * n.frame.height);
            for (const auto& [paint, location] : g.stops) {
                Color col = paint.resolve(c.scheme);
                cairo_pattern_add_color_stop_rgba(pattern, location, col.r, col.g, col.b, col.a);
            }
            shapePath(cr, node.shape, n.frame);
            cairo_set_source(cr, pattern);
            cairo_fill(cr);
            // Drops our reference; the context keeps its own while the pattern is its source.
            cairo_pattern_destroy(pattern);
        }
        if (node.fill) {
            Color f = node.fill->resolve(c.scheme);
            if (f.a > 0) {
                shapePath(cr, node.shape, n.frame);
                setColor(cr, f);
                cairo_fill(cr);
            }
        }
        if (node.stroke && node.stroke->width > 0) {
            Color s = node.stroke->paint.resolve(c.scheme);
            if (s.a > 0) {
                shapePath(cr, node.shape, n.frame, node.stroke->width / 2);
                setColor(cr, s);
                cairo_set_line_width(cr, node.stroke->width);
                cairo_stroke(cr);
            }
        }
        break;
    case Node::Kind::text: drawText(c, n); break;
    case Node::Kind::richText: drawRichText(c, n); break;
    case Node::Kind::symbol: drawSymbol(c, n); break;
    case Node::Kind::image: drawImage(c, n); break;
    case Node::Kind::opacity:
        if (node.alpha <= 0) break;
        // Fully opaque children need no group, which saves an intermediate surface.
        if (node.alpha >= 1) {
            drawChildren(c, n);
            break;
        }
        // Group opacity: the children are composed first, then faded as one.
        cairo_push_group(cr);
        drawChildren(c, n);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, node.alpha);
        break;
    case Node::Kind::scale: {
        // A zero scale would give a matrix that cannot be inverted and put the Cairo context into
        // an error state.
        if (node.scale <= 0) break;
        // The point that stays still. Anchor (0.5, 0.5) of a 100 by 40 frame at (10, 10) is (60,
        // 30); at scale 2 the left edge moves from 10 to -40.
        double ax = n.frame.x + n.frame.width * node.anchor.x, ay = n.frame.y + n.frame.height * node.anchor.y;
        cairo_save(cr);
        cairo_translate(cr, ax, ay);
        cairo_scale(cr, node.scale, node.scale);
        cairo_translate(cr, -ax, -ay);
        drawChildren(c, n);
        cairo_restore(cr);
        break;
    }
    case Node::Kind::clip:
        cairo_save(cr);
        shapePath(cr, node.shape, n.frame);
        // Intersects with any clip already in force, so nested clips can only narrow the visible
        // area.
        cairo_clip(cr);
        drawChildren(c, n);
        cairo_restore(cr);
        break;
    case Node::Kind::shadow: drawShadow(c, n); break;
    case Node::Kind::textField: drawTextField(c, n); break;
    case Node::Kind::scroll:
        cairo_save(cr);
        // No scroll offset is applied here: children are drawn at the frames that layout gave
        // them.
        cairo_rectangle(cr, n.frame.x, n.frame.y, n.frame.width, n.frame.height);
        cairo_clip(cr);
        drawChildren(c, n);
        cairo_restore(cr);
        break;
    default: drawChildren(c, n); break;
    }
}

} // namespace

// Undoes the premultiplication: alpha 128 with a stored red of 64 reads back as red 0.5. Points
// outside the bitmap and clear pixels give a default Color, which also avoids dividing by zero.
Color Bitmap::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    std::uint32_t px;
    std::memcpy(&px, pixels.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
    double a = (px >> 24) / 255.0;
    if (a <= 0) return {};
    return {((px >> 16) & 0xFF) / 255.0 / a, ((px >> 8) & 0xFF) / 255.0 / a, (px & 0xFF) / 255.0 / a, a};
}

// Output covers the laid-out size plus the margin on each side. A scale of zero or less counts as
// 1.
Bitmap renderBitmap(const LaidOut& laidOut, const RenderOptions& options) {
    double s = options.scale > 0 ? options.scale : 1;
    // Width 100 with margin 10 at scale 2 gives 240 pixels. Part pixels round up, while the small
    // subtraction keeps floating-point noise just above a whole number from adding a column. An
    // empty view still gets one pixel.
    int w = std::max(1, static_cast<int>(std::ceil((laidOut.size.width + 2 * options.margin) * s - 1e-9)));
    int h = std::max(1, static_cast<int>(std::ceil((laidOut.size.height + 2 * options.margin) * s - 1e-9)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, s, s);
    // Without a backdrop the surface stays transparent, as Cairo creates it.
    if (options.backdrop) {
        setColor(cr, *options.backdrop);
        cairo_paint(cr);
    }
    // Follows the scale, so the margin is in points.
    cairo_translate(cr, options.margin, options.margin);
    draw(Ctx{cr, options.scheme, s}, laidOut.tree);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    Bitmap out;
    out.width = w;
    out.height = h;
    out.stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Copies whole rows, padding included, so `stride` must be used to step through them. The
    // bitmap then owns its pixels and the surface can go.
    out.pixels.assign(data, data + static_cast<size_t>(out.stride) * h);
    cairo_surface_destroy(surface);
    return out;
}

// Returns an empty vector for an empty bitmap or a libpng error, which writePNG treats as failure.
std::vector<std::uint8_t> encodePNG(const Bitmap& bitmap) {
    // libpng directly rather than Cairo's writer: Cairo lets libpng try every row filter at
    // the default compression, which made writing most of a picture's cost. One filter and a
    // light level stay lossless and are several times faster.
    std::vector<std::uint8_t> out;
    if (bitmap.width <= 0 || bitmap.height <= 0) return out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return out;
    png_infop info = png_create_info_struct(png);
    // One row of RGBA, reused for each line. It stands before setjmp so that an error jump does
    // not pass over its construction.
    std::vector<std::uint8_t> row(static_cast<size_t>(bitmap.width) * 4);
    // libpng reports errors by jumping back here, where setjmp then returns non-zero. Bytes
    // already collected are dropped, so no partial PNG is returned.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width), static_cast<png_uint_32>(bitmap.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // This filter stores the difference from the row above, so a row that repeats it becomes
    // zeros, which the run-length strategy packs cheaply.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (int y = 0; y < bitmap.height; ++y) {
        const std::uint8_t* src = bitmap.pixels.data() + static_cast<size_t>(y) * bitmap.stride;
        for (int x = 0; x < bitmap.width; ++x) {
            std::uint32_t px;
            std::memcpy(&px, src + static_cast<size_t>(x) * 4, 4);
            // Premultiplied native-endian ARGB to straight RGBA, rounded as Cairo rounds.
            std::uint32_t a = px >> 24;
            std::uint8_t* d = row.data() + static_cast<size_t>(x) * 4;
            if (a == 0) {
                d[0] = d[1] = d[2] = d[3] = 0;
                continue;
            }
            // Opaque pixels need no division; the formula below would give the same bytes.
            if (a == 255) {
                d[0] = static_cast<std::uint8_t>(px >> 16);
                d[1] = static_cast<std::uint8_t>(px >> 8);
                d[2] = static_cast<std::uint8_t>(px);
                d[3] = 255;
                continue;
            }
            // Adding half of the divisor rounds to nearest: alpha 128 with a stored 64 gives 16384
            // / 128 = 128. A premultiplied channel is at most alpha, so the result fits in a byte.
            auto straight = [a](std::uint32_t c) { return static_cast<std::uint8_t>((c * 255 + a / 2) / a); };
            d[0] = straight((px >> 16) & 0xFF);
            d[1] = straight((px >> 8) & 0xFF);
            d[2] = straight(px & 0xFF);
            d[3] = static_cast<std::uint8_t>(a);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::uint8_t> renderPNG(const LaidOut& laidOut, const RenderOptions& options) {
    return encodePNG(renderBitmap(laidOut, options));
}

// Uses layout's default pointer state. The temporary layout lives until the inner call returns,
// which keeps the view tree alive while it is drawn.
std::vector<std::uint8_t> renderPNG(const View& view, Size proposed, const RenderOptions& options) {
    return renderPNG(layout(view, proposed), options);
}

// Empty input is refused before the file is touched, so a failed encoding does not replace an
// existing picture.
bool writePNG(const std::filesystem::path& file, const std::vector<std::uint8_t>& png) {
    if (png.empty()) return false;
    return writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

} // namespace zelto::kit
