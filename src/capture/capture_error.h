// The capture's errors, and the one text under which any error is logged.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <variant>

namespace zelto {

class CaptureError : public std::exception {
public:
    enum class Kind { coreAudio, writerFailed, backlogOverflow, unsupportedFormat, deviceUnavailable };

    static CaptureError coreAudio(std::string operation, int32_t status) {
        return CaptureError(Kind::coreAudio, std::move(operation), status);
    }
    static CaptureError writerFailed() { return CaptureError(Kind::writerFailed); }
    static CaptureError backlogOverflow() { return CaptureError(Kind::backlogOverflow); }
    static CaptureError unsupportedFormat() { return CaptureError(Kind::unsupportedFormat); }
    static CaptureError deviceUnavailable() { return CaptureError(Kind::deviceUnavailable); }

    Kind kind() const { return kind_; }
    const std::string& operation() const { return operation_; }
    int32_t status() const { return status_; }
    const char* what() const noexcept override;

    bool operator==(const CaptureError& other) const {
        if (kind_ != other.kind_) return false;
        return kind_ != Kind::coreAudio ||
               (operation_ == other.operation_ && status_ == other.status_);
    }

private:
    explicit CaptureError(Kind kind, std::string operation = {}, int32_t status = 0);
    Kind kind_;
    std::string operation_;
    int32_t status_ = 0;
    std::string text_;
};

// An error kept as a value: one of ours, or a platform error (errno, FFmpeg).
using AnyError = std::variant<CaptureError, std::error_code>;

// coreAudio(operation: "start microphone", status: -50), writerFailed, ...;
// any other error as its domain, a blank and its code ("generic 28").
std::string logDescription(const CaptureError& error);
std::string logDescription(const std::error_code& error);
std::string logDescription(const AnyError& error);
std::string logDescription(const std::exception& error);

// Turns a caught exception into a value (unknown exceptions become writerFailed).
AnyError errorValue(const std::exception& error);

} // namespace zelto
