// A streamed answer drawn while it grows: whatever the text and wherever the
// fading chunks start, each line's pieces spell exactly the shown text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/text.h"
#include "ui/ask/answer_reveal.h"
#include "ui/views/ask_views.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zelto;
    // Answers arrive through JSON, which replaces invalid UTF-8.
    const std::string text = sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    AnswerReveal reveal;
    double now = 100;
    // The text grows in steps of a few bytes, cut at character boundaries.
    auto chars = graphemes(text);
    std::string shown;
    for (size_t i = 0; i < chars.size(); ++i) {
        shown += chars[i];
        if (i % 7 == 0 || i + 1 == chars.size()) reveal.update(shown, now += 0.05);
    }
    AskAnswerText answer{text, &reveal};
    auto blocks = AskMarkdown::blocks(text);
    auto starts = AnswerReveal::starts(blocks);
    for (size_t b = 0; b < blocks.size(); ++b) {
        std::string expected;
        for (const auto& run : blocks[b].runs)
            expected += run.time ? AnswerReveal::shownTime(run.text.plain()) : run.text.plain();
        std::string got;
        for (const auto& span : answer.line(blocks[b], starts[b], now)) {
            if (span.text.empty() || span.color.alpha < 0 || span.color.alpha > 1) __builtin_trap();
            got += span.text;
        }
        if (got != expected) __builtin_trap();
    }
    return 0;
}
