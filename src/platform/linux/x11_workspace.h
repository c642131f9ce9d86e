// The workspace on an X display: the front application is the owner
// (_NET_WM_PID) of the window manager's active window (_NET_ACTIVE_WINDOW),
// its changes are told to the observers, an application is activated
// through the window manager, and URLs open with xdg-open. Which
// applications run, the parent process and the rest come from `base`; other
// applications' preferences are absent on X11.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/workspace.h"

namespace zelto {

class AppRegistry;

// Starts `argv` (the program looked up on PATH) with standard input, output
// and error on /dev/null, default signal handling and an empty signal mask,
// and reaps it when it ends. False when it could not start.
bool spawnDetached(const std::vector<std::string>& argv);

class X11Workspace final : public Workspace, public std::enable_shared_from_this<X11Workspace> {
public:
    static std::shared_ptr<X11Workspace> make(std::shared_ptr<X11Connection> connection, std::shared_ptr<Workspace> base,
                                              std::shared_ptr<AppRegistry> apps);
    ~X11Workspace() override;

    std::optional<RunningApp> frontmostApplication() const override;
    std::optional<RunningApp> runningApplication(int32_t pid) const override;
    std::vector<RunningApp> runningApplications(const std::string& bundleID) const override;
    bool isTerminated(int32_t pid) const override;
    bool activate(int32_t pid) override;
    Observer observeActivations(Executor& queue, std::function<void(const RunningApp&)> handler) override;
    int32_t parentPid() const override;
    // Opens http, https and mailto URLs with xdg-open; others are refused.
    void openURL(const std::string& url) override;
    std::optional<Json> preference(const std::string& domain, const std::string& key) const override;

    // Reads the active window again and tells the observers when its owner changed.
    void refresh();

private:
    X11Workspace(std::shared_ptr<X11Connection> connection, std::shared_ptr<Workspace> base,
                 std::shared_ptr<AppRegistry> apps);
    std::optional<RunningApp> appOf(int32_t pid) const;
    std::optional<int32_t> activePid();
    // Follows the active window on the connection's server.
    void follow();

    struct Watch {
        Executor* queue;
        std::function<void(const RunningApp&)> handler;
    };

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<Workspace> base_;
    std::shared_ptr<AppRegistry> apps_;
    int listener_ = 0;
    int reconnect_ = 0;
    mutable std::mutex mu_;
    std::optional<int32_t> front_;
    std::map<int, std::shared_ptr<Watch>> watches_;
    int nextWatch_ = 1;
};

} // namespace zelto
