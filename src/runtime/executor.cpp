#include "runtime/runtime.h"

#include <stdexcept>

namespace zelto {

namespace {
Runtime* gRuntime = nullptr;

// Re-posts itself after each run. It holds its executor by pointer, which is
// safe only where the executor outlives its own running tasks and drops the
// timers of a queue that is gone (the simulated runtime); the real runtime
// repeats inside its loop instead.
struct Repeater : std::enable_shared_from_this<Repeater> {
    Executor* executor;
    double interval;
    Task task;
    std::shared_ptr<std::atomic<bool>> cancelled;
    void arm() {
        auto self = shared_from_this();
        // The inner handle is not kept: the shared flag is checked before each run.
        executor->postAfter(interval, [self] {
            if (self->cancelled->load()) return;
            self->task();
            if (!self->cancelled->load()) self->arm();
        });
    }
};
} // namespace

TimerHandle Executor::postRepeating(double interval, Task task) {
    auto r = std::make_shared<Repeater>();
    r->executor = this;
    r->interval = interval > 0 ? interval : 0.001;
    r->task = std::move(task);
    r->cancelled = std::make_shared<std::atomic<bool>>(false);
    r->arm();
    return TimerHandle(r->cancelled);
}

Runtime& runtime() {
    if (!gRuntime) throw std::logic_error("runtime not set");
    return *gRuntime;
}

void setRuntime(Runtime* runtime) { gRuntime = runtime; }

} // namespace zelto
