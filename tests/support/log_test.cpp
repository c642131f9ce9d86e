// The log's way out: the journal where one answers, else standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "support/files.h"
#include "support/log.h"

namespace zelto {
namespace {

// Whether journald takes lines here (a desktop) or not (a container, CI).
bool journalAnswers() {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, "/run/systemd/journal/socket", sizeof address.sun_path - 1);
    const bool answers = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return answers;
}

// Standard error goes to a file while it lives.
class StandardError {
public:
    StandardError() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StandardError() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    std::string text() {
        std::fflush(stderr);
        return readFile(file_).value_or("");
    }

private:
    test::TempDir dir_;
    std::filesystem::path file_ = dir_ / "stderr";
    int saved_ = -1;
};

class Log : public ::testing::Test {
protected:
    void TearDown() override { setLogSink(nullptr); }
    const bool journal = journalAnswers();
};

// Without a journal every line still reaches someone, once, on standard
// error, on one line whatever it holds; with one, only the lines meant for
// standard error too are there.
TEST_F(Log, LinesNoJournalTakesGoToStandardErrorOnce) {
    StandardError err;
    logError("capture", "capture could not start: deviceUnavailable\nforged line");
    logInfo("host", "info");
    logAndSay(LogLevel::error, "platform", "sound server: not reachable");
    const std::string said = "zelto-helper: sound server: not reachable\n";
    if (journal)
        EXPECT_EQ(err.text(), said);
    else
        EXPECT_EQ(err.text(), "zelto-helper: capture could not start: deviceUnavailable\\nforged line\n"
                              "zelto-helper: info\n" + said);
}

// A sink in place of the log takes every line; standard error has only those
// meant for it.
TEST_F(Log, ASinkTakesEveryLine) {
    std::vector<std::string> taken;
    setLogSink([&](const LogRecord& r) { taken.push_back(r.category + ": " + r.message); });
    StandardError err;
    logError("capture", "capture could not start");
    logAndSay(LogLevel::info, "bus", "system bus: back");
    EXPECT_EQ(taken, (std::vector<std::string>{"capture: capture could not start", "bus: system bus: back"}));
    EXPECT_EQ(err.text(), "zelto-helper: system bus: back\n");
}

// Lines of several threads at once stay whole.
TEST_F(Log, LinesOfSeveralThreadsStayWhole) {
    if (journal) GTEST_SKIP() << "a journal takes the lines here";
    StandardError err;
    const std::string a(300, 'a'), b(300, 'b');
    std::thread first([&] {
        for (int i = 0; i < 200; ++i) logError("t", a);
    });
    for (int i = 0; i < 200; ++i) logError("t", b);
    first.join();
    std::istringstream lines(err.text());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(line == "zelto-helper: " + a || line == "zelto-helper: " + b) << line.substr(0, 40);
    }
    EXPECT_EQ(count, 400);
}

} // namespace
} // namespace zelto
