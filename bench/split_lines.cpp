// One long line arriving in 64 KB reads, as standard input delivers it: the
// time per byte must not grow with the line's length.
#include <benchmark/benchmark.h>

#include <string>

#include "support/line_buffer.h"

namespace {

void longLine(benchmark::State& state) {
    const size_t size = size_t(state.range(0)) << 20;
    const std::string chunk(65536, 'x');
    for (auto _ : state) {
        zelto::LineBuffer buffer;
        for (size_t at = 0; at < size; at += chunk.size()) {
            buffer.append(chunk.data(), chunk.size());
            benchmark::DoNotOptimize(buffer.next());
        }
        buffer.append("\n", 1);
        auto line = buffer.next();
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(longLine)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
