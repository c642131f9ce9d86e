// The dictation service on the simulated desktop with real queues: a focus
// query that takes its time (an application new to the helper shows its
// focus only after a while) holds up no paste or Return that does not need it.
#include "dictation/dictation_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/accessibility.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_world.h"
#include "platform/stage_manager_strip.h"
#include "platform/stage_manager_watch.h"
#include "protocol/dictation_command.h"
#include "protocol/helper_event.h"
#include "runtime/runtime.h"

namespace zelto {
namespace {

using namespace std::chrono_literals;

// The simulated accessibility, except that the first focus lookup after
// `holdNext` waits until `release`.
class HeldAccessibility final : public AccessibilityService {
public:
    explicit HeldAccessibility(std::shared_ptr<AccessibilityService> inner) : inner_(std::move(inner)) {}
    void holdNext() {
        std::lock_guard lock(mu_);
        armed_ = true;
    }
    void release() {
        std::lock_guard lock(mu_);
        held_ = false;
        changed_.notify_all();
    }
    // A lookup is waiting.
    bool waitForHeldLookup() {
        // False if no lookup is held within ten seconds. The predicate is checked before sleeping,
        // so a lookup that got there first is noticed too.
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, 10s, [this] { return waiting_ > 0; });
    }

    bool isProcessTrusted() const override { return inner_->isProcessTrusted(); }
    bool isProcessTrustedWithPrompt(bool prompt) override { return inner_->isProcessTrustedWithPrompt(prompt); }
    bool isSecureEventInputEnabled() const override { return inner_->isSecureEventInputEnabled(); }
    AXElementRef systemWide() override { return inner_->systemWide(); }
    AXElementRef application(int32_t pid) override { return inner_->application(pid); }
    void setMessagingTimeout(const AXElementRef& element, double seconds) override {
        inner_->setMessagingTimeout(element, seconds);
    }
    AXResult copyAttribute(const AXElementRef& element, const std::string& name) override {
        if (name == "AXFocusedUIElement") {
            std::unique_lock lock(mu_);
            if (armed_) {
                // Disarmed before waiting, so one call of holdNext() holds one lookup and others
                // pass straight through meanwhile.
                armed_ = false;
                held_ = true;
                ++waiting_;
                changed_.notify_all();
                // Waiting gives up mu_, which lets release() and waitForHeldLookup() in. There is
                // no timeout, so the calling thread stays blocked until release().
                changed_.wait(lock, [this] { return !held_; });
                --waiting_;
            }
        }
        // The lock has ended with the block above, so the real lookup never runs under mu_.
        return inner_->copyAttribute(element, name);
    }
    AXError setAttribute(const AXElementRef& element, const std::string& name, const AXValue& value) override {
        return inner_->setAttribute(element, name, value);
    }

private:
    std::shared_ptr<AccessibilityService> inner_;
    std::mutex mu_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool held_ = false;
    int waiting_ = 0;
};

// Carries events from the thread the service sends on to the test thread, which waits for them in
// answer().
class Events {
public:
    void add(const HelperEvent& e) {
        std::lock_guard lock(mu_);
        events_.push_back(e);
        changed_.notify_all();
    }
    // The event of type T for the request `id`, waiting a while for it.
    template <class T>
    std::optional<T> answer(const std::string& id) {
        std::unique_lock lock(mu_);
        std::optional<T> found;
        // Each wake-up scans the whole list, so an event that came before the call is found as
        // well. With several matches the last one is returned; after five seconds without one the
        // result is empty.
        changed_.wait_for(lock, 5s, [&] {
            for (const auto& e : events_)
                if (auto* r = std::get_if<T>(&e.value); r && r->requestID == id) found = *r;
            return found.has_value();
        });
        return found;
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<HelperEvent> events_;
};

TEST(DictationService, AReturnForAnEarlierQueryDoesNotWaitForASlowQuery) {
    std::shared_ptr<HeldAccessibility> held;
    SimOptions options;
    options.installers.push_back([&held](Platform& platform, SimWorld&) {
        // Wraps the accessibility service already on the platform, so this must happen before the
        // dictation service is built from that platform.
        held = std::make_shared<HeldAccessibility>(platform.accessibility);
        platform.accessibility = held;
    });
    std::string error;
    auto sim = makeSimPlatform(options, &error);
    ASSERT_TRUE(sim) << error;
    ASSERT_FALSE(sim->world->apply(Json::parse(R"({"permissions":{"accessibility":"granted"},
        "frontmost":{"app":{"pid":700,"bundleId":"com.example.Editor","name":"Editor"},
        "element":{"id":"body","role":"AXTextField","value":"Hello ","selectedRange":[6,0]}}})")));
    Events events;
    // Runs the runtime's main queue. The test thread only posts to it and waits, so the service is
    // built, used and destroyed on this one thread.
    std::thread mainThread([&sim] { sim->platform.runtime->run(); });
    auto stageManager = StageManagerWatch::make([] { return StageManagerStrip::Reading{}; }, *sim->platform.runtime);
    std::unique_ptr<DictationService> service;
    std::promise<void> built;
    sim->platform.runtime->main().post([&] {
        service = DictationService::live([&events](const HelperEvent& e) { events.add(e); }, sim->platform,
                                          stageManager, {});
        built.set_value();
    });
    // Holds the test until the service exists, so no command posted later meets a null pointer.
    built.get_future().wait();
    auto handle = [&](DictationCommand command) {
        // The command is captured by value because the posted task can run after handle() has
        // returned.
        sim->platform.runtime->main().post([&service, command] { service->handle(command); });
    };
    handle({DictationCommand::FocusQuery{"q1"}});
    // q1 has to be answered before the hold is armed, or its own lookup could be the one that gets
    // stuck.
    ASSERT_TRUE(events.answer<HelperEvent::Focus>("q1"));
    held->holdNext();
    handle({DictationCommand::FocusQuery{"q2"}});
    // Without this wait the Return could be handled before q2 started its lookup, and the test
    // would pass without proving anything.
    ASSERT_TRUE(held->waitForHeldLookup());
    // Named by no query still being read: goes ahead.
    handle({DictationCommand::Copy{"copied"}});
    handle({DictationCommand::PressReturn{"r1", "q1", std::nullopt}});
    // Waits up to five seconds while q2 is still held, so an answer here cannot be owed to q2
    // finishing.
    auto result = events.answer<HelperEvent::PasteResult>("r1");
    // Released before the result is checked, so the blocked lookup can finish and the teardown
    // below can go ahead even when the Return got no answer.
    held->release();
    EXPECT_TRUE(result) << "the Return waited for the slow query";
    std::promise<void> done;
    sim->platform.runtime->main().post([&] {
        service->shutdown();
        service.reset();
        done.set_value();
    });
    // The posted task uses local variables by reference, and the main queue must still be running
    // to execute it. Hence the order: wait for the teardown, stop the runtime, then join its
    // thread.
    done.get_future().wait();
    sim->platform.runtime->stop();
    mainThread.join();
}

} // namespace
} // namespace zelto
