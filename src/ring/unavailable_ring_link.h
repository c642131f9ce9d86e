// The link on a machine without Bluetooth LE: the central reports itself
// unsupported, so a scan ends with an empty list and every attempt closes
// blocked with "unsupported", as a ring link does on such a machine.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ring/ring_link_control.h"

namespace zelto {

struct HelperEvent;
struct Platform;

class UnavailableRingLink : public RingLinkControl,
                            public std::enable_shared_from_this<UnavailableRingLink> {
public:
    using Emit = std::function<void(const HelperEvent&)>;
    UnavailableRingLink(std::string generation, Emit emit, Platform& platform);

    bool isClosed() const override { return closed_; }
    void connect(const std::string& deviceID) override;
    void scan() override;
    void close(const std::string& reason, bool blocked) override;
    void disableAndClose() override;
    void accept(const std::string&, const std::string&) override {}
    void stop(const std::string&) override {}
    void configureGestures(const std::vector<uint8_t>&, const std::string&) override {}
    void start(const std::optional<std::string>&) override {}
    void discardReceipt() override {}
    void answerAuth(std::variant<Secret, RingAuth::Failure>) override {}
    void setStandby(bool) override {}

private:
    void status(const std::string& state, const std::optional<std::string>& reason);
    // The central reports its state after it is made, never synchronously.
    void awaitCentralState();
    void centralDidUpdateState();

    std::string generation_;
    Emit emit_;
    Platform& platform_;
    bool stateRequested_ = false;
    bool wanted_ = false;
    bool scanWanted_ = false;
    bool closed_ = false;
    std::string lastStatus_;
};

} // namespace zelto
