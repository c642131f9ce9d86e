/*
 * Follows views from description to pixels. Stacks, shapes, text and symbols are built as views,
 * layout() gives their nodes frames, and the tests read these back with find, texts, controls and
 * hitTest or draw them with renderBitmap and the PNG encoder. Frames are in points with y growing
 * downwards, and the render scale turns points into pixels. Text measuring relies on the theme's
 * fonts, so they are registered before the first test runs.
 */
#include <gtest/gtest.h>

#include <cairo.h>
#include <png.h>
#include <pango/pango.h>

#include <cstring>

#include "ui/kit/layout.h"
#include "ui/kit/render.h"
#include "ui/kit/text.h"
#include "ui/theme.h"

namespace zelto::kit {
namespace {

// SetUpTestSuite runs once for the suite, ahead of its first test, so no test has to register the
// fonts itself.
class KitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Theme::registerFonts(); }
};

// Channels of exactly 0 or 1 survive storage in 8 bits without rounding, which lets the pixel
// tests compare these colours with EXPECT_EQ.
const Paint red = Paint::fixed(Color{1, 0, 0, 1}, "red");
const Paint blue = Paint::fixed(Color{0, 0, 1, 1}, "blue");

View box(double w, double h, Paint p = red) { return shape(Shape::rectangle(), p).frame(w, h); }

TEST_F(KitTest, StacksPlaceChildrenWithSpacingPaddingAndAlignment) {
    View v = hstack({box(10, 20), box(30, 10)}, 5, VAlign::bottom).padding(EdgeInsets{1, 2, 3, 4});
    LaidOut l = layout(v);
    // The insets are top 1, left 2, bottom 3, right 4, so the stack is 51 wide and 24 high. The
    // second box starts at x = 2 + 10 + 5 = 17, and bottom alignment puts it at y = 1 + 20 - 10 =
    // 11.
    EXPECT_EQ(l.size, (Size{2 + 10 + 5 + 30 + 4, 1 + 20 + 3}));
    auto shapes = find(l, Node::Kind::shape);
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0]->frame, (Rect{2, 1, 10, 20}));
    EXPECT_EQ(shapes[1]->frame, (Rect{17, 11, 30, 10})); // bottom-aligned

    // The column is as wide as its widest child, 30, so the 10-wide box is pushed to x = 20. The
    // second row starts at 5 + 2 = 7.
    LaidOut col = layout(vstack({box(10, 5), box(30, 5)}, 2, HAlign::trailing));
    auto s = find(col, Node::Kind::shape);
    EXPECT_EQ(s[0]->frame, (Rect{20, 0, 10, 5}));
    EXPECT_EQ(s[1]->frame, (Rect{0, 7, 30, 5}));
}

// A view that takes no pointer (a layer on its way out) draws its controls
// untouched, even while a live control of the same name is hovered or pressed.
TEST_F(KitTest, PointerLooksUnderAViewTakingNoPointerStayUntouched) {
    auto look = [](bool pressed, bool hovered) { return text(pressed ? "pressed" : hovered ? "hovered" : "idle"); };
    View v = zstack({vstack({pointerLook("close", look)}).allowsHitTesting(false), pointerLook("close", look)});
    // The last argument holds the hovered name, then the pressed one. Both looks share the name
    // "close", so only the hit testing flag can tell them apart. In the second call the name is
    // both hovered and pressed, and the look function gives pressed priority.
    EXPECT_EQ(texts(layout(v, {100, 100}, {"close", ""})), (std::vector<std::string>{"idle", "hovered"}));
    EXPECT_EQ(texts(layout(v, {100, 100}, {"close", "close"})), (std::vector<std::string>{"idle", "pressed"}));
}

TEST_F(KitTest, FlexibleChildrenShareWhatIsLeft) {
    // A spacer pushes the last box to the trailing edge of a fixed frame.
    LaidOut l = layout(hstack({box(10, 10), spacer(), box(20, 10)}).frame(100, 10));
    auto s = find(l, Node::Kind::shape);
    // 100 - 20 = 80: the spacer takes up whatever the two boxes leave.
    EXPECT_EQ(s[1]->frame.x, 80);
    // An infinitely wide frame takes the proposal; the fixed box keeps its width.
    LaidOut m = layout(hstack({box(10, 10), box(0, 10).frame(std::nullopt, kit::infinity, std::nullopt, std::nullopt, {})}),
                       {60, 10});
    EXPECT_EQ(m.size.width, 60);
    // The flexible frame wraps the shape rather than stretching it, so the shape inside keeps its
    // width of 0.
    EXPECT_EQ(find(m, Node::Kind::shape)[1]->frame.width, 0);
    // A min-width frame grows its small content and keeps a large one.
    EXPECT_EQ(idealSize(box(4, 4).frame(20, std::nullopt, std::nullopt, std::nullopt, {})).width, 20);
    EXPECT_EQ(idealSize(box(40, 4).frame(20, std::nullopt, std::nullopt, std::nullopt, {})).width, 40);
}

TEST_F(KitTest, FontsResolveToTheShippedFamilies) {
    // Stops here when fonts are missing, so the failure shows the setup hint rather than a family
    // mismatch for each case below.
    ASSERT_EQ(Theme::registeredFonts().size(), 4u) << "fonts missing: run tools/setup.sh";
    struct Case {
        Font font;
        std::string family;
        std::string style;
    } cases[] = {
        {Theme::inter(12.5), "Inter", "Regular"},
        {Theme::inter(12, Weight::medium), "Inter", "Medium"},
        {Theme::inter(9.5, Weight::semibold), "Inter", "SemiBold"},
        {Theme::manropeSemiBold(13.5), "Manrope ExtraLight", "SemiBold"},
    };
    // Compares the names that resolution returns, which need not equal the ones asked for: the
    // semibold Manrope comes back under the family "Manrope ExtraLight", with its real weight only
    // in the style.
    for (const Case& c : cases) {
        ResolvedFont r = resolveFont(c.font);
        EXPECT_EQ(r.family, c.family) << c.font.family;
        EXPECT_EQ(r.style, c.style) << c.font.family << " " << c.font.weight;
    }
}

TEST_F(KitTest, CharactersTheShippedFontsLackStillGetAGlyph) {
    // Arrows, Cyrillic, Greek and symbols beside Latin text in both families.
    for (const Font& f : {Theme::inter(13), Theme::manropeSemiBold(13)}) {
        for (const char* s : {"Rollout → 20% Thursday?", "Привет, Καλημέρα", "✓ ★ ≠ ∞", "Monday’s · 10:11 …"}) {
            auto t = measureText(s, f, {}, 1, Truncation::tail);
            // Pango counts the characters for which it found no glyph in any font, so zero means
            // that fallback covered the whole string. The empty width leaves the line
            // unconstrained, so truncation can't hide a character.
            EXPECT_EQ(pango_layout_get_unknown_glyphs_count(t->pango.get()), 0) << s << " in " << f.family;
        }
    }
}

TEST_F(KitTest, TextWrapsTruncatesAndKeepsTabularDigits) {
    Font f = Theme::inter(12.5);
    std::string longText = "The weak spot is still the permissions prompt, and nearly a quarter leave there.";
    auto one = measureText(longText, f, 100, 1, Truncation::tail);
    EXPECT_TRUE(one->truncated);
    EXPECT_EQ(one->lineCount, 1);
    EXPECT_LE(one->size.width, 100);
    // A line limit of 0 means no limit: the same text and width now wrap instead of being cut.
    auto wrapped = measureText(longText, f, 100, 0, Truncation::tail);
    EXPECT_FALSE(wrapped->truncated);
    EXPECT_GT(wrapped->lineCount, 3);
    EXPECT_GT(wrapped->size.height, one->size.height * 3);
    auto two = measureText(longText, f, 100, 2, Truncation::tail);
    EXPECT_EQ(two->lineCount, 2);
    EXPECT_TRUE(two->truncated);
    // Tabular digits: "1111" as wide as "0000".
    Font tab = f.monospacedDigit();
    EXPECT_DOUBLE_EQ(measureText("1111", tab, {}, 1, Truncation::tail)->size.width,
                     measureText("0000", tab, {}, 1, Truncation::tail)->size.width);
    // Tracking adds its space between the four characters.
    double plain = measureText("abcd", f, {}, 1, Truncation::tail)->size.width;
    double tracked = measureText("abcd", f.withTracking(1), {}, 1, Truncation::tail)->size.width;
    // The difference is 3, not 4, because no space is added after the last character. The
    // tolerance absorbs rounding to Pango's integer units.
    EXPECT_NEAR(tracked - plain, 3, 0.01);
}

TEST_F(KitTest, FirstBaselineAlignmentSitsShapesOnTheTextBaseline) {
    View title = text("Microphone lost", Theme::manropeSemiBold(13.5));
    LaidOut l = layout(hstack({shape(Shape::circle(), red).frame(7, 7), title}, 7, VAlign::firstBaseline));
    const LayoutNode* t = findText(l, "Microphone lost");
    const LayoutNode* dot = find(l, Node::Kind::shape)[0];
    // firstBaseline is measured from the top of the text, so the text's own y has to be added. The
    // dot has no baseline, and its bottom edge stands in for one.
    EXPECT_NEAR(dot->frame.maxY(), t->frame.y + t->textLayout->firstBaseline, 1e-9);
}

TEST_F(KitTest, TextsControlsAndHitTestingFollowReadingOrder) {
    // Declared ahead of the views because their callbacks capture both by reference.
    int clicked = 0;
    bool hovered = false;
    View button = text("Start").padding(4).named("start").onClick([&] { ++clicked; });
    View later = text("Not now").padding(4).named("notNow").enabled(false).onClick([] {});
    View close = box(20, 20).named("close").label("Close").onClick([] {}).onHover([&](bool h) { hovered = h; });
    View v = hstack({text("Meeting in Zoom"), button, later, close, text("hidden").accessibilityHidden()}, 8);
    LaidOut l = layout(v);
    // The close box contains no text, so its label is listed instead, while the last text is left
    // out through accessibilityHidden.
    EXPECT_EQ(texts(l), (std::vector<std::string>{"Meeting in Zoom", "Start", "Not now", "Close"}));
    // Each entry is name, label and enabled state. A button without an explicit label takes its
    // text, and a disabled one stays listed with false.
    EXPECT_EQ(controls(l), (std::vector<Control>{{"start", "Start", true}, {"notNow", "Not now", false}, {"close", "Close", true}}));

    const LayoutNode* startNode = findControl(l, "start");
    ASSERT_NE(startNode, nullptr);
    const LayoutNode* h = hitTest(l, startNode->frame.center());
    // Compares pointers: both lookups must return the same node inside l. ASSERT guards the
    // dereference on the next line.
    ASSERT_EQ(h, startNode);
    h->node->click();
    EXPECT_EQ(clicked, 1);
    const LayoutNode* c = hitTest(l, findControl(l, "close")->frame.center());
    ASSERT_NE(c, nullptr);
    c->node->hover(true);
    EXPECT_TRUE(hovered);
    EXPECT_EQ(hitTest(l, {0.5, 0.5}), nullptr); // plain text takes no clicks
}

TEST_F(KitTest, HitTestRespectsClipShapesAndInvisibleViews) {
    View round = box(20, 20).named("disc").onClick([] {}).clipShape(Shape::circle());
    LaidOut l = layout(round);
    EXPECT_NE(hitTest(l, {10, 10}), nullptr);
    // (1, 1) lies about 12.7 from the centre (10, 10), beyond the radius of 10, though still
    // inside the box's square frame.
    EXPECT_EQ(hitTest(l, {1, 1}), nullptr); // corner outside the circle
    // Full transparency takes the view out of both hit testing and the list of controls, so an
    // unseen button can't be used.
    LaidOut hidden = layout(box(20, 20).named("stop").onClick([] {}).opacity(0));
    EXPECT_EQ(hitTest(hidden, {10, 10}), nullptr);
    EXPECT_TRUE(controls(hidden).empty());
}

TEST_F(KitTest, AMatchedViewMovesFromItsSourceToItsOwnFrameAndReportsWhereItIs) {
    // Layout writes the bar's current frame into this shared object, so frame("bar") is only
    // meaningful after layout() has run for the case at hand.
    auto space = std::make_shared<MatchedGeometry>();
    // A flexible bar, 10 high, in a 100 × 40 frame at (20, 30) of the root.
    auto bar = [&](std::optional<Rect> from, double progress) {
        View v = shape(Shape::capsule(), red).frame(0, infinity, 10, 10, Alignment::center());
        return v.matchedGeometry(space, "bar", from, progress).frame(100, 40).padding(EdgeInsets{30, 20, 0, 0});
    };
    // y = 30 + (40 - 10) / 2 = 45.
    const Rect own{20, 45, 100, 10}; // the bar, centred in its frame
    const Rect source{0, 0, 20, 20};
    // Position and size are interpolated separately. Halfway, x is 10, y is 45 / 2 = 22.5, the
    // width is (20 + 100) / 2 = 60 and the height (20 + 10) / 2 = 15. The bar keeps its height of
    // 10 and is centred in that, at y = 22.5 + 2.5 = 25. Without a source the progress has no
    // effect, and the bar sits in its own frame.
    const struct {
        std::optional<Rect> from;
        double progress;
        Rect reported;
        Rect shape; // the bar: as wide as offered, 10 high, centred
    } cases[] = {
        {std::nullopt, 0, own, {20, 45, 100, 10}},
        {source, 0, source, {0, 5, 20, 10}},
        {source, 0.5, {10, 22.5, 60, 15}, {10, 25, 60, 10}},
        {source, 1, own, {20, 45, 100, 10}},
    };
    for (const auto& c : cases) {
        LaidOut l = layout(bar(c.from, c.progress));
        EXPECT_EQ(space->frame("bar"), c.reported) << c.progress;
        EXPECT_EQ(find(l, Node::Kind::shape)[0]->frame, c.shape) << c.progress;
        // 100 + 20 wide and 40 + 30 high at any progress, so neighbours would not shift while the
        // bar moves.
        EXPECT_EQ(l.size, (Size{120, 70})) << "the match moves the view, not its place";
    }
    EXPECT_EQ(space->frame("other"), std::nullopt);
}

TEST_F(KitTest, RendersStrokesInsideTheEdgeAndResolvesTheScheme) {
    Paint fillPaint = Theme::dynamic("probe", 0xFF0000, 0x0000FF);
    View v = shape(Shape::rectangle(), fillPaint, Stroke{Paint::fixed({0, 1, 0, 1}), 2}).frame(10, 10);
    // Laid out once and drawn twice: the paint picks its light or dark colour while rendering, so
    // a change of scheme needs no new layout.
    LaidOut l = layout(v);
    Bitmap light = renderBitmap(l, {.scale = 2, .scheme = ColorScheme::light});
    ASSERT_EQ(light.width, 20);
    EXPECT_EQ(light.at(10, 10), (Color{1, 0, 0, 1}));
    EXPECT_EQ(light.at(0, 0), (Color{0, 1, 0, 1})); // the stroke covers the outermost pixels
    EXPECT_EQ(light.at(4, 10), (Color{1, 0, 0, 1})); // and no more than its 2 pt (4 px)
    Bitmap dark = renderBitmap(l, {.scale = 2, .scheme = ColorScheme::dark});
    EXPECT_EQ(dark.at(10, 10), (Color{0, 0, 1, 1}));
}

TEST_F(KitTest, GroupOpacityFadesOverlapsAsOneLayer) {
    View pair = zstack({box(10, 10), box(10, 10, blue)});
    Bitmap b = renderBitmap(layout(pair.opacity(0.5)), {.scale = 1});
    Color c = b.at(5, 5);
    EXPECT_NEAR(c.a, 0.5, 0.01); // not 0.75, as two faded layers would give
    // The pixel is read as straight colour, not multiplied by alpha, so blue stays near 1 at half
    // opacity. It also shows that none of the red box below comes through.
    EXPECT_NEAR(c.b, 1, 0.02);
}

TEST_F(KitTest, CapsuleClipAndGlow) {
    View pill = box(40, 10).clipShape(Shape::capsule());
    Bitmap b = renderBitmap(layout(pill), {.scale = 1});
    // The whole corner pixel lies outside the end cap: even its inner corner (1, 1) is about 5.7
    // from the cap's centre (5, 5), and the radius is 5. So alpha is exactly 0, with no
    // antialiased remainder.
    EXPECT_EQ(b.at(0, 0).a, 0);
    EXPECT_EQ(b.at(20, 5), (Color{1, 0, 0, 1}));

    // The padding makes the picture 18 points wide, 36 pixels at scale 2, which leaves room for
    // the glow and puts the dot's centre at pixel 18.
    View dot = shape(Shape::circle(), red).frame(6, 6).shadow(red.opacity(0.7), 3).padding(6);
    Bitmap g = renderBitmap(layout(dot), {.scale = 2});
    EXPECT_EQ(g.at(18, 18).a, 1);     // the dot itself
    EXPECT_GT(g.at(18, 9).a, 0.05);   // glow 1.5 pt above it
    // Blurring spreads the shadow, so it stays below the paint's own opacity of 0.7.
    EXPECT_LT(g.at(18, 9).a, 0.7);
    EXPECT_EQ(g.at(0, 0).a, 0);
}

TEST_F(KitTest, FilledSymbolsArePaintedInsideAndMirroredOnesFaceTheirWay) {
    // Points in the icon set's 24-unit box, drawn one pixel per unit.
    struct Case {
        const char* name;
        int x, y;
        bool inked;
    };
    // The arrow is probed at both ends of its diagonal and at one corner off it. A symbol mirrored
    // the wrong way would ink (20, 3) and leave (3, 3) empty.
    const Case cases[] = {
        {"pause.fill", 7, 12, true},    // inside a bar
        {"pause.fill", 12, 12, false},  // the gap between the bars stays open
        {"play.fill", 11, 12, true},
        {"person.fill", 12, 7, true},   // the head
        {"person.fill", 12, 19, true},  // the shoulders
        {"person", 12, 7, false},       // the outline keeps its head open
        {"arrow.up.left.and.arrow.down.right", 3, 3, true},
        {"arrow.up.left.and.arrow.down.right", 20, 3, false},
        {"arrow.up.left.and.arrow.down.right", 20, 20, true},
    };
    for (const Case& c : cases) {
        Bitmap b = renderBitmap(layout(symbol(c.name, 24, Weight::regular, red)), {.scale = 1});
        // The probe coordinates hold only while one pixel equals one unit, so another width would
        // make the checks below meaningless.
        ASSERT_EQ(b.width, 24) << c.name;
        double alpha = b.at(c.x, c.y).a;
        if (c.inked)
            EXPECT_GT(alpha, 0.9) << c.name << " at " << c.x << "," << c.y;
        else
            EXPECT_LT(alpha, 0.1) << c.name << " at " << c.x << "," << c.y;
    }
}

TEST_F(KitTest, RenderingIsDeterministic) {
    View v = hstack({text("Taking notes in 3 s", Theme::inter(12.5).monospacedDigit()), box(10, 10)}, 4);
    auto a = renderPNG(v, {infinity, infinity});
    auto b = renderPNG(v, {infinity, infinity});
    ASSERT_FALSE(a.empty());
    // Compares the encoded bytes, so anything varying between runs, such as a timestamp in the
    // picture, would fail as well.
    EXPECT_EQ(a, b);
    // The first byte of a PNG signature is not a letter, so the readable name sits in bytes 1 to
    // 3.
    EXPECT_EQ(std::string(a.begin() + 1, a.begin() + 4), "PNG");
}

// The picture's straight RGBA bytes, as any reader gets them.
std::vector<std::uint8_t> decodedPixels(const std::vector<std::uint8_t>& png, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    // Has to come after the header is read, which fills in the file's own format. Overwriting it
    // requests conversion to RGBA, and the buffer size on the next line is computed from it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, so the result has no padding bytes. This call
    // also releases what the first one allocated.
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return out;
}

TEST_F(KitTest, PicturesDecodeToThePixelsCairosOwnWriterKeeps) {
    // Opaque, clear and translucent pixels of every channel, text edges among them.
    const Paint ochre = Paint::fixed(Color{0.8, 0.43, 0.21, 0.37}, "ochre");
    View v = hstack({box(6, 6), box(6, 6, blue.opacity(0.5)), shape(Shape::circle(), ochre).frame(9, 9),
                     text("Ag", Theme::inter(11)).foreground(ochre)},
                    3)
                 .padding(2);
    Bitmap bitmap = renderBitmap(layout(v), {.scale = 2});
    std::vector<std::uint8_t> ours = encodePNG(bitmap);

    std::vector<std::uint8_t> cairos;
    // The surface borrows the bitmap's memory instead of copying it, so the bitmap must outlive
    // the surface and the stride must match its rows.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(bitmap.pixels.data(), CAIRO_FORMAT_ARGB32,
                                                                   bitmap.width, bitmap.height, bitmap.stride);
    // Cairo hands over the file in pieces, so the callback appends. A lambda passed as a C
    // function pointer can't capture, which is why the vector travels through the closure
    // argument.
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &cairos);
    cairo_surface_destroy(surface);

    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::vector<std::uint8_t> a = decodedPixels(ours, w1, h1);
    std::vector<std::uint8_t> b = decodedPixels(cairos, w2, h2);
    // Two failed decodes would both be empty and compare equal, so this check keeps the comparison
    // below from passing on nothing.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(w1, bitmap.width);
    EXPECT_EQ(h1, bitmap.height);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(h1, h2);
    // Decoded pixels are compared because two encoders may compress the same picture differently.
    // EXPECT_TRUE keeps a mismatch from printing both buffers.
    EXPECT_TRUE(a == b);
}

} // namespace
} // namespace zelto::kit
