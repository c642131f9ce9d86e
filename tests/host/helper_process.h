// Runs the built helper as a child process with pipes on stdin/stdout and,
// optionally, the simulator's control socket.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace zelto::testing {

class HelperProcess {
public:
    struct Options {
        std::vector<std::string> args;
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
    };
    explicit HelperProcess(Options options);
    ~HelperProcess();

    void send(const std::string& text); // raw bytes to stdin
    void sendLine(const std::string& line) { send(line + "\n"); }
    void closeStdin();
    void closeStdout(); // the parent stops reading
    // Next stdout line; nothing on end of output or after `timeout` seconds.
    std::optional<std::string> readLine(double timeout = 20);
    // Lines already written, without waiting beyond a short grace.
    std::vector<std::string> drainLines();
    // Control request; returns the reply (skipping trace lines).
    Json control(Json request);
    void sync() { control({{"op", "sync"}}); }
    void signal(int sig);
    // Exit status, or -1000-signal when killed; waits up to `timeout` seconds.
    int wait(double timeout = 30);
    const std::filesystem::path& dir() const { return dir_; }
    pid_t pid() const { return pid_; }
    // What the helper wrote to standard error (with captureStderr).
    std::string stderrText() const;
    std::vector<Json> traces() const { return traces_; }

private:
    bool connectControl();
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, ctl_ = -1;
    std::string outBuffer_, ctlBuffer_;
    std::vector<Json> traces_;
    std::string controlPath_;
    int status_ = 0;
    bool exited_ = false;
};

} // namespace zelto::testing
