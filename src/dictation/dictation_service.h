// Push-to-talk dictation's front door: routes the parent's dictation
// commands to the key listener, the capture, the focus reader and the
// paster, remembers where the last eight focus queries found the focus,
// tracks the application the user was in before the parent came to the
// front, and reports and requests the permissions dictation needs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/app_registry.h"
#include "platform/stage_manager_watch.h"
#include "protocol/dictation_wire.h"

namespace zelto {

struct DictationCommand;
struct HelperEvent;
struct Platform;
class Executor;
class DictationKeyListener;
class DictationCapture;
class FocusReading;
class DictationPaster;
class PasteboardAccess;
class PasteOrder;

// The application the user works in, and the parent's own activations,
// so that the parent's bar can hand the focus back. Times are milliseconds
// since 1970.
template <typename App>
struct FrontApp {
    struct HostActivation {
        int64_t at = 0;
        std::optional<App> before;
    };
    std::optional<App> user;
    std::optional<int64_t> lastPress;
    std::optional<HostActivation> hostActivation;

    // An application came to the front at `now`.
    void activated(const App& app, bool isParent, int64_t now) {
        if (isParent) {
            if (lastPress && withinPressWindow(now, *lastPress)) return;
            hostActivation = HostActivation{now, user};
            user = app;
            return;
        }
        user = app;
        hostActivation.reset();
    }
    // The parent reports a press on its bar at `at`.
    void barPress(int64_t at) {
        lastPress = at;
        if (hostActivation && withinPressWindow(hostActivation->at, at)) {
            user = hostActivation->before;
            hostActivation.reset();
        }
    }
    // 0 <= later - earlier <= 400, without overflow.
    static bool withinPressWindow(int64_t later, int64_t earlier) {
        int64_t difference;
        if (__builtin_sub_overflow(later, earlier, &difference)) return false;
        return difference >= 0 && difference <= 400;
    }
};

namespace DictationPermissions {
std::string paneURL(PermissionKind kind);
}

class DictationService {
public:
    using Emit = std::function<void(const HelperEvent&)>;
    struct Settings {
        // The focus reader's short waits sleep the thread they run on; on
        // virtual time they pass at once, as nothing else can move while a
        // task waits.
        bool waitsSleep = true;
    };
    // `stageManager`: the strip watch it follows while dictation keys are on.
    static std::unique_ptr<DictationService> live(Emit emit, Platform& platform,
                                                  std::shared_ptr<StageManagerWatch> stageManager,
                                                  Settings settings);
    ~DictationService();

    void handle(const DictationCommand& command);
    void shutdown();

    PermissionReport report() const;

private:
    DictationService(Emit emit, Platform& platform, std::shared_ptr<StageManagerWatch> stageManager,
                     Settings settings);
    void request(PermissionKind kind);
    void switchOnAccessibility(int32_t pid);
    void activated(const RunningApp& app);

    struct State;

    Emit emit_;
    Platform& platform_;
    std::shared_ptr<DictationKeyListener> keys_;
    std::shared_ptr<DictationCapture> capture_;
    std::shared_ptr<FocusReading> focus_;
    std::shared_ptr<DictationPaster> paster_;
    std::shared_ptr<PasteboardAccess> pasteboard_;
    std::function<uint16_t()> vKeyCode_;
    std::unique_ptr<StageManagerWatch::Follower> stageManager_;
    std::shared_ptr<Executor> queue_;
    std::shared_ptr<Executor> accessibility_;
    // Focus queries are read here, in order.
    std::shared_ptr<Executor> focusQueue_;
    // The last focus queries and the operations waiting for one; touched
    // only on queue_.
    std::shared_ptr<PasteOrder> order_;
    bool askedForAccessibility_ = false;
    FrontApp<RunningApp> frontApp_;
    int32_t parentPid_ = 0;
    std::shared_ptr<void> activations_;
    bool dictationOn_ = false;
};

} // namespace zelto
