// Pastes the parent's text into the focused field of the front application
// through the pasteboard and a synthetic Command-V, and checks it landed:
// the text is only promised, so the target must ask for it, and where the
// field can be read its contents must change; where it cannot, the focused
// application must be the one that asked (when the system says who asked).
// A focus it cannot read gets nothing: it may be a password field. A
// terminal gets no keys: its paste is another shortcut, and a stray
// Command-V or Return reaches the program inside it. Presses Return on
// request. One operation at a time; a bounded number wait in order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dictation/focus_reader.h"
#include "platform/pasteboard.h"
#include "protocol/dictation_wire.h"

namespace zelto {

class KeyEventService;
class KeyboardLayouts;

class PasteboardAccess {
public:
    virtual ~PasteboardAccess() = default;
    virtual int64_t changeCount() const = 0;
    // Promises `text`; `requested` runs (on any thread) each time it is asked for.
    virtual void writePromise(const std::string& text, std::function<void(PromiseAsker)> requested) = 0;
    // Replaces the contents with plain text and drops a pending promise.
    virtual void copy(const std::string& text) = 0;
};

class SystemPasteboard final : public PasteboardAccess {
public:
    // `now`: milliseconds of system uptime, for the log of how long the target took.
    SystemPasteboard(std::shared_ptr<Pasteboard> board, std::function<int64_t()> now)
        : board_(std::move(board)), now_(std::move(now)) {}
    int64_t changeCount() const override;
    void writePromise(const std::string& text, std::function<void(PromiseAsker)> requested) override;
    void copy(const std::string& text) override;

    struct Promise {
        std::string text;
        std::function<void(PromiseAsker)> requested;
        int64_t madeAt = 0;
    };

private:
    std::shared_ptr<Pasteboard> board_;
    std::function<int64_t()> now_;
    std::mutex mu_;
    std::shared_ptr<Promise> promise_;
};

class KeyEventPoster {
public:
    virtual ~KeyEventPoster() = default;
    virtual void post(uint16_t keyCode, bool keyDown, uint64_t flags) = 0;
};

// Posts marked key events through the key-event service: XTest on X11, the
// simulated keyboard in the simulator.
class CGEventKeyPoster final : public KeyEventPoster {
public:
    explicit CGEventKeyPoster(std::shared_ptr<KeyEventService> events) : events_(std::move(events)) {}
    void post(uint16_t keyCode, bool keyDown, uint64_t flags) override;

private:
    std::shared_ptr<KeyEventService> events_;
};

namespace KeyboardLayout {
// The key code that types "v" with Command held in the user's layout; 9 (the
// ANSI V key) when no layout says.
uint16_t vKeyCode(const KeyboardLayouts& layouts);
} // namespace KeyboardLayout

class DictationPaster : public std::enable_shared_from_this<DictationPaster> {
public:
    struct Target {
        // `same`: must land where an earlier focus query found the focus
        // (absent: that place is unknown); otherwise wherever the focus is now.
        bool same = false;
        std::optional<FocusTarget> target;
        static Target current() { return {}; }
        static Target sameAs(std::optional<FocusTarget> t) { return {true, std::move(t)}; }
    };

    struct Outcome {
        bool ok = false;
        std::optional<PasteFailure> reason;
        bool restored = false;
        bool operator==(const Outcome&) const = default;
        static Outcome success() { return {true, std::nullopt, false}; }
        static Outcome failure(PasteFailure reason) { return {false, reason, false}; }
    };

    using Completion = std::function<void(const Outcome&)>;
    // Runs the press action or not; true when it did.
    using Guard = std::function<bool(const std::function<void()>& press)>;
    using After = std::function<void(double seconds, std::function<void()> action)>;

    // What may wait behind the running operation; past either bound the
    // newest is refused at once with `failed`. One text larger than the byte
    // bound may still wait alone.
    static constexpr size_t kMaxWaiting = 32;
    static constexpr size_t kMaxWaitingBytes = 8 << 20;

    static std::shared_ptr<DictationPaster> make(std::shared_ptr<FocusReading> focus,
                                                 std::shared_ptr<PasteboardAccess> pasteboard,
                                                 std::shared_ptr<KeyEventPoster> poster, After after);

    // Both must be called on the paste queue; completions run there too.
    void paste(const std::string& text, uint16_t vKeyCode, Target into, Completion completion);
    void pressReturn(Target into, Guard guarded, Completion completion);

private:
    DictationPaster(std::shared_ptr<FocusReading> focus, std::shared_ptr<PasteboardAccess> pasteboard,
                    std::shared_ptr<KeyEventPoster> poster, After after)
        : focus_(std::move(focus)), pasteboard_(std::move(pasteboard)), poster_(std::move(poster)),
          after_(std::move(after)) {}

    using Operation = std::function<void(Completion done)>;
    void enqueue(Operation operation, size_t bytes, Completion completion);
    void runPaste(const std::string& text, uint16_t vKeyCode, const Target& into, Completion done);
    void runReturn(const Target& into, const Guard& guarded, Completion done);

    std::shared_ptr<FocusReading> focus_;
    std::shared_ptr<PasteboardAccess> pasteboard_;
    std::shared_ptr<KeyEventPoster> poster_;
    After after_;
    struct Waiting {
        std::function<void()> run;
        size_t bytes = 0; // of the text it holds
    };
    bool busy_ = false;
    std::deque<Waiting> waiting_;
    size_t waitingBytes_ = 0;
};

} // namespace zelto
