/*
 * Polls the strip and emits the side to avoid when it differs from the last one said. Start, stop
 * and the timer all work on the one queue, so the state needs no lock.
 */
#include "dictation/stage_manager_watch.h"

namespace zelto {

std::shared_ptr<StageManagerWatch> StageManagerWatch::make(std::function<StageManagerStrip::Reading()> read,
                                                           std::function<void(Edge)> emit, Runtime& runtime) {
    return std::shared_ptr<StageManagerWatch>(
        new StageManagerWatch(std::move(read), std::move(emit), runtime.makeQueue("com.tovenlabs.zelto.stage-manager")));
}

void StageManagerWatch::start() {
    queue_->post([self = shared_from_this()] {
        self->said_.reset();
        if (self->timer_.valid() && !self->timer_.isCancelled()) return;
        // Weak, so that the repeating timer does not keep the watch alive.
        std::weak_ptr<StageManagerWatch> weak = self;
        auto tick = [weak] {
            if (auto s = weak.lock()) s->look();
        };
        self->timer_ = self->queue_->postRepeating(1.0, tick);
        self->look(); // the first tick is now
    });
}

void StageManagerWatch::stop() {
    queue_->post([self = shared_from_this()] {
        self->timer_.cancel();
        self->timer_ = {};
    });
}

void StageManagerWatch::look() {
    auto reading = read_();
    // Kept for later readings that measure nothing.
    if (reading.measured) lastMeasured_ = reading.measured;
    Edge side = StageManagerStrip::avoid(reading, reading.measured ? reading.measured : lastMeasured_);
    // An absent side is a value too: said_ holding an empty Edge means "nothing to avoid" was
    // already reported.
    if (said_ && *said_ == side) return;
    said_ = side;
    emit_(side);
}

} // namespace zelto
