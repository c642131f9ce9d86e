// The log: journald (syslog when journald is not built in), with a sink that
// tests can capture. Where no journal answers (a container, a minimal
// session), lines go to standard error instead; never to standard output,
// which is the parent's protocol.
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
// A line for whoever runs the helper by hand too: in the log and on standard
// error, there once however the log went.
void logAndSay(LogLevel level, const std::string& category, const std::string& line);

// Replaces the system log with `sink` (nullptr restores it). For tests.
void setLogSink(std::function<void(const LogRecord&)> sink);

} // namespace zelto
