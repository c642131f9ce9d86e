// The log: journald (syslog when journald is not built in), with a sink that
// tests can capture.
#pragma once

#include <functional>
#include <string>

namespace zelto {

enum class LogLevel { debug, info, error };

struct LogRecord {
    LogLevel level;
    std::string category;
    std::string message;
};

inline constexpr const char* kLogSubsystem = "com.tovenlabs.zelto.meetinghelper";

void logMessage(LogLevel level, const std::string& category, const std::string& message);
inline void logInfo(const std::string& category, const std::string& message) {
    logMessage(LogLevel::info, category, message);
}
inline void logError(const std::string& category, const std::string& message) {
    logMessage(LogLevel::error, category, message);
}

// Replaces the system log with `sink` (nullptr restores it). For tests.
void setLogSink(std::function<void(const LogRecord&)> sink);

} // namespace zelto
