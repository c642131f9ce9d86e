// The ring's diagnostic lines on standard error: one line each, starting
// with a bracketed tag such as "[ring.auth]". Text that came from the ring
// can hold anything, so control characters are escaped and a line can never
// be split or forged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "support/text.h"

namespace zelto {

// Writes "<tag> <text>" and a newline, the text escaped.
void ringDiagnostic(std::string_view tag, std::string_view text);

// Replaces standard error as the destination (nullptr restores it). For tests.
void setRingDiagnosticSink(std::function<void(const std::string& line)> sink);

} // namespace zelto
