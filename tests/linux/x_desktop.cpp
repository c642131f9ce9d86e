/*
 * Gives desktop tests an X session of their own and a scripted child program to type into. A
 * session script prints NAME=VALUE lines, which go into this process's environment so that later
 * shell commands and children reach that desktop; the destructor puts the old values back. The
 * child is driven over two pipes, line by line, and its answers are buffered, split at newlines
 * and used up by waiting for an expected one. The desktop must be in the environment before the
 * child starts, because its variables are copied then.
 */
#include "common/build_paths.h"
#include "x_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zelto::testing {

std::optional<std::string> missingDesktop() {
    if (!std::getenv("ZELTO_TEST_X_SESSION")) return "no private X desktop (tools/x-session.sh; tools/test.sh starts one)";
    if (!std::getenv("DISPLAY")) return "DISPLAY is not set";
    return std::nullopt;
}

int shell(const std::string& command) { return std::system(command.c_str()); }

namespace {

std::string output(const std::string& command) {
    std::string out;
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char chunk[512];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
        ::pclose(f);
    }
    return out;
}

const std::string kSessionScript = zelto::testing::build::sourceRoot() + "/tools/x-session.sh";

} // namespace

PrivateDesktop::PrivateDesktop() {
    std::string lines = output(kSessionScript + " start " + dir_.path().string() + " 2>/dev/null");
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        std::string line = lines.substr(start, end - start);
        start = end + 1;
        // Only the first '=' splits, since a value may hold more:
        // DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/bus gives the value unix:path=/tmp/bus.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        const char* old = std::getenv(name.c_str());
        // nullopt records that the name was unset, so that the destructor removes it again instead
        // of leaving it empty.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), line.substr(eq + 1).c_str(), 1);
    }
    // An inherited DISPLAY is not enough: the script must also have printed at least one setting.
    running_ = std::getenv("DISPLAY") && !saved_.empty();
}

PrivateDesktop::~PrivateDesktop() {
    shell(kSessionScript + " stop " + dir_.path().string() + " >/dev/null 2>&1");
    for (auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

// Collects the process tree level by level before killing any of it, because children of a dead
// parent are reparented and --ppid would no longer find them. False when nobody owns the name.
bool PrivateDesktop::killAccessibilityBus() {
    // The launcher owns org.a11y.Bus; its bus and the registry are its descendants.
    return shell("launcher=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / "
                 "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.Bus | awk '{print $2}'); "
                 "[ -n \"$launcher\" ] || exit 1; all=$launcher; next=$launcher; "
                 "while [ -n \"$next\" ]; do next=$(for p in $next; do ps -o pid= --ppid $p; done); all=\"$all $next\"; done; "
                 "kill -KILL $all") == 0;
}

bool setDesktopAccessibility(bool on) {
    return shell(std::string("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                             "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled "
                             "variant:boolean:") +
                 (on ? "true" : "false") + " >/dev/null") == 0;
}

bool eventually(const std::function<bool()>& done, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the clock, so it runs at least once, and once more after the
    // last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TextApp::TextApp(std::vector<std::string> extra, const std::string& script, double readySeconds) {
    int in[2], out[2];
    // Close-on-exec keeps the child from holding the parent's ends open; the copies dup2 makes on
    // 0 and 1 lack the flag and survive exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        const std::string path = zelto::testing::build::sourceRoot() + "/tests/linux/" + script;
        std::vector<std::string> env{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
        for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "HOME", "AT_SPI_BUS_ADDRESS"})
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execle("/usr/bin/python3", "python3", path.c_str(), nullptr, envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    // exec keeps the pid, so the line must carry the number fork returned. If exec fails it never
    // comes, and ready_ stays false.
    ready_ = saw("ready " + std::to_string(pid_), readySeconds);
}

TextApp::~TextApp() {
    // With pid_ still -1, kill would signal every process this user may signal. SIGCONT goes first
    // below because a stopped process would not act on SIGTERM, and waitpid would block.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(in_);
    ::close(out_);
}

void TextApp::send(const std::string& line) {
    std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) < 0) return;
}

bool TextApp::focus(const std::string& name) {
    send("focus " + name);
    return saw("focused " + name);
}

void TextApp::readAvailable(int timeoutMs) {
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0) return;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return;
    buffer_.append(chunk, size_t(n));
    size_t end;
    // An unfinished line stays in buffer_ for the next read: "focu" yields nothing until "sed
    // note" and its newline follow.
    while ((end = buffer_.find('\n')) != std::string::npos) {
        lines_.push_back(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
    }
}

bool TextApp::saw(const std::string& line, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (auto it = std::find(lines_.begin(), lines_.end(), line); it != lines_.end()) {
            // Drops the match and the lines before it, so waits must follow the order of output:
            // with a, b, c collected, waiting for b leaves only c.
            lines_.erase(lines_.begin(), it + 1);
            return true;
        }
        if (std::chrono::steady_clock::now() > until) return false;
        readAvailable(50);
    }
}

std::vector<std::string> TextApp::lines() {
    readAvailable(0);
    return lines_;
}

} // namespace zelto::testing
