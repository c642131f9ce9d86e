// One revision of 20,000 characters of notes changed at both ends by the
// parent while the user's typing is in flight: a `receive` with 16 edits in
// flight should cost at most twice the plain three-way merge of the same texts.
#include <benchmark/benchmark.h>

#include <string>

#include "ui/live/notes_editor_model.h"
#include "ui/live/notes_merge.h"

namespace {

using zelto::NotesEditorModel;
using zelto::NotesMerge;

std::string notes() {
    const std::string lines[] = {"- Budget for the café launch moves to next quarter — Zoë to confirm.\n",
                                 "- Action: send the revised plan to the team by Friday.\n",
                                 "- Open question: who owns the onboarding checklist?\n"};
    std::string out;
    for (size_t i = 0; out.size() < 20000; ++i) out += lines[i % 3];
    return out;
}

struct Texts {
    std::string base = notes();
    std::vector<std::string> sends;  // the user's text at each send
    std::string mine;
    std::string theirs;

    Texts() {
        // Typing in the middle, one word per send.
        const size_t at = base.size() / 2;
        std::string typed;
        for (int i = 0; i < 16; ++i) {
            typed += "word" + std::to_string(i) + " ";
            sends.push_back(base.substr(0, at) + typed + base.substr(at));
        }
        mine = base.substr(0, at) + typed + "more " + base.substr(at);
        // The parent answers the eighth send and changes both ends.
        theirs = "# Weekly sync\n" + sends[7] + "- Added from another device.\n";
    }
};

const Texts& texts() {
    static const Texts t;
    return t;
}

NotesEditorModel prepared(size_t inFlight) {
    const Texts& t = texts();
    NotesEditorModel editor;
    editor.receive("m", 1, t.base, 0);
    double now = 1;
    for (size_t i = 0; i < inFlight; ++i, now += 1) {
        editor.userEdit(t.sends[i], 0, now);
        editor.send();
    }
    editor.userEdit(t.mine, 0, now);
    return editor;
}

void plainMerge(benchmark::State& state) {
    const Texts& t = texts();
    for (auto _ : state) benchmark::DoNotOptimize(NotesMerge::merge(t.base, t.theirs, t.mine));
}
BENCHMARK(plainMerge)->Unit(benchmark::kMillisecond);

void receive(benchmark::State& state) {
    const NotesEditorModel ready = prepared(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        NotesEditorModel editor = ready;
        state.ResumeTiming();
        benchmark::DoNotOptimize(editor.receive("m", 2, texts().theirs, 100));
    }
}
BENCHMARK(receive)->ArgName("inFlight")->Arg(0)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
