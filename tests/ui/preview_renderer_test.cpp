/*
 * Checks the preview pictures from the catalogue of samples down to single pixels. A sample is a
 * name with a function that builds a view for an Environment; the renderer turns it into a light
 * and a dark PNG, and the helpers here read size and colour back from the results. Tests about
 * wording skip the drawing and lay the view out to collect its texts. One fixed present is passed
 * throughout, so clocks and countdowns have exact expected values.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "common/temp_dir.h"
#include "support/files.h"
#include "ui/kit/layout.h"
#include "ui/model/copy.h"
#include "ui/preview/preview_renderer.h"
#include "ui/theme.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using namespace kit;
using test::TempDir;

// A fixed present: 2025-03-04 09:00:00 UTC.
constexpr double now = 1741078800;

// The defaulted comparison lets a test compare an optional size with a plain one; a file that
// isn't a readable PNG gives an empty optional and so fails the check.
struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// From the PNG header.
std::optional<PixelSize> pngSize(const fs::path& file) {
    // A PNG has an 8-byte signature, then the length and type of the first chunk, then width at
    // byte 16 and height at byte 20, so 24 bytes are enough. The comparison starts at 1 because
    // the signature's first byte isn't a letter.
    auto bytes = readFile(file);
    if (!bytes || bytes->size() < 24 || bytes->compare(1, 3, "PNG") != 0) return std::nullopt;
    auto be32 = [&](size_t at) {
        // PNG integers are big-endian. Reading through unsigned char stops bytes of 0x80 and above
        // from being sign-extended and spoiling the other bits.
        const auto* p = reinterpret_cast<const unsigned char*>(bytes->data() + at);
        return int(p[0]) << 24 | int(p[1]) << 16 | int(p[2]) << 8 | int(p[3]);
    };
    return PixelSize{be32(16), be32(20)};
}

// The colour of one pixel of a PNG, 0...255 per channel.
std::array<int, 3> pixel(const std::vector<std::uint8_t>& png, int x, int y) {
    // Cairo pulls the PNG in pieces through a C callback, which can't capture anything. The read
    // position therefore lives in this struct and travels through the closure pointer.
    struct Reader {
        const std::vector<std::uint8_t>* png;
        size_t at = 0;
    } reader{&png};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            // Asking for more than is left is reported as a read error, so a truncated picture
            // isn't read past its end.
            if (r->at + length > r->png->size()) return CAIRO_STATUS_READ_ERROR;
            std::copy_n(r->png->data() + r->at, length, data);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    // Cairo requires a flush before its pixel memory is read directly. Rows are stride bytes
    // apart, which may be more than width * 4, and x and y must lie inside the picture.
    cairo_surface_flush(s);
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    std::uint32_t px;
    // Each pixel is a 32-bit value in native byte order, so the channels are taken by shifting and
    // not by byte position. The copy is made before the surface, which owns the memory, is
    // destroyed. Colours are premultiplied by alpha, so they equal the painted colour only where
    // the picture is opaque.
    std::memcpy(&px, row + x * 4, 4);
    cairo_surface_destroy(s);
    return {int(px >> 16 & 0xFF), int(px >> 8 & 0xFF), int(px & 0xFF)};
}

// A solid red box of a known size, the same in both schemes, so picture sizes and positions can be
// worked out by hand.
PreviewSample box(std::string name, double width, double height) {
    return {std::move(name), [width, height](const Environment&) {
                return shape(Shape::rectangle(), Paint::fixed(Color{1, 0, 0, 1}, "red")).frame(width, height);
            }};
}

std::vector<std::string> names(const std::vector<PreviewSample>& samples) {
    std::vector<std::string> out;
    for (const auto& s : samples) out.push_back(s.name);
    return out;
}

// Every text a sample shows at `now`.
std::vector<std::string> sampleTexts(const std::string& name) {
    // The catalogue is rebuilt on each call and the view is laid out in the light scheme without
    // being drawn. A sample without a view gives no texts, while an unknown name also fails the
    // test, so a misspelt name can't slip through a check that some text is absent.
    for (const auto& s : previewSamples(now))
        if (s.name == name) return s.view ? texts(layout(s.view({ColorScheme::light, false, now}))) : std::vector<std::string>{};
    ADD_FAILURE() << "no sample " << name;
    return {};
}

bool shows(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class PreviewTest : public ::testing::Test {
protected:
    // Fonts are registered once, before the first layout, because text is measured with them and
    // both sizes and truncation depend on that.
    static void SetUpTestSuite() { Theme::registerFonts(); }
    void TearDown() override { Copy::use({}); }
};

TEST_F(PreviewTest, CatalogueHoldsEveryStateInItsFixedOrder) {
    const std::vector<std::string> expected = {
        "prompt-ask-app", "prompt-ask-long-name", "prompt-countdown", "prompt-ask", "prompt-after-wake",
        "prompt-started-by-mistake", "card-other-call", "pill-silent", "pill-speaking", "panel-transcript",
        "panel-transcript-note", "panel-waiting-for-app", "panel-only-app-quiet", "panel-notes", "panel-notes-empty",
        "panel-notes-focused", "panel-notes-focused-text", "panel-added-to-notes", "panel-paused",
        "panel-what-did-i-miss", "panel-live-text-off", "panel-live-text-reconnecting", "panel-language-unavailable",
        "panel-live-text-down", "panel-language-hint", "panel-switched", "panel-switched-always",
        "panel-discard-confirm", "panel-writing-notes", "panel-notes-ready", "capsule-writing-notes",
        "capsule-notes-ready", "pill-paused", "pill-hover-in-progress", "pill-hover-newest-line", "pill-hover",
        "pill-bottom-speaking", "pill-bottom-silent", "pill-bottom-hover", "panel-bottom-transcript",
        "panel-bottom-notes", "panel-ask-pill", "panel-ask-field", "panel-ask-thinking", "panel-ask-streaming",
        "panel-ask-done", "panel-ask-adding", "panel-ask-added", "panel-ask-failed", "panel-bottom-ask-pill",
        "panel-bottom-ask-field", "panel-bottom-ask-done", "pill-quiet", "pill-finishing", "pill-problem",
        "hint-system-lost", "hint-microphone-disconnected", "audio-check-ready", "audio-check-not-heard"};
    // Guards the list above against an accidental edit before it is compared with the catalogue.
    // Order matters as well as content, since the pictures are matched to samples by index.
    ASSERT_EQ(expected.size(), 59u);
    EXPECT_EQ(names(previewSamples(now)), expected);
}

// The height is chosen by the start of the name: "panel-bottom-" gives 290 and other "panel-"
// names give 380. "panel" without the hyphen and "xpanel-bottom" show that a partial or inner
// match doesn't count.
TEST_F(PreviewTest, PanelSamplesHaveAFixedHeightAndOthersTheirOwn) {
    const std::map<std::string, std::optional<double>> cases = {
        {"panel-ask-done", 380},        {"panel-transcript", 380}, {"panel-bottom-ask-done", 290},
        {"panel-bottom-notes", 290},    {"pill-bottom-hover", {}}, {"capsule-notes-ready", {}},
        {"prompt-ask-app", {}},         {"panel", {}},             {"xpanel-bottom", {}},
    };
    for (const auto& [name, height] : cases) EXPECT_EQ(previewFixedHeight(name), height) << name;
}

TEST_F(PreviewTest, WritesEveryPairInOrderIntoANewNestedFolder) {
    TempDir tmp;
    fs::path dir = tmp / "a/b/previews";
    auto files = PreviewRenderer::render(dir, now);

    // 59 samples with two pictures each make 118 paths; sample i has its light picture at 2i and
    // its dark one at 2i + 1.
    ASSERT_EQ(files.size(), 118u);
    EXPECT_EQ(files[0], dir / "prompt-ask-app-light.png");
    EXPECT_EQ(files[1], dir / "prompt-ask-app-dark.png");
    EXPECT_EQ(files.back(), dir / "audio-check-not-heard-dark.png");
    auto samples = previewSamples(now);
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(files[2 * i], dir / (samples[i].name + "-light.png"));
        ASSERT_EQ(files[2 * i + 1], dir / (samples[i].name + "-dark.png"));
    }

    // Every file there is one of the list; each sample with a view has both.
    std::set<fs::path> listed(files.begin(), files.end());
    // Walking the folder itself also catches files that were written but not reported, such as
    // leftovers of a temporary write.
    for (const auto& entry : fs::directory_iterator(dir)) EXPECT_TRUE(listed.count(entry.path())) << entry.path();
    for (size_t i = 0; i < samples.size(); ++i) {
        const std::string& name = samples[i].name;
        auto light = pngSize(files[2 * i]);
        auto dark = pngSize(files[2 * i + 1]);
        if (!samples[i].view) {
            // The paths of a sample without a view are still in the list, but neither file may
            // exist.
            EXPECT_FALSE(fs::exists(files[2 * i]) || fs::exists(files[2 * i + 1])) << name;
            continue;
        }
        ASSERT_TRUE(light && dark) << name;
        EXPECT_EQ(*light, *dark) << name;
        if (auto height = previewFixedHeight(name)) {
            // 24 points on both sides add 48, and there are two pixels per point: a 380 point
            // panel becomes (380 + 48) * 2 = 856 pixels.
            EXPECT_EQ(light->height, (*height + 48) * 2) << name;
        } else {
            // Its own size, 24 pt around it, two pixels per point.
            Size own = layout(samples[i].view({ColorScheme::light, false, now})).size;
            // Part pixels round up so that the edge of the view isn't cut off. The tiny
            // subtraction absorbs floating-point noise; without it 116.0000000001 would be
            // expected as 117.
            EXPECT_EQ(light->width, int(std::ceil((own.width + 48) * 2 - 1e-9))) << name;
            EXPECT_EQ(light->height, int(std::ceil((own.height + 48) * 2 - 1e-9))) << name;
        }
    }
}

TEST_F(PreviewTest, FixedHeightFramesKeepTheViewsWidthAndCentreIt) {
    TempDir tmp;
    auto files = PreviewRenderer::render(
        tmp.path(), {box("panel-side", 100, 50), box("panel-bottom-x", 120, 400), box("pill-x", 30, 60)}, now);
    ASSERT_EQ(files.size(), 6u);
    // Widths follow the view: (100 + 48) * 2 = 296. Heights of panels don't: the 50 point box gets
    // 856 pixels, and the 400 point box, taller than its 290 point frame, still gets 676. The pill
    // has no fixed height and keeps its own, (60 + 48) * 2 = 216.
    EXPECT_EQ(pngSize(files[0]), (PixelSize{296, 856}));
    EXPECT_EQ(pngSize(files[2]), (PixelSize{336, 676}));
    EXPECT_EQ(pngSize(files[4]), (PixelSize{156, 216}));

    auto png = PreviewRenderer::draw(box("panel-side", 100, 50), ColorScheme::light, now);
    // The box sits in the middle of the 380 pt frame: backdrop above, red at the centre.
    EXPECT_EQ(pixel(png, 148, 100), (std::array<int, 3>{217, 222, 235}));
    // The box starts (380 - 50) / 2 = 165 points into the frame, 189 below the top of the picture,
    // so it covers pixel rows 378 to 477. Row 428 is its middle, while row 100 is inside the frame
    // but above the box.
    EXPECT_EQ(pixel(png, 148, 428), (std::array<int, 3>{255, 0, 0}));
}

TEST_F(PreviewTest, LightAndDarkDifferInBackdropAndScheme) {
    // The colour the view sees follows the scheme; the backdrop follows the appearance.
    PreviewSample schemeBox{"scheme", [](const Environment& env) {
                                Color c = env.scheme == ColorScheme::dark ? Color{0, 0, 1, 1} : Color{0, 1, 0, 1};
                                return shape(Shape::rectangle(), Paint::fixed(c, "c")).frame(10, 10);
                            }};
    auto light = PreviewRenderer::draw(schemeBox, ColorScheme::light, now);
    auto dark = PreviewRenderer::draw(schemeBox, ColorScheme::dark, now);
    // The picture is (10 + 48) * 2 = 116 pixels square and the box covers 48 to 67 in both
    // directions. Pixel 2 therefore shows the backdrop and pixel 58 the box.
    EXPECT_EQ(pixel(light, 2, 2), (std::array<int, 3>{217, 222, 235}));
    EXPECT_EQ(pixel(dark, 2, 2), (std::array<int, 3>{30, 30, 30}));
    EXPECT_EQ(pixel(light, 58, 58), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(pixel(dark, 58, 58), (std::array<int, 3>{0, 0, 255}));
}

TEST_F(PreviewTest, ASampleWithoutAPictureKeepsItsPlaceAndTheRunGoesOn) {
    TempDir tmp;
    // The middle sample has an empty view function. Placing it between two drawable ones shows
    // that the run continues after it and that the later paths don't move up.
    auto files = PreviewRenderer::render(tmp.path(), {box("a", 10, 10), {"missing", {}}, box("c", 10, 10)}, now);
    std::vector<fs::path> expected;
    for (const char* n : {"a-light", "a-dark", "missing-light", "missing-dark", "c-light", "c-dark"})
        expected.push_back(tmp / (std::string(n) + ".png"));
    EXPECT_EQ(files, expected);
    // Searching backwards from position 0 can match only at the start, so this reads as: the file
    // exists unless its name begins with "missing".
    for (const auto& f : files) EXPECT_EQ(fs::exists(f), f.filename().string().rfind("missing", 0) != 0) << f;
}

TEST_F(PreviewTest, AnExistingFolderIsReusedAndItsPicturesReplaced) {
    TempDir tmp;
    ASSERT_TRUE(writeFileAtomically(tmp / "a-light.png", "stale"));
    ASSERT_TRUE(writeFileAtomically(tmp / "notes.txt", "kept"));
    auto files = PreviewRenderer::render(tmp.path(), {box("a", 10, 10)}, now);
    ASSERT_EQ(files.size(), 2u);
    // The stale text had no PNG header, so getting a size at all proves that the file was
    // replaced.
    EXPECT_EQ(pngSize(files[0]), (PixelSize{116, 116}));
    EXPECT_EQ(readFile(tmp / "notes.txt"), "kept");
    // A second run into the same folder gives the same list.
    EXPECT_EQ(PreviewRenderer::render(tmp.path(), {box("a", 10, 10)}, now), files);
}

TEST_F(PreviewTest, AFolderThatCannotBeCreatedFailsBeforeDrawing) {
    TempDir tmp;
    ASSERT_TRUE(writeFileAtomically(tmp / "file", "x"));
    int drawn = 0;
    // Counts how often the view is built. Staying at zero shows that the folder is settled before
    // any sample is touched.
    PreviewSample counted{"a", [&drawn](const Environment&) {
                              ++drawn;
                              return spacer();
                          }};
    // Two ways to fail: the folder's own path is a regular file, or its parent is. Both must
    // report the requested folder, not the part of the path that got in the way.
    for (fs::path dir : {tmp / "file", tmp / "file/under"}) {
        try {
            PreviewRenderer::render(dir, {counted}, now);
            ADD_FAILURE() << dir << " did not fail";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.path1(), dir);
            EXPECT_TRUE(e.code()) << dir;
        }
    }
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(readFile(tmp / "file"), "x");
}

TEST_F(PreviewTest, AWriteFailureStopsTheRunAndKeepsWhatWasWritten) {
    TempDir tmp;
    // A folder in the way of the second sample's dark picture.
    fs::create_directories(tmp / "b-dark.png/inside");
    try {
        PreviewRenderer::render(tmp.path(), {box("a", 10, 10), box("b", 10, 10), box("c", 10, 10)}, now);
        ADD_FAILURE() << "the write did not fail";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.path1(), tmp / "b-dark.png");
        EXPECT_TRUE(e.code());
    }
    // Pictures are written in list order, light before dark. The three before the blocked one must
    // be complete PNGs, and nothing after it may have been started.
    for (const char* written : {"a-light.png", "a-dark.png", "b-light.png"}) EXPECT_TRUE(pngSize(tmp / written)) << written;
    EXPECT_FALSE(fs::exists(tmp / "c-light.png"));
    EXPECT_FALSE(fs::exists(tmp / "c-dark.png"));
}

TEST_F(PreviewTest, TranscriptTimesAreTwentyToElevenLocalInAnyZone) {
    const char* saved = std::getenv("TZ");
    // Copied at once because changing the variable may invalidate the pointer from getenv;
    // afterwards that pointer only tells whether the variable was set.
    std::string before = saved ? saved : "";
    // The zones run from UTC-11 to UTC+14 and include a half-hour offset, so a time computed in
    // UTC or rounded to whole hours would show up. The checks in the loop don't end the test when
    // they fail, which lets the restoring lines below run.
    for (const char* zone : {"UTC", "America/Los_Angeles", "Asia/Kolkata", "Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        std::vector<std::pair<std::string, int>> starts;
        for (const LiveLine& line : rolloutLines()) {
            // Only a line still being spoken may lack a start time; it is left out of the list of
            // starts.
            if (!line.startAt) {
                EXPECT_TRUE(line.partial) << line.id;
                continue;
            }
            std::time_t t = static_cast<std::time_t>(*line.startAt);
            std::tm local{};
            // localtime_r isn't required to look at TZ again by itself, hence the tzset after the
            // change. Hour and minute are compared as one number, 10 * 60 + 42 = 642, and the
            // seconds are collected to check the spacing of the lines.
            localtime_r(&t, &local);
            EXPECT_EQ(local.tm_hour * 60 + local.tm_min, 10 * 60 + 42) << zone << " " << line.id;
            starts.push_back({line.id, local.tm_sec});
        }
        EXPECT_EQ(starts, (std::vector<std::pair<std::string, int>>{{"l1", 0}, {"l2", 8}, {"l3", 15}, {"l4", 19}}))
            << zone;
    }
    // The zone belongs to the whole process, so later tests would inherit it. A variable that
    // wasn't set before is removed, since an empty one isn't the same as none.
    if (saved) ::setenv("TZ", before.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST_F(PreviewTest, ClocksAndDeadlinesFollowTheOneNow) {
    struct Case {
        std::string sample;
        std::vector<std::string> shown;
    } cases[] = {
        {"pill-hover", {"Zoom · 12:03"}},
        {"pill-paused", {"Paused · 12:03", "Speaker 2: Nearly a quarter of people leave there."}},
        {"pill-hover-newest-line", {"Zoom · 12:03", "Speaker 2: Nearly a quarter of people leave there."}},
        {"pill-problem", {"Zelto lost access to system audio"}},
        {"prompt-countdown", {"Taking notes in 4s"}},
        {"prompt-after-wake", {"Taking notes in 5s", "Continue earlier notes"}},
        {"card-other-call", {"Zoom call started"}},
    };
    for (const auto& c : cases) {
        auto texts = sampleTexts(c.sample);
        // Whole texts are compared here, so a clock that is off by one second or an extra word
        // fails.
        for (const auto& t : c.shown) EXPECT_TRUE(shows(texts, t)) << c.sample << " lacks " << t;
    }
    // The states without transcript lines show no line in the tooltip.
    for (const char* sample : {"pill-hover", "pill-problem"})
        for (const auto& t : sampleTexts(sample)) EXPECT_FALSE(t.starts_with("Speaker")) << sample << ": " << t;
}

// Matches inside a text, for samples whose layout joins the wanted words with others. The
// comparison is by bytes, so a curly apostrophe doesn't match a straight one.
bool showsPart(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

TEST_F(PreviewTest, EveryPanelShowsTheMeetingClockAtNow) {
    for (const auto& s : previewSamples(now)) {
        if (!s.name.starts_with("panel-")) continue;
        auto texts = sampleTexts(s.name);
        // Must stop the test here, because the next line reads the first text. That text is
        // expected to be the header with the clock.
        ASSERT_FALSE(texts.empty()) << s.name;
        EXPECT_TRUE(texts[0] == "Zoom · 12:03" || texts[0] == "Paused · 12:03") << s.name << ": " << texts[0];
    }
}

TEST_F(PreviewTest, PanelSamplesShowTheirOwnData) {
    const std::string notes = "Rollout → 20% Thursday?\n- perms step: wait for Monday's data\n\n"
                              "> The weak spot is still the permissions prompt. Speaker 2 · 10:11\n";
    // Counts UTF-8 bytes, not characters: the arrow takes three and the middle dot two, so these
    // 129 characters make 132.
    ASSERT_EQ(notes.size(), 132u);
    const std::string partial = "So my proposal is simple: ship to";
    struct Case {
        std::string sample;
        // Both columns matter: a panel must show its own data and must not show what belongs to
        // another state, such as the unfinished line once the meeting is paused.
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    } cases[] = {
        {"panel-transcript", {"10:42", "Nearly a quarter of people leave there.", partial}, {}},
        {"panel-notes", {notes, "3 new"}, {partial}},
        {"panel-notes-empty", {}, {notes}},
        {"panel-notes-focused", {}, {notes}},
        {"panel-notes-focused-text", {notes}, {"3 new"}},
        {"panel-bottom-notes", {notes}, {}},
        {"panel-paused", {"Paused at 12:03", "Nearly a quarter of people leave there."}, {partial}},
        {"panel-switched", {"Nearly a quarter of people leave there."}, {partial}},
        {"panel-writing-notes", {"Writing your notes", "Nearly a quarter of people leave there."}, {partial}},
        {"panel-notes-ready", {"Your notes are ready"}, {partial}},
        {"panel-what-did-i-miss", {"What did I miss?"}, {}},
        {"panel-live-text-off", {}, {"Speaker 2", partial}},
        {"panel-language-unavailable", {}, {"Speaker 2"}},
        {"panel-ask-pill", {"Ask Zelto", "We’ve gone around this three times now."}, {"10:42"}},
        {"panel-ask-thinking", {"Help us get unstuck"}, {"Everyone wants"}},
        {"panel-ask-failed", {"Zelto couldn't answer this time. Your question is saved in the meeting's topic."}, {}},
    };
    for (const auto& c : cases) {
        auto texts = sampleTexts(c.sample);
        for (const auto& t : c.shown) EXPECT_TRUE(showsPart(texts, t)) << c.sample << " lacks " << t;
        for (const auto& t : c.hidden) EXPECT_FALSE(showsPart(texts, t)) << c.sample << " shows " << t;
    }
    EXPECT_TRUE(showsPart(sampleTexts("panel-language-unavailable"), "Cantonese"));
}

TEST_F(PreviewTest, PanelNotesUseTheWholeLineBesideTheirFix) {
    auto samples = previewSamples(now);
    for (const char* name : {"panel-transcript-note", "panel-waiting-for-app", "panel-only-app-quiet"}) {
        auto it = std::find_if(samples.begin(), samples.end(), [&](const PreviewSample& s) { return s.name == name; });
        ASSERT_NE(it, samples.end());
        LaidOut laid = layout(it->view({ColorScheme::light, false, now}));
        bool found = false;
        for (const LayoutNode* n : find(laid, Node::Kind::text)) {
            const std::string& t = n->node->text;
            // The node keeps its full text even when the layout shortens it, so the note is
            // recognised by its beginning and the cut is read from the text layout.
            if (!(t.starts_with("No sound") || t.starts_with("Waiting for"))) continue;
            found = true;
            EXPECT_FALSE(n->textLayout->truncated) << name << ": " << t << " in " << n->frame.width << " pt";
        }
        // Without this the test would pass when no note was laid out at all.
        EXPECT_TRUE(found) << name;
    }
}

TEST_F(PreviewTest, TheStreamingAnswerStopsAfterItsFirst150Characters) {
    // 150 characters end in the middle of "permissions"; the whole answer follows once done.
    auto texts = sampleTexts("panel-ask-streaming");
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.ends_with("checklist to 20% Thursday, per"); }));
    // The check above is satisfied by one text with the right ending; this one makes sure the rest
    // of the answer isn't in another text.
    EXPECT_FALSE(showsPart(texts, "permissions after"));
    EXPECT_TRUE(showsPart(sampleTexts("panel-ask-done"), "ship both at 10% behind two flags."));
}

TEST_F(PreviewTest, TheInProgressTooltipShowsItsOwnNewestLine) {
    auto texts = sampleTexts("pill-hover-in-progress");
    // The line has no speaker label, unlike finished lines in the other tooltips, and it differs
    // from the unfinished line that the panels use.
    EXPECT_TRUE(shows(texts, "and leave the permissions step alone for a week"));
    EXPECT_FALSE(shows(texts, "So my proposal is simple: ship to"));
}

} // namespace
} // namespace zelto
