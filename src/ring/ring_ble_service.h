// The ring accessory. Discovery and the link join later; with no link,
// shutdown completes at once.
#pragma once

#include <functional>

namespace zelto {

struct HelperEvent;
struct Platform;
struct RingCommand;

class RingBLEService {
public:
    using Emit = std::function<void(const HelperEvent&)>;
    RingBLEService(Emit emit, Platform& platform);
    void handle(const RingCommand& command);
    void shutdown(std::function<void()> completion);

private:
    Emit emit_;
    Platform& platform_;
};

} // namespace zelto
