#include "ring/ring_diagnostics.h"

#include <cstdio>
#include <mutex>

namespace zelto {

namespace {

std::mutex sinkLock;
std::function<void(const std::string&)> sink;

} // namespace

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char buffer[12];
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = uint8_t(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        } else if (c == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 &&
                   uint8_t(text[i + 1]) <= 0x9F) {
            // U+0080...U+009F, such as NEL, which some terminals take as a line break.
            std::snprintf(buffer, sizeof buffer, "\\u{%02X}", uint8_t(text[i + 1]));
            out += buffer;
            ++i;
        } else {
            out += char(c);
        }
    }
    return out;
}

void ringDiagnostic(std::string_view tag, std::string_view text) {
    std::string line;
    line.reserve(tag.size() + text.size() + 2);
    line += tag;
    line += ' ';
    line += escapeControlCharacters(text);
    std::lock_guard lock(sinkLock);
    if (sink) {
        sink(line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void setRingDiagnosticSink(std::function<void(const std::string&)> replacement) {
    std::lock_guard lock(sinkLock);
    sink = std::move(replacement);
}

} // namespace zelto
