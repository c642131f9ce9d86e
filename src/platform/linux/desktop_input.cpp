/*
 * Connects dictation to the X and accessibility services of a Linux desktop by replacing members
 * of an existing Platform. One key service object serves as key events, as keyboard layouts and as
 * the source of the input monitoring status; the accessibility object is likewise shared with the
 * permissions. Permission questions about those two are answered from live reachability, and
 * others go to the service that was installed before.
 */
#include "platform/linux/desktop_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/x11_keys.h"
#include "platform/linux/x11_pasteboard.h"
#include "platform/permissions.h"
#include "platform/platform.h"
#include "runtime/runtime.h"
#include "support/log.h"

namespace zelto {

namespace {

class DesktopInputPermissions final : public PermissionService {
public:
    DesktopInputPermissions(std::shared_ptr<PermissionService> others, std::shared_ptr<AtspiAccessibility> ax,
                            std::shared_ptr<X11KeyEvents> keys, Executor& main)
        : others_(std::move(others)), ax_(std::move(ax)), keys_(std::move(keys)), main_(main) {}

    PermissionStatus status(Permission which) const override {
        switch (which) {
        case Permission::accessibility:
            if (ax_->isProcessTrusted()) return PermissionStatus::granted;
            // Off but reachable can still be switched on by request(), so it is undecided; without
            // a bus there is nothing to ask.
            return ax_->busReachable() ? PermissionStatus::notDetermined : PermissionStatus::denied;
        case Permission::inputMonitoring:
            return keys_->serverReachable() ? PermissionStatus::granted : PermissionStatus::denied;
        default: return others_->status(which);
        }
    }

    void request(Permission which, std::function<void(PermissionStatus)> completion) override {
        if (which != Permission::accessibility && which != Permission::inputMonitoring)
            return others_->request(which, std::move(completion));
        if (which == Permission::accessibility) ax_->isProcessTrustedWithPrompt(true);
        // The status is read here, after the prompt above, and not when the task runs; completion
        // gets that value on the main executor.
        main_.post([status = status(which), completion = std::move(completion)] { completion(status); });
    }

private:
    std::shared_ptr<PermissionService> others_;
    std::shared_ptr<AtspiAccessibility> ax_;
    std::shared_ptr<X11KeyEvents> keys_;
    Executor& main_;
};

// A folder of this user's own for images read from the clipboard.
std::filesystem::path imageFolder() {
    // An unset or relative value falls through to the shared temporary folder, where the user id
    // keeps names apart: user 1000 gets zelto-clipboard-1000.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / "zelto-clipboard";
    return std::filesystem::temp_directory_path() / ("zelto-clipboard-" + std::to_string(::geteuid()));
}

} // namespace

void installDesktopInput(Platform& p) {
    auto keys = std::make_shared<X11KeyEvents>();
    auto ax = std::make_shared<AtspiAccessibility>();
    // Only logged: the services are installed regardless, and status() asks the server again each
    // time.
    if (!keys->serverReachable()) {
        const std::string line = "X server: not reachable (DISPLAY=" +
                                 std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") +
                                 "): no dictation keys and no pasting until it is";
        logAndSay(LogLevel::error, "platform", line);
    }
    p.keyEvents = keys;
    p.keyboardLayouts = keys;
    p.pasteboard = std::make_shared<X11Pasteboard>(std::string(), imageFolder());
    p.accessibility = ax;
    // The old permissions are passed in before the assignment replaces them, so the wrapper keeps
    // them alive; a second install would wrap the first.
    p.permissions = std::make_shared<DesktopInputPermissions>(p.permissions, ax, keys, p.runtime->main());
}

} // namespace zelto
