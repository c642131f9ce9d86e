// Stand-in services on the private system bus that tools/test.sh starts
// (tools/system-bus.sh; DBUS_SYSTEM_BUS_ADDRESS, and ZELTO_TEST_SYSTEM_BUS so
// that a machine's own system bus is never touched).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelto::testing {

// Whether the private bus is there to use.
bool privateSystemBus();

// A program that owns `name` on the bus while it runs (none: a program that
// only listens); stopped with the object.
class BusStandin {
public:
    BusStandin(const std::vector<std::string>& argv, const std::string& name);
    ~BusStandin();
    BusStandin(const BusStandin&) = delete;
    BusStandin& operator=(const BusStandin&) = delete;
    // Whether the program owns the name on the bus.
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

private:
    void waitUntilReleased() const;
    std::string name_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// `gdbus call` on the private bus; its printed reply (empty on failure).
std::string busCall(const std::string& destination, const std::string& path, const std::string& method,
                    const std::vector<std::string>& args = {});
bool nameOnBus(const std::string& name);

} // namespace zelto::testing
