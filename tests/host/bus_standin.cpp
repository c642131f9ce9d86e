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

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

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

bool nameOnBus(const std::string& name) {
    return busCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", {name})
               .find("true") != std::string::npos;
}

BusStandin::BusStandin(const std::vector<std::string>& argv, const std::string& name) {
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (nameOnBus(name)) {
            ready_ = true;
            return;
        }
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
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

} // namespace zelto::testing
