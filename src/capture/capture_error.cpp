/*
 * Gives each capture error its fixed text and turns exceptions into values or log lines. The text
 * is built once, at construction, and the logDescription overloads lead back to it or to an error
 * code's category and number.
 */
#include "capture/capture_error.h"

namespace zelto {

namespace {
std::string describe(CaptureError::Kind kind, const std::string& operation, int32_t status) {
    switch (kind) {
    case CaptureError::Kind::coreAudio:
        return "coreAudio(operation: \"" + operation + "\", status: " + std::to_string(status) + ")";
    case CaptureError::Kind::writerFailed: return "writerFailed";
    case CaptureError::Kind::backlogOverflow: return "backlogOverflow";
    case CaptureError::Kind::unsupportedFormat: return "unsupportedFormat";
    case CaptureError::Kind::deviceUnavailable: return "deviceUnavailable";
    }
    return "writerFailed";
}
} // namespace

// text_ is declared last in the class, so the members it is built from are already set when
// describe reads them.
CaptureError::CaptureError(Kind kind, std::string operation, int32_t status)
    : kind_(kind), operation_(std::move(operation)), status_(status),
      text_(describe(kind_, operation_, status_)) {}

// The pointer is valid only as long as this error object lives.
const char* CaptureError::what() const noexcept { return text_.c_str(); }

std::string logDescription(const CaptureError& error) { return error.what(); }

std::string logDescription(const std::error_code& error) {
    return std::string(error.category().name()) + " " + std::to_string(error.value());
}

std::string logDescription(const AnyError& error) {
    return std::visit([](const auto& e) { return logDescription(e); }, error);
}

std::string logDescription(const std::exception& error) {
    if (auto* capture = dynamic_cast<const CaptureError*>(&error)) return logDescription(*capture);
    // A system error is logged by its code alone; its what() text is left out.
    if (auto* system = dynamic_cast<const std::system_error*>(&error))
        return logDescription(system->code());
    return error.what();
}

// The result is a copy, so it can outlive the caught exception.
AnyError errorValue(const std::exception& error) {
    if (auto* capture = dynamic_cast<const CaptureError*>(&error)) return *capture;
    if (auto* system = dynamic_cast<const std::system_error*>(&error)) return system->code();
    return CaptureError::writerFailed();
}

} // namespace zelto
