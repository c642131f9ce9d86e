/*
 * Connects the parent's dictation commands to the key listener, capture, paster, focus reader and
 * permissions, and sends answers back through one emit function. The constructor builds the parts
 * and begins following application activations; handle then dispatches each command. Pastes,
 * Returns and copies run on queue_ through the shared PasteOrder, which is touched only there,
 * while slow focus reads and accessibility messages have queues of their own. Activations arrive
 * on the main executor and share frontApp_ and dictationOn_ with handle without a lock, so handle
 * must run there too.
 */
#include "dictation/dictation_service.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "capture/microphone_source.h"
#include "dictation/dictation_capture.h"
#include "dictation/focus_reader.h"
#include "dictation/key_listener.h"
#include "dictation/paste_order.h"
#include "dictation/paster.h"
#include "platform/accessibility.h"
#include "platform/permissions.h"
#include "platform/platform.h"
#include "platform/workspace.h"
#include "protocol/dictation_command.h"
#include "protocol/helper_event.h"
#include "runtime/runtime.h"
#include "support/log.h"
#include "support/overloaded.h"

namespace zelto {

namespace {

constexpr const char* kDictationLog = "dictation";

// The parent sees three states, so a restriction is reported as a denial. The return after the
// switch covers values outside the enum.
PermissionState permissionState(PermissionStatus status) {
    switch (status) {
    case PermissionStatus::granted: return PermissionState::granted;
    case PermissionStatus::notDetermined: return PermissionState::notDetermined;
    case PermissionStatus::denied:
    case PermissionStatus::restricted: return PermissionState::denied;
    }
    return PermissionState::denied;
}

// Accessibility trust is only a yes or no, so whether the user was already asked separates denied
// from not determined.
PermissionReport permissionReport(const Platform& platform, bool askedForAccessibility) {
    PermissionReport r;
    r.microphone = permissionState(platform.permissions->status(Permission::microphone));
    r.accessibility = platform.accessibility->isProcessTrusted() ? PermissionState::granted
                      : askedForAccessibility                    ? PermissionState::denied
                                                                 : PermissionState::notDetermined;
    r.inputMonitoring = permissionState(platform.permissions->status(Permission::inputMonitoring));
    return r;
}

// Rounds to whole nanoseconds before dividing, so a tiny floating-point error cannot lose a
// millisecond. The division then truncates: 1.2349 s gives 1234.
int64_t uptimeMillis(const Runtime& runtime) { return std::llround(runtime.clock().host() * 1e9) / 1'000'000; }

} // namespace

std::string DictationPermissions::paneURL(PermissionKind kind) {
    std::string prefix = "x-apple.systempreferences:com.apple.preference.security?";
    switch (kind) {
    case PermissionKind::microphone: return prefix + "Privacy_Microphone";
    case PermissionKind::accessibility: return prefix + "Privacy_Accessibility";
    case PermissionKind::inputMonitoring: return prefix + "Privacy_ListenEvent";
    }
    return prefix;
}

std::unique_ptr<DictationService> DictationService::live(Emit emit, Platform& platform,
                                                         std::shared_ptr<StageManagerWatch> stageManager,
                                                         Settings settings) {
    return std::unique_ptr<DictationService>(
        new DictationService(std::move(emit), platform, std::move(stageManager), settings));
}

DictationService::DictationService(Emit emit, Platform& platform, std::shared_ptr<StageManagerWatch> stageManager,
                                   Settings settings)
    : emit_(std::move(emit)), platform_(platform) {
    // Several closures below hold the runtime by reference, so it must outlive the parts that keep
    // them.
    Runtime& runtime = *platform.runtime;
    keys_ = DictationKeyListener::make(emit_, DictationKeyListener::TapSystem::live(platform.keyEvents), runtime);

    auto permissions = platform.permissions;
    capture_ = DictationCapture::make({
        runtime.makeQueue("com.tovenlabs.zelto.dictation-capture"),
        std::make_shared<MicrophoneSource>(std::make_shared<SystemMicrophoneHAL>(platform), platform),
        DictationDevices::system(platform.audioHardware),
        [permissions] { return permissionState(permissions->status(Permission::microphone)); },
        [&runtime] { return uptimeMillis(runtime); },
        3.0,
        emit_,
    });

    auto board = std::make_shared<SystemPasteboard>(platform.pasteboard, [&runtime] { return uptimeMillis(runtime); });
    pasteboard_ = board;
    queue_ = runtime.makeQueue("com.tovenlabs.zelto.dictation-paste");
    accessibility_ = runtime.makeQueue("com.tovenlabs.zelto.dictation-accessibility");
    focusQueue_ = runtime.makeQueue("com.tovenlabs.zelto.dictation-focus");
    order_ = std::make_shared<PasteOrder>();
    // Seeded by hand because the observer below reports only later activations.
    frontApp_.user = platform.workspace->frontmostApplication();

    auto sink = emit_;
    stageManager_ = stageManager->follow([sink](StageManagerWatch::Edge edge) { sink(HelperEvent::StageManager{edge}); });

    focus_ = std::make_shared<AXFocusReader>(platform.accessibility, platform.workspace,
                                             [sleeps = settings.waitsSleep](double seconds) {
        // With waitsSleep off the reader's waits return at once.
        if (sleeps) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    });
    // Weak, so the paster's delay function does not keep the queue alive; once the queue is gone,
    // the delayed action is dropped.
    std::weak_ptr<Executor> pasteQueue = queue_;
    paster_ = DictationPaster::make(focus_, pasteboard_, std::make_shared<CGEventKeyPoster>(platform.keyEvents),
                                    [pasteQueue](double seconds, std::function<void()> action) {
                                        if (auto q = pasteQueue.lock()) q->postAfter(seconds, std::move(action));
                                    });
    auto layouts = platform.keyboardLayouts;
    // Looks the key up on each call, so a changed keyboard layout applies to the next paste.
    vKeyCode_ = [layouts] { return KeyboardLayout::vKeyCode(*layouts); };

    // Needed before the observer starts, since activated compares each application with it.
    parentPid_ = platform.workspace->parentPid();
    activations_ = platform.workspace->observeActivations(runtime.main(), [this](const RunningApp& app) { activated(app); });
}

// The observer's callback holds a bare this, so it is removed before any other member is
// destroyed.
DictationService::~DictationService() { activations_.reset(); }

// Notes the activation with its wall time in milliseconds and whether it is the parent itself.
// While dictation is on, each application coming to the front also gets its accessibility switched
// on.
void DictationService::activated(const RunningApp& app) {
    auto now = static_cast<int64_t>(std::floor(platform_.runtime->clock().wall() * 1000));
    frontApp_.activated(app, app.pid == parentPid_, now);
    if (dictationOn_) switchOnAccessibility(app.pid);
}

// Some applications build their accessibility tree only when this attribute is set. The call waits
// on the other process, so it runs on its own queue, and the 0.3 second timeout must be set before
// the attribute.
void DictationService::switchOnAccessibility(int32_t pid) {
    accessibility_->post([ax = platform_.accessibility, pid] {
        auto app = ax->application(pid);
        ax->setMessagingTimeout(app, 0.3);
        ax->setAttribute(app, "AXManualAccessibility", true);
    });
}

PermissionReport DictationService::report() const { return permissionReport(platform_, askedForAccessibility_); }

// Asks the system while the answer is open and otherwise opens the settings pane, because macOS
// does not show its prompt again after a refusal. A granted permission just produces a report.
void DictationService::request(PermissionKind kind) {
    auto& permissions = *platform_.permissions;
    auto emitReport = [this] { emit_(HelperEvent::Permissions{report()}); };
    switch (kind) {
    case PermissionKind::microphone: {
        auto status = permissions.status(Permission::microphone);
        if (status == PermissionStatus::notDetermined) {
            // Answered only once the user has decided.
            auto emit = emit_;
            auto& platform = platform_;
            bool asked = askedForAccessibility_;
            // The closure copies emit and the asked flag instead of holding this, because the
            // answer may come much later. Only the platform must still exist then.
            permissions.request(Permission::microphone, [emit, &platform, asked](PermissionStatus) {
                emit(HelperEvent::Permissions{permissionReport(platform, asked)});
            });
            return;
        }
        if (status != PermissionStatus::granted) platform_.workspace->openURL(DictationPermissions::paneURL(kind));
        return emitReport();
    }
    case PermissionKind::accessibility:
        if (!platform_.accessibility->isProcessTrusted()) {
            // The first request shows the system prompt, later ones open the pane. The flag is set
            // before the report, so an untrusted process then reads as denied.
            if (askedForAccessibility_) {
                platform_.workspace->openURL(DictationPermissions::paneURL(kind));
            } else {
                askedForAccessibility_ = true;
                platform_.accessibility->isProcessTrustedWithPrompt(true);
            }
        }
        return emitReport();
    case PermissionKind::inputMonitoring: {
        auto status = permissions.status(Permission::inputMonitoring);
        // Unlike the microphone, this report does not wait for the user's answer, so it can still
        // say not determined.
        if (status == PermissionStatus::notDetermined)
            permissions.request(Permission::inputMonitoring, [](PermissionStatus) {});
        else if (status != PermissionStatus::granted)
            platform_.workspace->openURL(DictationPermissions::paneURL(kind));
        return emitReport();
    }
    }
}

// Work that outlives this call captures copies of the shared pointers and of the command, since
// both the service and the command may be gone when it runs.
void DictationService::handle(const DictationCommand& command) {
    using D = DictationCommand;
    auto emit = emit_;
    auto order = order_;
    std::visit(
        Overloaded{
            [&](const D::DictationKeys& c) {
                keys_->configure(c.enabled, c.toggle, c.hold);
                dictationOn_ = c.enabled;
                if (c.enabled) {
                    stageManager_->start();
                    // The front application was activated before dictation came on, so activated
                    // did not switch it on.
                    if (auto front = platform_.workspace->frontmostApplication()) switchOnAccessibility(front->pid);
                } else {
                    stageManager_->stop();
                }
            },
            [&](const D::DictationActive& c) { keys_->setDictationActive(c.active); },
            [&](const D::DictationStart& c) { capture_->start(c.id, c.deviceUID); },
            [&](const D::DictationStop& c) { capture_->stop(c.id); },
            [&](const D::FocusQuery& c) {
                // Read on a queue of its own: an application that has only
                // just shown up may take seconds to show its focus, and
                // pastes and Returns that do not name this query go ahead.
                auto number = std::make_shared<uint64_t>(0);
                // Registered on the paste queue before the read starts, so a later paste naming
                // this query finds it known. The shared number is written and read only on that
                // queue, and asked runs ahead of answered because it is posted first.
                queue_->post([order, number, id = c.requestID] { *number = order->asked(id); });
                focusQueue_->post([focus = focus_, order, number, queue = queue_, emit, id = c.requestID] {
                    FocusReport report = focus->read();
                    logInfo(kDictationLog, "focus " + report.logLine());
                    // Remembered before the parent can name it.
                    queue->post([order, number, target = report.target] { order->answered(*number, target); });
                    emit(HelperEvent::Focus{id, report});
                });
            },
            [&](const D::WatchReturnGuard& c) { keys_->watchReturnGuard(c.requestID); },
            [&](const D::CancelReturnGuard& c) { keys_->cancelReturnGuard(c.requestID); },
            [&](const D::PressReturn& command) {
                queue_->post([paster = paster_, keys = keys_, emit, order, c = command] {
                    order->run(c.target, [paster, keys, emit, c](DictationPaster::Target target) {
                        // A guarded Return must say where it goes; without a target it fails at
                        // once and no key is pressed.
                        if (c.guardID && !c.target)
                            return emit(HelperEvent::PasteResult{c.requestID, false, PasteFailure::failed, false});
                        DictationPaster::Guard guarded;
                        // The press is handed to the guard, which makes it only if still armed and
                        // returns the result. Without a guardID the function stays empty and the
                        // Return is unguarded.
                        if (c.guardID)
                            guarded = [keys, guardID = *c.guardID](const std::function<void()>& press) {
                                return keys->returnGuard().pressIfArmed(guardID, press);
                            };
                        paster->pressReturn(std::move(target), guarded,
                                            [emit, id = c.requestID](const DictationPaster::Outcome& o) {
                                                emit(HelperEvent::PasteResult{id, o.ok, o.reason, false});
                                            });
                    });
                });
            },
            [&](const D::Paste& command) {
                // Looked up on the calling thread before the post, so the paste uses the layout in
                // force when the command arrived, even if it waits for its target.
                uint16_t vKey = vKeyCode_();
                queue_->post([paster = paster_, emit, order, c = command, vKey] {
                    order->run(c.target, [paster, emit, c, vKey](DictationPaster::Target target) {
                        paster->paste(c.text, vKey, std::move(target),
                                      [emit, id = c.requestID](const DictationPaster::Outcome& o) {
                                          emit(HelperEvent::PasteResult{id, o.ok, o.reason, o.restored});
                                      });
                    });
                });
            },
            [&](const D::Copy& c) {
                // A copy has no target but still passes through the queue and the order, so it
                // takes its turn among the pastes that use the same pasteboard.
                queue_->post([board = pasteboard_, order, text = c.text] {
                    order->run(std::nullopt, [board, text](DictationPaster::Target) { board->copy(text); });
                });
            },
            [&](const D::BarPress& c) { frontApp_.barPress(c.at); },
            [&](const D::RequestPermission& c) { request(c.which); },
            [&](const D::HostChosen&) {
                // Makes the parent the application that ReturnFocus brings back and clears the
                // stored host activation.
                frontApp_.user = platform_.workspace->runningApplication(parentPid_);
                frontApp_.hostActivation.reset();
            },
            [&](const D::ReturnFocus&) {
                // The remembered application may have quit since, in which case focus stays where
                // it is.
                if (frontApp_.user && !platform_.workspace->isTerminated(frontApp_.user->pid))
                    platform_.workspace->activate(frontApp_.user->pid);
            },
            [&](const D::Permissions&) {
                keys_->retry();
                emit_(HelperEvent::Permissions{report()});
            },
        },
        command.value);
}

// Stops the key listener and the stage manager watch; the activation observer stays until the
// destructor.
void DictationService::shutdown() {
    keys_->shutdown();
    stageManager_->stop();
}

} // namespace zelto
