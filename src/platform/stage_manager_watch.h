// Reads the Stage Manager strip every second on a queue of its own while at
// least one follower wants it, and reports the side to keep clear to each
// follower once after its every start and then on change. One watch serves
// everything that keeps clear of the strip.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/stage_manager_strip.h"
#include "runtime/runtime.h"

namespace zelto {

class StageManagerWatch : public std::enable_shared_from_this<StageManagerWatch> {
public:
    using Edge = std::optional<StageManagerStrip::Edge>;
    class Follower;

    static std::shared_ptr<StageManagerWatch> make(std::function<StageManagerStrip::Reading()> read,
                                                   Runtime& runtime);
    // A new user of the strip, stopped. `emit` runs on the watch's queue.
    std::unique_ptr<Follower> follow(std::function<void(Edge)> emit);

private:
    struct User {
        std::function<void(Edge)> emit;
        bool wants = false;
        // Absent: nothing reported since the last start.
        std::optional<Edge> said;
    };

    StageManagerWatch(std::function<StageManagerStrip::Reading()> read, std::shared_ptr<Executor> queue)
        : read_(std::move(read)), queue_(std::move(queue)) {}
    // On the queue.
    void start(const std::shared_ptr<User>& user);
    void stop(const std::shared_ptr<User>& user);
    // Forgets followers that are gone and stops reading once nobody wants it.
    void settle();
    void look();

    std::function<StageManagerStrip::Reading()> read_;
    std::shared_ptr<Executor> queue_;
    // Touched only on queue_.
    std::vector<std::weak_ptr<User>> users_;
    Edge lastMeasured_;
    TimerHandle timer_;
};

// One user's hold on the watch; dropping it stops its reports.
class StageManagerWatch::Follower {
public:
    void start();
    void stop();

private:
    friend class StageManagerWatch;
    Follower(std::shared_ptr<StageManagerWatch> watch, std::shared_ptr<User> user)
        : watch_(std::move(watch)), user_(std::move(user)) {}

    std::shared_ptr<StageManagerWatch> watch_;
    std::shared_ptr<User> user_;
};

} // namespace zelto
