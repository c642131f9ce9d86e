// The private X desktop that tools/test.sh starts (tools/x-session.sh:
// DISPLAY, DBUS_SESSION_BUS_ADDRESS, and ZELTO_TEST_X_SESSION so that a
// person's own desktop is never typed into), and the GTK text application
// the tests type and paste into. Tests skip, with a message, without one.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace zelto::testing {

// Whether the private desktop is there; otherwise why not.
std::optional<std::string> missingDesktop();

// A desktop of one test's own (tools/x-session.sh), for a test that changes
// what the whole server or session holds (a keymap, killed clients, a killed
// accessibility bus). While it lives, this process's DISPLAY,
// DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR name it.
class PrivateDesktop {
public:
    PrivateDesktop();
    ~PrivateDesktop();
    bool running() const { return running_; }
    // Kills the accessibility bus (its launcher, bus and registry); the
    // session bus starts it again when it is next asked for.
    bool killAccessibilityBus();

private:
    test::TempDir dir_;
    bool running_ = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
// Runs a shell command (xdotool, setxkbmap...); its exit status.
int shell(const std::string& command);
// Switches the desktop's accessibility (org.a11y.Status.IsEnabled) on or off.
bool setDesktopAccessibility(bool on);
// Polls `done` until it holds or `seconds` pass.
bool eventually(const std::function<bool()>& done, double seconds = 5);

// tests/linux/text_app.py, running: an entry `note`, a password entry
// `secret`, a button `done` and a terminal stand-in `term`. It runs the
// system's Python in an environment of only the desktop's variables: the
// caller's PATH and Python settings may name another Python without GTK.
class TextApp {
public:
    // `env`: more NAME=VALUE settings (NO_AT_BRIDGE=1 keeps it off the
    // accessibility bus). `script`, another program of tests/linux/ that
    // speaks the same lines (web_app.py: Chromium showing a page of fields),
    // given `readySeconds` to say it is ready.
    explicit TextApp(std::vector<std::string> env = {}, const std::string& script = "text_app.py",
                     double readySeconds = 20);
    ~TextApp();
    bool started() const { return pid_ > 0 && ready_; }
    pid_t pid() const { return pid_; }
    void send(const std::string& line);
    // Focuses a widget and waits until the application says so.
    bool focus(const std::string& name);
    // Waits for a line the application wrote; true when it came.
    bool saw(const std::string& line, double seconds = 5);
    std::vector<std::string> lines();
    void pause(bool stopped) { ::kill(pid_, stopped ? SIGSTOP : SIGCONT); }

private:
    void readAvailable(int timeoutMs);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool ready_ = false;
    std::string buffer_;
    std::vector<std::string> lines_;
};

} // namespace zelto::testing
