// The simulator's control channel: a Unix stream socket, one client at a
// time, JSON lines both ways. Requests are answered in order; trace lines
// are pushed as they happen.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sim/sim_platform.h"
#include "support/json.h"

namespace zelto {

class ControlServer {
public:
    struct Hooks {
        // True when no input is pending or being parsed (stdin drained).
        std::function<bool()> inputQuiet;
        // Flushes standard output under the output lock.
        std::function<void()> flushOutput;
    };

    ControlServer(SimPlatform& sim, Hooks hooks);
    ~ControlServer();
    // Binds and listens (replacing a stale socket file). False on failure.
    bool start(const std::string& path, std::string* error);
    void stop();

    // Handles one request line and returns its reply (exposed for tests).
    Json handle(const Json& request);

private:
    void serve();
    void serveClient(int fd);
    bool writeLine(int fd, const std::string& line);
    Json onMain(const std::function<Json()>& fn);
    void settle();
    Json clocks() const;

    SimPlatform& sim_;
    Hooks hooks_;
    std::string path_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex writeMu_;
    std::atomic<int> clientFd_{-1};
};

} // namespace zelto
