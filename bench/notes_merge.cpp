// The notes editor's receive of the parent's answer to the user's first send
// while the user typed on (one word per send attempt, up to 16), against the
// plain three-way merge of the same 20,000 characters. The answer carries a
// change of the parent's own: a header and a footer, every 10th letter
// capitalised, or a long Ask answer appended. And one merge of a revision
// with changes of the parent's own around the user's unsent typing, against
// one whose change lies apart from it.
#include <benchmark/benchmark.h>

#include <cctype>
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

std::string capitalised(std::string text) {
    size_t letters = 0;
    for (char& c : text)
        if (std::islower(static_cast<unsigned char>(c)) && ++letters % 10 == 0)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string askAnswer() {
    std::string out = "\n## Answer\n";
    while (out.size() < 4500) out += "The team agreed to move the launch and to review the plan on Friday. ";
    return out;
}

enum Own { bothEnds, everyTenth, appended };
// The parent's change around the typing: a heading and a line at the end, a
// heading and a long Ask answer, every 10th letter capitalised.
enum Around { heading, headingAndAnswer, capitals };

struct Texts {
    std::string base = notes();
    std::vector<std::string> sends;  // the user's text at each send
    std::string mine;
    std::string theirs[3];
    std::string apart;  // a line of the parent's at the end only
    std::string around[3];

    Texts() {
        // Typing in the middle, one word per send.
        const size_t at = base.size() / 2;
        std::string typed;
        for (int i = 0; i < 16; ++i) {
            typed += "word" + std::to_string(i) + " ";
            sends.push_back(base.substr(0, at) + typed + base.substr(at));
        }
        mine = base.substr(0, at) + typed + "more " + base.substr(at);
        theirs[bothEnds] = "# Weekly sync\n" + sends[0] + "- Added from another device.\n";
        theirs[everyTenth] = capitalised(sends[0]);
        theirs[appended] = sends[0] + askAnswer();
        apart = base + "- Added from another device.\n";
        around[heading] = "# Weekly sync\n" + apart;
        around[headingAndAnswer] = "# Weekly sync\n" + base + askAnswer();
        around[capitals] = capitalised(base);
    }
};

const Texts& texts() {
    static const Texts t;
    return t;
}

NotesEditorModel prepared(size_t attempts) {
    const Texts& t = texts();
    NotesEditorModel editor;
    editor.receive("m", 1, t.base, 0);
    double now = 1;
    for (size_t i = 0; i < attempts; ++i, now += 0.2) {
        editor.userEdit(t.sends[i], 0, now);
        editor.send();
    }
    editor.userEdit(t.mine, 0, now);
    return editor;
}

void plainMerge(benchmark::State& state) {
    const Texts& t = texts();
    const std::string& theirs = t.theirs[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(NotesMerge::merge(t.sends[0], theirs, t.mine));
}
BENCHMARK(plainMerge)->ArgName("own")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A revision while the user's typing in the middle is unsent: a change of the
// parent's apart from it (one splice each), or around it.
void mergeApart(benchmark::State& state) {
    const Texts& t = texts();
    for (auto _ : state) benchmark::DoNotOptimize(NotesMerge::merge(t.base, t.apart, t.mine));
}
BENCHMARK(mergeApart)->Unit(benchmark::kMillisecond);

void mergeAround(benchmark::State& state) {
    const Texts& t = texts();
    const std::string& theirs = t.around[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(NotesMerge::merge(t.base, theirs, t.mine));
}
BENCHMARK(mergeAround)->ArgName("own")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void receive(benchmark::State& state) {
    const NotesEditorModel ready = prepared(static_cast<size_t>(state.range(1)));
    const std::string& theirs = texts().theirs[state.range(0)];
    for (auto _ : state) {
        state.PauseTiming();
        NotesEditorModel editor = ready;
        state.ResumeTiming();
        benchmark::DoNotOptimize(editor.receive("m", 2, theirs, 100));
    }
}
BENCHMARK(receive)->ArgNames({"own", "sends"})->ArgsProduct({{0, 1, 2}, {1, 16}})->Unit(benchmark::kMillisecond);

// A revision after the answer with a change of the parent's own only.
void receiveLater(benchmark::State& state) {
    NotesEditorModel ready = prepared(static_cast<size_t>(state.range(1)));
    const std::string& theirs = texts().theirs[state.range(0)];
    ready.receive("m", 2, theirs, 100);
    const std::string later = theirs + "\n- Later note.";
    for (auto _ : state) {
        state.PauseTiming();
        NotesEditorModel editor = ready;
        state.ResumeTiming();
        benchmark::DoNotOptimize(editor.receive("m", 3, later, 101));
    }
}
BENCHMARK(receiveLater)->ArgNames({"own", "sends"})->ArgsProduct({{0, 1, 2}, {1, 16}})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
