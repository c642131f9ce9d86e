// An event of the ring accessory: a JSON object that carries its own `type`
// and is written as the event line unchanged.
#pragma once

#include "support/json.h"

namespace zelto {

class RingEvent {
public:
    explicit RingEvent(Json object) : object_(std::move(object)) {}

    const Json& object() const { return object_; }

    bool operator==(const RingEvent&) const = default;

private:
    Json object_;
};

} // namespace zelto
