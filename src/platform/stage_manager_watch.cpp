/*
 * Polls the strip for a set of followers and tells each one the side to keep clear when it differs
 * from what that follower last heard. Public calls only post work to the queue, where all changes
 * to users and timer happen. The timer exists while somebody wants reports: `start` creates it and
 * `settle` drops it.
 */
#include "platform/stage_manager_watch.h"

#include <algorithm>

namespace zelto {

std::shared_ptr<StageManagerWatch> StageManagerWatch::make(std::function<StageManagerStrip::Reading()> read,
                                                           Runtime& runtime) {
    return std::shared_ptr<StageManagerWatch>(
        new StageManagerWatch(std::move(read), runtime.makeQueue("com.tovenlabs.zelto.stage-manager")));
}

std::unique_ptr<StageManagerWatch::Follower> StageManagerWatch::follow(std::function<void(Edge)> emit) {
    auto user = std::make_shared<User>();
    user->emit = std::move(emit);
    // Posted before any start of this follower can be, so the user is in the list by the time its
    // first reading is reported.
    queue_->post([self = shared_from_this(), weak = std::weak_ptr<User>(user)] { self->users_.push_back(weak); });
    return std::unique_ptr<Follower>(new Follower(shared_from_this(), std::move(user)));
}

void StageManagerWatch::Follower::start() {
    watch_->queue_->post([watch = watch_, user = user_] { watch->start(user); });
}

void StageManagerWatch::Follower::stop() {
    watch_->queue_->post([watch = watch_, user = user_] { watch->stop(user); });
}

void StageManagerWatch::start(const std::shared_ptr<User>& user) {
    // Forgetting the last report makes the next reading go out even if the side is unchanged.
    user->said.reset();
    if (user->wants) return; // reported at the next tick
    user->wants = true;
    if (!timer_.valid() || timer_.isCancelled()) {
        // The timer must not own the watch, or the two would keep each other alive.
        std::weak_ptr<StageManagerWatch> weak = shared_from_this();
        timer_ = queue_->postRepeating(1.0, [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->settle();
            // `settle` may just have dropped the timer because the last follower left; then there
            // is nobody to read for.
            if (self->timer_.valid()) self->look();
        });
    }
    look(); // the first tick is now
}

void StageManagerWatch::stop(const std::shared_ptr<User>& user) {
    user->wants = false;
    settle();
}

void StageManagerWatch::settle() {
    std::erase_if(users_, [](const std::weak_ptr<User>& user) { return user.expired(); });
    bool wanted = std::any_of(users_.begin(), users_.end(), [](const std::weak_ptr<User>& weak) {
        auto user = weak.lock();
        return user && user->wants;
    });
    if (wanted) return;
    timer_.cancel();
    timer_ = {};
}

void StageManagerWatch::look() {
    auto reading = read_();
    // Kept for later readings that have no measurement of their own.
    if (reading.measured) lastMeasured_ = reading.measured;
    Edge side = StageManagerStrip::avoid(reading, reading.measured ? reading.measured : lastMeasured_);
    for (auto& weak : users_) {
        auto user = weak.lock();
        // `said` has two layers: an absent outer value means nothing was reported yet, an absent
        // inner one means no side was to be avoided. So a first result of "no side" is still
        // emitted.
        if (!user || !user->wants || (user->said && *user->said == side)) continue;
        user->said = side;
        user->emit(side);
    }
}

} // namespace zelto
