// Answers stream in from the parent: any bytes, any prefix, must yield blocks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/ask/ask_markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto blocks = zelto::AskMarkdown::blocks(text);
    for (const auto& block : blocks)
        for (const auto& run : block.runs)
            if (run.text.plain().empty() && !run.time) __builtin_trap();
    return 0;
}
