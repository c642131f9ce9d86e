// One hand-off of a finished meeting to the parent, on the worker pool:
// decides whether it was discarded, has no audio or is to be mixed, mixes,
// and sends `meeting`, or one `meetingDeferred` and retries after 60, 300 and
// 1800 s of boot-clock time; an unreadable meeting older than seven days that
// provably holds no audio is expired.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "protocol/helper_event.h"
#include "records/discard_ledger.h"
#include "records/manifest.h"
#include "records/meeting_handoff.h"
#include "runtime/runtime.h"

namespace zelto {

class HandoffTask : public std::enable_shared_from_this<HandoffTask> {
public:
    using Emit = std::function<void(const HelperEvent&)>;
    using Mix = std::function<HelperEvent::Meeting::Audio(const MeetingManifest&, const std::filesystem::path&)>;
    // A retry wait is checked against the boot clock at least this often, so
    // that time asleep counts as it passes.
    static constexpr double waitSlice = 10;

    // `mix` defaults to MeetingMixer::mix.
    HandoffTask(Runtime& runtime, MeetingManifest manifest, std::filesystem::path directory,
                DiscardLedger discards, Emit emit, Mix mix = {});

    // Starts on the worker pool.
    void start();
    // Ends a task that was never started (cancelled before its turn).
    void endUnstarted() { end(); }
    // `fn` runs on the main queue once the hand-off has ended (delivered,
    // deferred for good, expired or cancelled); at once if it has.
    void whenEnded(std::function<void()> fn);
    // Noticed in the waits between retries: a mix already running finishes
    // and sends its event.
    void cancel();
    bool isCancelled() const;

    // True only when nothing in the directory can hold this meeting's audio.
    static bool provablyUnusable(const MeetingManifest& manifest, const std::filesystem::path& directory);

private:
    void attempt();
    void wait(double bootDeadline);
    void end();
    bool discarded() const;
    void deliverWithoutMix(bool discarded);
    HelperEvent::Meeting meetingEvent(MeetingManifest::Status status) const;

    Runtime& runtime_;
    const MeetingManifest manifest_;
    const std::filesystem::path directory_;
    const DiscardLedger discards_;
    Emit emit_;
    Mix mix_;
    std::vector<std::function<void()>> ended_; // under mu_
    int retries_ = 0;
    bool deferralSent_ = false;
    mutable std::mutex mu_;
    bool cancelled_ = false;
    bool ended_flag_ = false;
    TimerHandle waiting_;
};

} // namespace zelto
