/*
 * Routes the parent's ring commands to the current link and filters what comes back. A connect
 * replaces the link and a scan reuses it while it is open; each new link gets a fresh generation,
 * and its events pass through a gate that compares this generation with the one in the shared
 * state. Commands that name a generation are dropped unless it is the current one, while accept
 * and stop are matched by capture id instead.
 */
#include "ring/ring_ble_service.h"

#include <cerrno>

#include "protocol/helper_event.h"
#include "protocol/ring_command.h"
#include "platform/platform.h"
#include "ring/ring_ble_link.h"
#include "ring/unavailable_ring_link.h"
#include "support/user_defaults.h"
#include "support/overloaded.h"
#include "support/text.h"

namespace zelto {

namespace {

// What the controller id's key comes from: the data directory the parent
// set, else the program's name.
std::string controllerSeed(const std::optional<std::filesystem::path>& dataDirectory) {
    if (dataDirectory) return dataDirectory->string();
    // A GNU extension declared in <cerrno>: the program's name without its directory.
    return program_invocation_short_name;
}

} // namespace

RingBLEService::RingBLEService(Emit emit, Platform& platform, std::shared_ptr<UserDefaults> defaults,
                               const std::optional<std::filesystem::path>& dataDirectory)
    : RingBLEService(std::move(emit), [&platform, defaults = std::move(defaults),
                                       seed = controllerSeed(dataDirectory)](const std::string& generation, Emit gate) {
          // Checked each time a link is made, not once at construction. The factory holds
          // `platform` by reference, so the platform must outlive this service.
          if (!platform.bluetooth)
              return std::shared_ptr<RingLinkControl>(
                  std::make_shared<UnavailableRingLink>(generation, std::move(gate), platform));
          RingBLELink::Environment environment;
          environment.runtime = platform.runtime;
          environment.bluetooth = platform.bluetooth.get();
          environment.defaults = defaults;
          environment.controllerSeed = seed;
          return std::shared_ptr<RingLinkControl>(
              RingBLELink::make(generation, std::move(gate), std::move(environment)));
      }) {}

RingBLEService::RingBLEService(Emit emit, MakeLink makeLink)
    : state_(std::make_shared<State>(State{makeUuid(), std::move(emit)})),
      makeLink_(std::move(makeLink)) {}

void RingBLEService::replaceLink() {
    state_->generation = makeUuid();
    std::weak_ptr<State> weak = state_;
    // The gate keeps its own copy of the generation and only a weak hold on the state, so a link
    // that lives on after its replacement, or after the service, emits into nothing.
    Emit gate = [weak, generation = state_->generation](const HelperEvent& event) {
        auto state = weak.lock();
        if (!state || state->generation != generation) return; // a replaced link
        state->emit(event);
    };
    link_ = makeLink_(state_->generation, std::move(gate));
}

void RingBLEService::handle(const RingCommand& command) {
    const std::string& current = state_->generation;
    // This copy keeps the old link alive while `link_` is replaced below; after replaceLink the
    // new link is reached only through `link_`.
    auto link = link_;
    std::visit(
        Overloaded{
            [&](const RingCommand::Connect& c) {
                // Closing comes before the new generation is set, so the old link's closing events
                // still pass its gate. In the other order they would be dropped.
                if (link) link->close("replaced", false);
                replaceLink();
                link_->connect(c.deviceID);
            },
            [&](const RingCommand::Scan&) {
                if (!link || link->isClosed()) replaceLink();
                link_->scan();
            },
            [&](const RingCommand::Disconnect&) {
                if (link) link->disableAndClose();
            },
            [&](const RingCommand::Accept& c) {
                if (link) link->accept(c.captureID, c.id);
            },
            [&](const RingCommand::Stop& c) {
                if (link) link->stop(c.captureID);
            },
            [&](const RingCommand::Gestures& c) {
                if (link && c.generation == current) link->configureGestures(c.map, c.configurationID);
            },
            [&](const RingCommand::Start& c) {
                if (link && c.generation == current) link->start(c.configurationID);
            },
            [&](const RingCommand::Auth& c) {
                if (link && c.generation == current) link->answerAuth(c.bindKey);
            },
            [&](const RingCommand::AuthReject& c) {
                if (link && c.generation == current)
                    link->answerAuth(RingAuth::Failure(RingAuth::Failure::Kind::key, c.reason));
            },
            [&](const RingCommand::Standby& c) {
                if (link && c.generation == current) link->setStandby(c.enabled);
            },
            [&](const RingCommand::DiscardReceipt& c) {
                if (link && c.generation == current) link->discardReceipt();
            },
        },
        command.value);
}

void RingBLEService::shutdown(std::function<void()> completion) {
    if (!link_) {
        if (completion) completion();
        return;
    }
    // Set before the close is requested, so a link that finishes within that call already has its
    // completion.
    link_->onClosed = std::move(completion);
    link_->disableAndClose();
}

} // namespace zelto
