#include "bus_standin.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zelto::testing {

namespace {

// Wraps a word for the shell. A quote inside closes the string, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Returns nothing when the command exits with an error, even if it had printed something.
std::string output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        if (::pclose(p) != 0) return {};
    }
    return out;
}

} // namespace

bool privateSystemBus() {
    return std::getenv("ZELTO_TEST_SYSTEM_BUS") && std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
}

std::string busCall(const std::string& destination, const std::string& path, const std::string& method,
                    const std::vector<std::string>& args) {
    std::string command = "gdbus call --system --timeout 5 --dest " + quoted(destination) + " --object-path " +
                          quoted(path) + " --method " + quoted(method);
    for (auto& a : args) command += " " + quoted(a);
    return output(command + " 2>/dev/null");
}

// A bus that cannot be reached also gives false, since the empty reply holds no "true".
bool nameOnBus(const std::string& name) {
    return busCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", {name})
               .find("true") != std::string::npos;
}

BusStandin::BusStandin(const std::vector<std::string>& argv, const std::string& name) : name_(name) {
    pid_ = ::fork();
    if (pid_ == 0) {
        // What the stand-in prints of its calls is not the test's output.
        if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // With no name to wait for, the program counts as ready as soon as it is forked.
    if (name.empty()) {
        ready_ = true;
        return;
    }
    // Ready once the name is this process's: a stand-in that a test before
    // this one stopped may still own it until the bus sees it gone.
    const std::string owner = "(uint32 " + std::to_string(pid_) + ",)";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string pid = busCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus.GetConnectionUnixProcessID", {name});
        // For process 812 the reply must hold "(uint32 812,)"; the closing ",)" keeps 812 from
        // matching 8123.
        if (pid.find(owner) != std::string::npos) {
            ready_ = true;
            return;
        }
        // The program ended early and has been reaped here, so its id is cleared to keep the
        // destructor from signalling it.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

BusStandin::~BusStandin() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Allows about five seconds, 50 times 100 ms, before SIGKILL.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            waitUntilReleased();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    waitUntilReleased();
}

void BusStandin::waitUntilReleased() const {
    // Gone only once the bus says so: the next test sees no stand-in of this one.
    for (int i = 0; i < 50 && !name_.empty() && nameOnBus(name_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace zelto::testing
