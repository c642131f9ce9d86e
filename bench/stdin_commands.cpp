// Standard input's cost per command: the reader splits, checks, parses and
// builds the command of many copies of one line of a command kind, read from
// a file in 64 KB reads as from the pipe. `liveLines` and `words` are the
// large and frequent ones; every other kind has a line as the parent sends
// it. `stdin-commands --line KIND` prints a kind's line and `--kinds` the
// kinds, for bench/stdin_python.sh to time json.loads on.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
    // The index in the key keeps all 200 entries distinct. Every fourth text holds characters
    // outside ASCII, 50 in all, and the other 150 carry a placeholder, so both plain and
    // multi-byte strings are parsed.
    for (int i = 0; i < 200; ++i)
        strings["panel-item-" + std::to_string(i)] =
            i % 4 == 0 ? "Réunion en cours — " + std::to_string(i) + " participants"
                       : "Start recording when {{app}} joins a call";
    return zelto::dumpJson({{"type", "words"}, {"strings", strings}});
}

// One line of each other kind.
const std::pair<const char*, const char*> kLines[] = {
    {"ring", R"({"type":"ring","action":"connect","deviceId":"6F1C2B3A-9D4E-4F5A-8B7C-1D2E3F4A5B6C"})"},
    {"startManually", R"({"type":"startManually"})"},
    {"startHeld", R"({"type":"startHeld","bundleId":"us.zoom.xos"})"},
    {"endMeeting", R"({"type":"endMeeting","meetingId":"8C3F2A9E-61B4-4D0A-9E7F-2B5C8D1A0F44"})"},
    {"shutdown", R"({"type":"shutdown"})"},
    {"done", R"({"type":"done","meetingId":"8C3F2A9E-61B4-4D0A-9E7F-2B5C8D1A0F44"})"},
    {"appSettings", R"({"type":"appSettings","apps":{"com.google.Chrome":"ask","com.microsoft.teams2":"always","us.zoom.xos":"always","com.tinyspeck.slackmacgap":"never"}})"},
    {"addApp", R"({"type":"addApp","path":"/usr/share/applications/org.gnome.Calls.desktop"})"},
    {"live", R"({"type":"live","enabled":true})"},
    {"pause", R"({"type":"pause"})"},
    {"resume", R"({"type":"resume"})"},
    {"pageInFront", R"({"type":"pageInFront","front":false})"},
    {"pillPlace", R"({"type":"pillPlace","edge":"right","along":0.42,"display":{"x":0,"y":0,"width":2560,"height":1440}})"},
    {"notes", R"({"type":"notes","meetingId":"8C3F2A9E-61B4-4D0A-9E7F-2B5C8D1A0F44","rev":17,"text":"# Weekly sync\n\n- Ship the new onboarding next week\n- Amélie looks at the numbers\n- Follow up with design on the empty states"})"},
    {"notesOutcome", R"({"type":"notesOutcome","meetingId":"8C3F2A9E-61B4-4D0A-9E7F-2B5C8D1A0F44","outcome":"ready"})"},
    {"devices", R"({"type":"devices","microphone":"alsa_input.usb-Blue_Yeti-00.analog-stereo","meetingAudio":"app"})"},
    {"askAnswer", R"({"type":"askAnswer","meetingId":"8C3F2A9E-61B4-4D0A-9E7F-2B5C8D1A0F44","requestId":"q-12","question":"What did we decide about onboarding?","text":"You decided to **ship the new onboarding** next week, then review the numbers.","status":"streaming"})"},
    {"askAdded", R"({"type":"askAdded","meetingId":"8C3F2A9E-61B4-4D0A-9E7F-2B5C8D1A0F44","requestId":"q-12","ok":true})"},
    {"appearance", R"({"type":"appearance","dark":true})"},
    {"meetings", R"({"type":"meetings","enabled":true})"},
    {"endingNotice", R"({"type":"endingNotice","enabled":true})"},
    {"dictationKeys", R"({"type":"dictationKeys","enabled":true,"toggle":{"kind":"modifier","which":"fn"},"hold":{"kind":"chord","keyCode":49,"modifiers":["option"]}})"},
    {"dictationActive", R"({"type":"dictationActive","active":true})"},
    {"dictationStart", R"({"type":"dictationStart","id":"d-31","deviceUID":"alsa_input.usb-Blue_Yeti-00.analog-stereo"})"},
    {"dictationStop", R"({"type":"dictationStop","id":"d-31"})"},
    {"focusQuery", R"({"type":"focusQuery","requestId":"f-7"})"},
    {"watchReturnGuard", R"({"type":"watchReturnGuard","requestId":"g-7"})"},
    {"cancelReturnGuard", R"({"type":"cancelReturnGuard","requestId":"g-7"})"},
    {"pressReturn", R"({"type":"pressReturn","requestId":"r-7","target":"org.gnome.TextEditor","guardId":"g-7"})"},
    {"paste", R"({"type":"paste","requestId":"p-7","text":"Let's ship the new onboarding next week.","target":"org.gnome.TextEditor"})"},
    {"copy", R"({"type":"copy","text":"Let's ship the new onboarding next week."})"},
    {"barPress", R"({"type":"barPress","at":1741078800123})"},
    {"hostChosen", R"({"type":"hostChosen"})"},
    {"returnFocus", R"({"type":"returnFocus"})"},
    {"permissions", R"({"type":"permissions"})"},
    {"requestPermission", R"({"type":"requestPermission","which":"microphone"})"},
};

// Returns the line without its newline, which the caller adds. The two large kinds are built on
// each call; the rest come from a linear search of the table, comparing text and not pointers.
std::string sample(const std::string& kind) {
    if (kind == "words") return wordsLine();
    if (kind == "liveLines") return liveLinesLine();
    for (const auto& [name, line] : kLines)
        if (kind == name) return line;
    // A kind found nowhere gives an empty string.
    return {};
}

// Takes the names from the table itself, so a new entry there is listed and timed without further
// change. A kind built by a function must be added both here and in sample().
std::vector<std::string> kinds() {
    std::vector<std::string> all = {"liveLines", "words"};
    for (const auto& entry : kLines) all.push_back(entry.first);
    return all;
}

void readCommands(benchmark::State& state, const std::string& kind) {
    // The reader splits its input at newlines, so each copy needs its own.
    const std::string line = sample(kind) + "\n";
    // Hides the table of the same name inside this function: from here on kLines is the number of
    // copies.
    constexpr int kLines = 2000;
    FILE* file = std::tmpfile();
    for (int i = 0; i < kLines; ++i) std::fwrite(line.data(), 1, line.size(), file);
    // The reader works on the descriptor and sees nothing still held in the stdio buffer, so all
    // of it must be written out first.
    std::fflush(file);
    size_t commands = 0;
    // The previous pass left the descriptor's offset at the end of the file. Without the rewind,
    // every pass after the first would read no lines.
    for (auto _ : state) {
        ::lseek(::fileno(file), 0, SEEK_SET);
        // A new reader for each pass carries nothing over from the last one. The callback counts
        // into a local by reference, so run() must have delivered every command by the time it
        // returns.
        zelto::StdinReader reader(::fileno(file), [&](zelto::HelperCommand c) {
            benchmark::DoNotOptimize(c);
            ++commands;
        }, [] {});
        reader.run();
    }
    std::fclose(file);
    // The count adds up over all passes: 3 iterations must give 6000 commands. A line that the
    // parser rejects would otherwise look like a very fast one.
    if (commands != size_t(kLines) * state.iterations()) state.SkipWithError("a line did not parse");
    state.SetItemsProcessed(int64_t(state.iterations()) * kLines);
    // The size includes the newline, as the reader has to scan that too.
    state.SetBytesProcessed(int64_t(state.iterations()) * kLines * int64_t(line.size()));
    // The value is millions of lines; the rate flag divides it by the seconds taken and the invert
    // flag turns the result over, which leaves microseconds per line. For 10 iterations in 0.04 s:
    // 20000 lines are 0.02 million, 0.02 / 0.04 is 0.5, and inverted that is 2 us.
    state.counters["us_per_line"] = benchmark::Counter(double(state.iterations()) * kLines / 1e6,
                                                       benchmark::Counter::kIsRate |
                                                           benchmark::Counter::kInvert);
}
} // namespace

// Written out instead of using BENCHMARK_MAIN because the benchmarks are registered at run time,
// one per kind, and because the two printing modes must return before the library reads the
// arguments.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--line") == 0) {
        // puts adds the newline, so the output is one complete line as the parent would write it.
        std::puts(sample(argv[2]).c_str());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--kinds") == 0) {
        for (const auto& kind : kinds()) std::puts(kind.c_str());
        return 0;
    }
    // Registering only records the benchmark; it runs further down. The kind in the name lets
    // --benchmark_filter pick a single one, such as readCommands/ring.
    for (const auto& kind : kinds())
        benchmark::RegisterBenchmark(("readCommands/" + kind).c_str(), readCommands, kind)
            ->Unit(benchmark::kMillisecond);
    // Reads the library's own flags, the filter among them, so it has to come before the run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
