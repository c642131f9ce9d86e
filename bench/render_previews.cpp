// Time to draw the whole preview catalogue (every sample in light and dark)
// into PNG files, and to build the catalogue alone.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "support/text.h"
#include "ui/preview/preview_renderer.h"
#include "ui/theme.h"

namespace {

using namespace zelto;
namespace fs = std::filesystem;

constexpr double now = 1741078800;

void BM_WholeCatalogue(benchmark::State& state) {
    Theme::registerFonts();
    fs::path dir = fs::temp_directory_path() / ("zelto-previews-" + makeUuid());
    size_t files = 0;
    for (auto _ : state) files = PreviewRenderer::render(dir, now).size();
    state.counters["files"] = double(files);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
// Real time: the pictures are compressed on several threads.
BENCHMARK(BM_WholeCatalogue)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One sample in the light appearance: laid out, drawn and encoded.
void BM_OneSample(benchmark::State& state) {
    Theme::registerFonts();
    PreviewSample sample = previewSamples(now).at(size_t(state.range(0)));
    state.SetLabel(sample.name);
    for (auto _ : state) benchmark::DoNotOptimize(PreviewRenderer::draw(sample, kit::ColorScheme::light, now).size());
}
BENCHMARK(BM_OneSample)->DenseRange(0, 58)->Unit(benchmark::kMillisecond);

void BM_BuildCatalogue(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(previewSamples(now).size());
}
BENCHMARK(BM_BuildCatalogue)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
