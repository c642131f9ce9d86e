/*
 * Carries one finished meeting through mixing and reporting, with timed waits between failed
 * attempts. Work moves as a chain of posts to the pool: start() posts attempt(), which ends the
 * task or calls wait(), and wait() posts the next attempt. Because these steps follow one another,
 * the retry count and the sent flag need no lock, while mu_ covers the cancel flag, the timer
 * handle and the end callbacks. start() must therefore be called once, on an object owned by a
 * shared_ptr.
 */
#include "capture/handoff_task.h"

#include <algorithm>

#include "capture/live_mix.h"
#include "records/manifest_store.h"

namespace zelto {

namespace fs = std::filesystem;
using Status = MeetingManifest::Status;

HandoffTask::HandoffTask(Runtime& runtime, MeetingManifest manifest, fs::path directory, DiscardLedger discards,
                         Report report, Mix mix)
    : runtime_(runtime), manifest_(std::move(manifest)), directory_(std::move(directory)),
      discards_(std::move(discards)), report_(std::move(report)), mix_(std::move(mix)) {
    if (!mix_)
        mix_ = [](const MeetingManifest& m, const fs::path& d) {
            auto mixed = MeetingMixer::mix(m, d);
            mixed.file = fs::absolute(mixed.file);
            return mixed;
        };
}

// Testing the flag and storing the callback under one lock means end() cannot slip in between and
// leave the callback behind.
void HandoffTask::whenEnded(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (ended_flag_)
        runtime_.main().post(std::move(fn));
    else
        ended_.push_back(std::move(fn));
}

void HandoffTask::start() {
    runtime_.pool().post([self = shared_from_this()] { self->attempt(); });
}

void HandoffTask::cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    // A handle is held only during a retry wait. While an attempt runs, the flag alone is set, and
    // wait() reads it afterwards.
    if (!waiting_.valid() || waiting_.isCancelled()) return;
    // Waiting between retries: end now rather than at the next slice.
    waiting_.cancel();
    waiting_ = TimerHandle();
    // Posted rather than called, because end() locks mu_, which is held here.
    runtime_.pool().post([self = shared_from_this()] { self->end(); });
}

bool HandoffTask::isCancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
}

void HandoffTask::end() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mu_);
        // cancel() and a timer that has already fired can both post an end; the second one stops
        // here.
        if (ended_flag_) return;
        ended_flag_ = true;
        callbacks.swap(ended_);
    }
    for (auto& fn : callbacks) runtime_.main().post(std::move(fn));
}

bool HandoffTask::discarded() const {
    return manifest_.status == Status::discarded || discards_.meetingIDs().count(manifest_.meetingID) > 0;
}

void HandoffTask::deliver(Status status, std::optional<MixedMeeting> audio) {
    MeetingManifest meeting = manifest_;
    meeting.status = status;
    deliver(meeting, std::move(audio));
}

void HandoffTask::deliver(const MeetingManifest& meeting, std::optional<MixedMeeting> audio) {
    report_(Delivered{meeting, std::move(audio)});
}

// The live mix is cancelled before the directory is removed, since cancel() waits for a running
// step that may still be writing there. A failed removal is ignored and the meeting still goes
// over as discarded.
void HandoffTask::deliverWithoutMix(bool isDiscarded) {
    // What was mixed while it was recorded is not wanted.
    if (auto live = LiveMix::take(directory_)) live->cancel();
    if (isDiscarded) {
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }
    deliver(isDiscarded ? Status::discarded : manifest_.status, std::nullopt);
}

void HandoffTask::attempt() {
    // A meeting whose tracks all wrote nothing (recorded while no source
    // was there) holds no audio: it goes over as it is, never as unreadable.
    const bool holdsAudio = std::any_of(manifest_.tracks.begin(), manifest_.tracks.end(),
                                        [](const MeetingManifest::Track& t) { return !t.wroteNothing(); });
    // A manifest with an empty track list also lands here, because any_of over nothing is false.
    if (discarded() || !holdsAudio) {
        deliverWithoutMix(discarded());
        end();
        return;
    }
    std::optional<MeetingHandoff::Deferral> reason;
    try {
        auto audio = mix_(manifest_, directory_);
        // A discard recorded during the mix wins.
        if (discarded()) {
            deliverWithoutMix(true);
        } else {
            // What the mix could not find of a track is a loss of the
            // meeting, as its record now says.
            auto delivered = manifest_;
            MeetingMixer::asMixed(delivered, audio);
            deliver(delivered, std::move(audio));
        }
        end();
        return;
    } catch (const MeetingMixer::MixError&) {
        reason = MeetingHandoff::Deferral::unreadable;
    } catch (const std::exception& error) {
        reason = MeetingHandoff::isOutOfSpace(error) ? MeetingHandoff::Deferral::noSpace
                                                     : MeetingHandoff::Deferral::failed;
    } catch (...) {
        reason = MeetingHandoff::Deferral::failed;
    }
    using D = MeetingHandoff::Deferral;
    // If expire() returns false, the task falls through to an ordinary unreadable deferral.
    if (*reason == D::unreadable && runtime_.clock().wall() - manifest_.startedAt > MeetingHandoff::maxAge &&
        provablyUnusable(manifest_, directory_) && MeetingHandoff::expire(directory_)) {
        report_(Deferred{manifest_.meetingID, D::expired});
        end();
        return;
    }
    if (!deferralSent_) {
        report_(Deferred{manifest_.meetingID, *reason});
        deferralSent_ = true;
    }
    // With delays of 60, 300 and 1800 s, retries_ is 0, 1 and 2 at the three waits, and a fourth
    // failed attempt finds it at 3 and ends the task. An unreadable meeting is not retried.
    if (*reason == D::unreadable || retries_ >= int(MeetingHandoff::retryDelays.size())) {
        end();
        return;
    }
    wait(runtime_.clock().boot() + MeetingHandoff::retryDelays[size_t(retries_)]);
}

// The deadline is absolute, so slices do not add up to a drift. With a deadline of 1060, a call at
// boot time 1000 sets a 10 s timer, one at 1055 sets 5 s, and one at 1060 starts the attempt.
void HandoffTask::wait(double bootDeadline) {
    std::lock_guard lock(mu_);
    if (cancelled_) {
        runtime_.pool().post([self = shared_from_this()] { self->end(); });
        return;
    }
    double remaining = bootDeadline - runtime_.clock().boot();
    if (remaining <= 0) {
        // With the handle cleared, a cancel() from here on sets just the flag instead of ending
        // the task under a running attempt.
        waiting_ = TimerHandle();
        runtime_.pool().post([self = shared_from_this()] {
            self->retries_ += 1;
            self->attempt();
        });
        return;
    }
    waiting_ = runtime_.pool().postAfter(std::min(remaining, waitSlice),
                                         [self = shared_from_this(), bootDeadline] { self->wait(bootDeadline); });
}

bool HandoffTask::provablyUnusable(const MeetingManifest& manifest, const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        names.push_back(it->path().filename().string());
    }
    // A finished or partial mix may hold the audio even when the tracks do not.
    for (const auto& name : names)
        if (name == MeetingMixer::fileName || name.rfind(MeetingMixer::partialPrefix, 0) == 0) return false;
    auto stored = ManifestStore::readMeeting(directory);
    if (!stored || stored->meetingID != manifest.meetingID) return false;
    for (const auto& name : names) {
        if (name == MeetingManifest::fileName) continue;
        if (!MeetingMixer::holdsNoAudio(directory / name)) return false;
    }
    return true;
}

} // namespace zelto
