// Standard input's cost per command: the reader splits, checks, parses and
// builds the command of many copies of one `liveLines` or `words` line, read
// from a file in 64 KB reads as from the pipe. `stdin-commands --line KIND`
// prints the sample line, for bench/stdin_python.sh to time json.loads on.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/stdin_reader.h"
#include "protocol/helper_command.h"
#include "support/json.h"

namespace {

using zelto::Json;

// A transcript update as the parent sends it while a meeting runs: the
// latest twelve lines, one of them still partial, some text outside ASCII.
std::string liveLinesLine() {
    Json lines = Json::array();
    for (int i = 0; i < 12; ++i) {
        lines.push_back({{"id", "line-" + std::to_string(1000 + i)},
                         {"speaker", i % 3 == 0 ? "Amélie Durand" : "Speaker " + std::to_string(i % 3)},
                         {"text", "So the plan for the next release is to ship the new onboarding, "
                                  "then look at the numbers — week " + std::to_string(i) + "."},
                         {"partial", i == 11},
                         {"startAt", 1741078800000.0 + i * 4200},
                         {"endAt", 1741078804100.0 + i * 4200}});
    }
    return zelto::dumpJson({{"type", "liveLines"},
                            {"meetingId", "8C3F2A9E-61B4-4D0A-9E7F-2B5C8D1A0F44"},
                            {"lines", lines},
                            {"liveText", "on"},
                            {"hint", false}});
}

// The word table the parent sends at start and on a language change.
std::string wordsLine() {
    Json strings = Json::object();
    for (int i = 0; i < 200; ++i)
        strings["panel-item-" + std::to_string(i)] =
            i % 4 == 0 ? "Réunion en cours — " + std::to_string(i) + " participants"
                       : "Start recording when {{app}} joins a call";
    return zelto::dumpJson({{"type", "words"}, {"strings", strings}});
}

std::string sample(const std::string& kind) { return kind == "words" ? wordsLine() : liveLinesLine(); }

void readCommands(benchmark::State& state, const std::string& kind) {
    const std::string line = sample(kind) + "\n";
    constexpr int kLines = 2000;
    FILE* file = std::tmpfile();
    for (int i = 0; i < kLines; ++i) std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
    size_t commands = 0;
    for (auto _ : state) {
        ::lseek(::fileno(file), 0, SEEK_SET);
        zelto::StdinReader reader(::fileno(file), [&](zelto::HelperCommand c) {
            benchmark::DoNotOptimize(c);
            ++commands;
        }, [] {});
        reader.run();
    }
    std::fclose(file);
    if (commands != size_t(kLines) * state.iterations()) state.SkipWithError("a line did not parse");
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines);
    state.SetBytesProcessed(int64_t(state.iterations()) * kLines * int64_t(line.size()));
    state.counters["us_per_line"] = benchmark::Counter(double(state.iterations()) * kLines / 1e6,
                                                       benchmark::Counter::kIsRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(readCommands, liveLines, std::string("liveLines"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readCommands, words, std::string("words"))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--line") == 0) {
        std::puts(sample(argv[2]).c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
