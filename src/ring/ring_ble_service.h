// The ring's single entry point: keeps at most one link, stamps it with a
// generation and lets only the current link's events reach the parent.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ring/ring_link_control.h"

namespace zelto {

struct HelperEvent;
struct Platform;
struct RingCommand;
class UserDefaults;

class RingBLEService {
public:
    using Emit = std::function<void(const HelperEvent&)>;
    using MakeLink =
        std::function<std::shared_ptr<RingLinkControl>(const std::string& generation, Emit gate)>;

    // The controller id is kept in `defaults`; its key comes from the data
    // folder the parent set (else the program's name).
    RingBLEService(Emit emit, Platform& platform, std::shared_ptr<UserDefaults> defaults,
                   const std::optional<std::filesystem::path>& dataDirectory);
    // With another link factory (tests).
    RingBLEService(Emit emit, MakeLink makeLink);

    void handle(const RingCommand& command);
    // Calls `completion` exactly once, when the ring side has finished.
    void shutdown(std::function<void()> completion);

    const std::string& generation() const { return state_->generation; }
    RingLinkControl* link() const { return link_.get(); }

private:
    void replaceLink();

    // What the generation gate of every link reads; outlives the service.
    struct State {
        std::string generation;
        Emit emit;
    };
    std::shared_ptr<RingLinkControl> link_;
    std::shared_ptr<State> state_;
    MakeLink makeLink_;
};

} // namespace zelto
