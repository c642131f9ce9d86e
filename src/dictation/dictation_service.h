// Push-to-talk dictation. The key listener, capture, focus reader and paster
// join later; for now the service accepts its commands and reports
// permissions.
#pragma once

#include <functional>
#include <memory>

namespace zelto {

struct HelperCommand;
struct HelperEvent;
struct Platform;

class DictationService {
public:
    using Emit = std::function<void(const HelperEvent&)>;
    static std::unique_ptr<DictationService> live(Emit emit, Platform& platform);

    // True for the dictation commands, false for any other.
    bool handle(const HelperCommand& command);
    void shutdown();

private:
    DictationService(Emit emit, Platform& platform);
    Emit emit_;
    Platform& platform_;
};

} // namespace zelto
