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
BENCHMARK(BM_WholeCatalogue)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildCatalogue(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(previewSamples(now).size());
}
BENCHMARK(BM_BuildCatalogue)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
