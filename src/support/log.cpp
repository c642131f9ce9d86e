#include "support/log.h"

#include <mutex>

#ifdef ZELTO_HAVE_SYSTEMD
#include <systemd/sd-journal.h>
#endif
#include <syslog.h>

namespace zelto {

namespace {
std::mutex gMu;
std::function<void(const LogRecord&)> gSink;
} // namespace

void setLogSink(std::function<void(const LogRecord&)> sink) {
    std::lock_guard lock(gMu);
    gSink = std::move(sink);
}

void logMessage(LogLevel level, const std::string& category, const std::string& message) {
    {
        std::lock_guard lock(gMu);
        if (gSink) {
            gSink({level, category, message});
            return;
        }
    }
    int priority = level == LogLevel::error ? LOG_ERR : level == LogLevel::info ? LOG_INFO : LOG_DEBUG;
#ifdef ZELTO_HAVE_SYSTEMD
    sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", priority,
                    "SYSLOG_IDENTIFIER=zelto-helper", "ZELTO_SUBSYSTEM=%s", kLogSubsystem,
                    "ZELTO_CATEGORY=%s", category.c_str(), nullptr);
#else
    syslog(priority, "[%s] %s", category.c_str(), message.c_str());
#endif
}

} // namespace zelto
