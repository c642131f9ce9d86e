#include "support/log.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#ifdef ZELTO_HAVE_SYSTEMD
#include <systemd/sd-journal.h>
#endif
#include <syslog.h>

#include "support/text.h"

namespace zelto {

namespace {
std::mutex gMu;
std::function<void(const LogRecord&)> gSink;

// False when no log took the line.
bool toLog(LogLevel level, const std::string& category, const std::string& message) {
    {
        std::lock_guard lock(gMu);
        if (gSink) {
            gSink({level, category, message});
            return true;
        }
    }
    int priority = level == LogLevel::error ? LOG_ERR : level == LogLevel::info ? LOG_INFO : LOG_DEBUG;
#ifdef ZELTO_HAVE_SYSTEMD
    // sd_journal_send calls a journal that is not there a success.
    if (::access("/run/systemd/journal/socket", W_OK) != 0) return false;
    return sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", priority,
                           "SYSLOG_IDENTIFIER=zelto-helper", "ZELTO_SUBSYSTEM=%s", kLogSubsystem,
                           "ZELTO_CATEGORY=%s", category.c_str(), nullptr) >= 0;
#else
    // syslog says nothing of a line it could not deliver.
    if (::access("/dev/log", W_OK) != 0) return false;
    syslog(priority, "[%s] %s", category.c_str(), message.c_str());
    return true;
#endif
}

void toStandardError(const std::string& line) {
    // One write per line, so that lines of several threads never mix.
    const std::string text = "zelto-helper: " + escapeControlCharacters(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}
} // namespace

void setLogSink(std::function<void(const LogRecord&)> sink) {
    std::lock_guard lock(gMu);
    gSink = std::move(sink);
}

void logMessage(LogLevel level, const std::string& category, const std::string& message) {
    if (!toLog(level, category, message)) toStandardError(message);
}

void logAndSay(LogLevel level, const std::string& category, const std::string& line) {
    toLog(level, category, line);
    toStandardError(line);
}

} // namespace zelto
