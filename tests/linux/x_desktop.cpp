#include "x_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace zelto::testing {

std::optional<std::string> missingDesktop() {
    if (!std::getenv("ZELTO_TEST_X_SESSION")) return "no private X desktop (tools/x-session.sh; tools/test.sh starts one)";
    if (!std::getenv("DISPLAY")) return "DISPLAY is not set";
    return std::nullopt;
}

int shell(const std::string& command) { return std::system(command.c_str()); }

bool setDesktopAccessibility(bool on) {
    return shell(std::string("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                             "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled "
                             "variant:boolean:") +
                 (on ? "true" : "false") + " >/dev/null") == 0;
}

bool eventually(const std::function<bool()>& done, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TextApp::TextApp() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        const std::string script = std::string(ZELTO_SOURCE_ROOT) + "/tests/linux/text_app.py";
        ::execl("/usr/bin/python3", "python3", script.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    ready_ = saw("ready " + std::to_string(pid_), 20);
}

TextApp::~TextApp() {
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
    while ((end = buffer_.find('\n')) != std::string::npos) {
        lines_.push_back(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
    }
}

bool TextApp::saw(const std::string& line, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (auto it = std::find(lines_.begin(), lines_.end(), line); it != lines_.end()) {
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
