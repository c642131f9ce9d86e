// The simulator's control channel: a Unix stream socket, JSON lines both
// ways. Requests are answered one at a time, each client's in its order;
// trace lines are pushed to every client as they happen.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    // Binds and listens, owner only. A stale socket at the path is replaced;
    // anything else there (a file, a live socket) is an error. False on failure.
    bool start(const std::string& path, std::string* error);
    // Stops serving and removes the socket file.
    void stop();
    // Removes the socket file, if it is still the one bound here; safe from
    // any thread, for a process that exits without stop().
    void removeSocketFile() const;

    // Handles one request line and returns its reply (exposed for tests).
    Json handle(const Json& request);

private:
    struct Client;
    void serve();
    void acceptClient();
    void dropClient(Client* client);
    bool serveClient(Client& client);
    static bool writeLine(int fd, const std::string& line);
    Json onMain(const std::function<Json()>& fn);
    void settle();
    Json clocks() const;

    SimPlatform& sim_;
    Hooks hooks_;
    std::string path_;
    dev_t boundDevice_ = 0;
    ino_t boundInode_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Guards the list against the trace sink (any thread) and every write.
    std::mutex clientsMu_;
    std::vector<std::unique_ptr<Client>> clients_;
};

} // namespace zelto
