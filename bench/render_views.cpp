// Time to lay out and draw the pill (redrawn every 0.1 s in a meeting) and a
// prompt card to pixels at scale 2.
#include <benchmark/benchmark.h>

#include "ui/kit/render.h"
#include "ui/theme.h"
#include "ui/views/app_icon.h"
#include "ui/views/card_views.h"
#include "ui/views/pill_view.h"

namespace {

using namespace zelto;

const MeetingApp zoom{"us.zoom.xos", "Zoom", MeetingApp::Kind::native};
// Times below are offsets from env.now, which stays fixed, so each iteration draws the same moment
// and timings stay comparable.
const kit::Environment env{kit::ColorScheme::dark, false, 1'000'000};

PillView pill() {
    PillView v;
    v.state = PillState(PillState::Phase::active, zoom, env.now - 723);
    v.state.systemLevel = 0.8f;
    // The level is read back from the state, so systemLevel must be set before this line. The bar
    // history needs WaveMeter::pillBars entries, here all 0.85.
    v.meter = {v.state.meterLevel(), std::vector<double>(WaveMeter::pillBars, 0.85)};
    return v;
}

void BM_PillFrame(benchmark::State& state) {
    // Registered before the loop, so font setup stays out of the measured time.
    Theme::registerFonts();
    PillView v = pill();
    for (auto _ : state) {
        // Building the body, laying it out and drawing it are all timed. Handing over the pixel
        // pointer keeps the compiler from dropping the work.
        kit::Bitmap b = kit::renderBitmap(kit::layout(v.body(env)), {.scale = 2, .scheme = env.scheme});
        benchmark::DoNotOptimize(b.pixels.data());
    }
}
BENCHMARK(BM_PillFrame)->Unit(benchmark::kMicrosecond);

void BM_PillLayoutOnly(benchmark::State& state) {
    PillView v = pill();
    // Uses only the size and makes no bitmap, so the gap to BM_PillFrame is roughly the cost of
    // drawing.
    for (auto _ : state) benchmark::DoNotOptimize(kit::layout(v.body(env)).size);
}
BENCHMARK(BM_PillLayoutOnly)->Unit(benchmark::kMicrosecond);

void BM_PromptCard(benchmark::State& state) {
    Theme::registerFonts();
    PromptView v;
    v.prompt = {zoom, env.now + 3.6};
    v.icon = genericAppIcon();
    for (auto _ : state) {
        kit::Bitmap b = kit::renderBitmap(kit::layout(v.body(env)), {.scale = 2, .scheme = env.scheme});
        benchmark::DoNotOptimize(b.pixels.data());
    }
}
BENCHMARK(BM_PromptCard)->Unit(benchmark::kMicrosecond);

void BM_PromptCardToPNG(benchmark::State& state) {
    Theme::registerFonts();
    PromptView v;
    v.prompt = {zoom, env.now + 3.6};
    v.icon = genericAppIcon();
    // renderPNG takes the body itself and does the layout inside, so compare with BM_PromptCard to
    // see what encoding adds.
    for (auto _ : state) benchmark::DoNotOptimize(kit::renderPNG(v.body(env), {kit::infinity, kit::infinity},
                                                                 {.scale = 2, .scheme = env.scheme}));
}
BENCHMARK(BM_PromptCardToPNG)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
