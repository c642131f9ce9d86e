// Runs the built helper as a child process with pipes on stdin/stdout and,
// optionally, the simulator's control socket.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "support/json.h"

namespace zelto::testing {

class HelperProcess {
public:
    struct Options {
        std::vector<std::string> args;
        // A program that starts the helper, the helper's path and arguments
        // after its own (a shell in between, a namespace of its own).
        std::vector<std::string> launcher;
        std::map<std::string, std::string> env;
        std::optional<std::string> scenario; // JSON text written to a file
        bool control = true;
        bool virtualClock = true;
        // False: the real platform (no ZELTO_SIM_* variable; no control socket).
        bool simulated = true;
        // Standard error goes to a file in dir() instead of the test's own.
        bool captureStderr = false;
        // Bytes already waiting on standard input when the helper starts.
        std::string input;
        // A thread reads standard output all the time, so that a helper that
        // writes much (live PCM) never blocks on a full pipe.
        bool readAlways = false;
    };
    explicit HelperProcess(Options options);
    ~HelperProcess();

    void send(const std::string& text); // raw bytes to stdin
    void sendLine(const std::string& line) { send(line + "\n"); }
    void closeStdin();
    void closeStdout(); // the parent stops reading
    // Next stdout line; nothing on end of output or after `timeout` seconds.
    std::optional<std::string> readLine(double timeout = 20);
    // The events before `ready`, waiting up to `timeout` seconds for each
    // line; throws when none comes.
    std::vector<Json> untilReady(double timeout = 20);
    // Lines already written, without waiting beyond a short grace.
    std::vector<std::string> drainLines();
    // Every event written since the last call, once the helper is idle.
    std::vector<Json> events() {
        sync();
        return unread();
    }
    // The events written and not taken yet, without asking the helper (also
    // after it has exited).
    std::vector<Json> unread();
    // Control request; returns the reply (skipping trace lines).
    Json control(Json request);
    void sync() { control({{"op", "sync"}}); }
    void signal(int sig);
    // Exit status, or -1000-signal when killed; waits up to `timeout` seconds.
    int wait(double timeout = 30);
    const std::filesystem::path& dir() const { return dir_.path(); }
    pid_t pid() const { return pid_; }
    // What the helper wrote to standard error (with captureStderr).
    std::string stderrText() const;
    std::vector<Json> traces() const { return traces_; }

private:
    bool connectControl();
    void readAlways();
    test::TempDir dir_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, ctl_ = -1;
    std::string outBuffer_, ctlBuffer_;
    std::vector<Json> traces_;
    std::string controlPath_;
    int status_ = 0;
    bool exited_ = false;
    // With readAlways: the lines read and how often the pipe was found empty.
    std::thread reader_;
    std::atomic<bool> stopReading_{false};
    std::mutex readMu_;
    std::condition_variable readChanged_;
    std::deque<std::string> read_;
    uint64_t emptyReads_ = 0;
};

// Lowercase hexadecimal, as a log or a file might spell a secret.
std::string hexOf(std::string_view text);

} // namespace zelto::testing
