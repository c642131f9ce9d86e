// The one writer of standard output: one event, one line, one lock.
#pragma once

#include <string>

namespace zelto {

struct HelperEvent;

// Renders on the calling thread, then writes and flushes the line under the
// output lock. Callable from any thread; failures are ignored.
void emit(const HelperEvent& event);
void emitLine(const std::string& line);
void flushOutput();
// Ends the process with `status` once no other thread is writing, after
// flushing standard output. Never returns.
[[noreturn]] void exitProcess(int status);

} // namespace zelto
