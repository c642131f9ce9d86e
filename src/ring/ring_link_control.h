// The link to one ring, as the service sees it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ring/ring_auth.h"
#include "support/secret.h"

namespace zelto {

class RingLinkControl {
public:
    virtual ~RingLinkControl() = default;

    virtual bool isClosed() const = 0;
    // Run once, right after the link closes.
    std::function<void()> onClosed;

    virtual void connect(const std::string& deviceID) = 0;
    virtual void scan() = 0;
    virtual void close(const std::string& reason, bool blocked) = 0;
    // Releases the ring, then closes with "manual" (or "cleanup_failed").
    virtual void disableAndClose() = 0;
    virtual void accept(const std::string& captureID, const std::string& id) = 0;
    virtual void stop(const std::string& captureID) = 0;
    virtual void configureGestures(const std::vector<uint8_t>& map,
                                   const std::string& configuration) = 0;
    virtual void start(const std::optional<std::string>& configuration) = 0;
    virtual void discardReceipt() = 0;
    // The parent's bind key, or its reason for giving none.
    virtual void answerAuth(std::variant<Secret, RingAuth::Failure> answer) = 0;
    virtual void setStandby(bool enabled) = 0;
};

} // namespace zelto
