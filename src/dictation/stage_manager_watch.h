// Reads the Stage Manager strip every second on a queue of its own and
// reports the side to keep clear once after every start and then on change.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/stage_manager_strip.h"
#include "runtime/runtime.h"

namespace zelto {

class StageManagerWatch : public std::enable_shared_from_this<StageManagerWatch> {
public:
    using Edge = std::optional<StageManagerStrip::Edge>;

    // `emit` runs on the watch's queue.
    static std::shared_ptr<StageManagerWatch> make(std::function<StageManagerStrip::Reading()> read,
                                                   std::function<void(Edge)> emit, Runtime& runtime);
    void start();
    void stop();

private:
    StageManagerWatch(std::function<StageManagerStrip::Reading()> read, std::function<void(Edge)> emit,
                      std::shared_ptr<Executor> queue)
        : read_(std::move(read)), emit_(std::move(emit)), queue_(std::move(queue)) {}
    void look();

    std::function<StageManagerStrip::Reading()> read_;
    std::function<void(Edge)> emit_;
    std::shared_ptr<Executor> queue_;
    // Absent: nothing reported since the last start.
    std::optional<Edge> said_;
    Edge lastMeasured_;
    TimerHandle timer_;
};

} // namespace zelto
