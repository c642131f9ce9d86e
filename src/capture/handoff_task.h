// One hand-off of a finished meeting to the parent, on the worker pool:
// decides whether it was discarded, has no audio or is to be mixed, mixes,
// and reports the meeting delivered, or one deferral and retries after 60, 300
// and 1800 s of boot-clock time; an unreadable meeting older than seven days
// that provably holds no audio is expired.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture/meeting_mixer.h"
#include "records/discard_ledger.h"
#include "records/manifest.h"
#include "records/meeting_handoff.h"
#include "runtime/runtime.h"

namespace zelto {

class HandoffTask : public std::enable_shared_from_this<HandoffTask> {
public:
    // A finished meeting as it went to the parent: its manifest, with the
    // status it was delivered with, and the mix when there is one.
    struct Delivered {
        MeetingManifest meeting;
        std::optional<MixedMeeting> audio;
    };
    // The hand-off is put off, or given up for good (`expired`).
    struct Deferred {
        std::string meetingID;
        MeetingHandoff::Deferral reason = MeetingHandoff::Deferral::failed;
    };
    using Outcome = std::variant<Delivered, Deferred>;
    using Report = std::function<void(const Outcome&)>;
    // Returns the mix with the absolute path of its file.
    using Mix = std::function<MixedMeeting(const MeetingManifest&, const std::filesystem::path&)>;
    // A retry wait is checked against the boot clock at least this often, so
    // that time asleep counts as it passes.
    static constexpr double waitSlice = 10;

    // `mix` defaults to MeetingMixer::mix.
    HandoffTask(Runtime& runtime, MeetingManifest manifest, std::filesystem::path directory,
                DiscardLedger discards, Report report, Mix mix = {});

    // Starts on the worker pool.
    void start();
    // Ends a task that was never started (cancelled before its turn).
    void endUnstarted() { end(); }
    // `fn` runs on the main queue once the hand-off has ended (delivered,
    // deferred for good, expired or cancelled); at once if it has.
    void whenEnded(std::function<void()> fn);
    // Noticed in the waits between retries: a mix already running finishes
    // and reports it.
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
    void deliver(MeetingManifest::Status status, std::optional<MixedMeeting> audio);
    void deliver(const MeetingManifest& meeting, std::optional<MixedMeeting> audio);

    Runtime& runtime_;
    const MeetingManifest manifest_;
    const std::filesystem::path directory_;
    const DiscardLedger discards_;
    Report report_;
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
