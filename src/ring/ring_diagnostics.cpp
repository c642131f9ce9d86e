/*
 * Formats a diagnostic line and hands it to the replaceable sink, or else to standard error, under
 * one lock so that lines from several threads stay whole.
 */
#include "ring/ring_diagnostics.h"

#include <cstdio>
#include <mutex>

namespace zelto {

namespace {

std::mutex sinkLock;
std::function<void(const std::string&)> sink;

} // namespace

void ringDiagnostic(std::string_view tag, std::string_view text) {
    std::string line;
    line.reserve(tag.size() + text.size() + 2);
    line += tag;
    line += ' ';
    line += escapeControlCharacters(text);
    std::lock_guard lock(sinkLock);
    // The sink runs with the lock held, so it must not call back into this file's functions. It
    // gets the line without a newline.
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
