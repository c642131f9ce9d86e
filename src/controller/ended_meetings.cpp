/*
 * Follows meetings from the end of recording until their records are handed over through
 * `onFinished`. `stopped` must come before `finished` for a meeting, since `finishing_` tells
 * `discard` whether the record is still being written. A finished record is handed over at once
 * unless the question about its meeting is open; then it waits in `held_` until `setDiscardAsk`
 * moves on or `discard` drops it.
 */
#include "controller/ended_meetings.h"

#include "support/log.h"

namespace zelto {

namespace fs = std::filesystem;

EndedMeetings::EndedMeetings(Runtime& runtime, DiscardLedger ledger)
    : runtime_(runtime), ledger_(std::move(ledger)) {}

double EndedMeetings::now() const { return runtime_.clock().wall(); }

void EndedMeetings::stopped(const Meeting& meeting, const fs::path& directory, bool discarded) {
    if (discarded)
        lastEnded_.reset();
    else
        lastEnded_ = {meeting, directory};
    finishing_.insert(meeting.id);
}

void EndedMeetings::finished(const MeetingManifest& manifest, const fs::path& directory) {
    const auto& id = manifest.meetingID;
    finishing_.erase(id);
    // Another meeting may have ended while this record was being written, so `lastEnded_` is
    // checked by ID before it is touched.
    auto namesThis = [&] { return lastEnded_ && lastEnded_->first.id == id; };
    // Where its record is now, should it still be discarded.
    if (namesThis()) lastEnded_->second = directory;
    // Checked before the open question: the person has already decided, so the record goes out as
    // discarded, without tracks, rather than being held.
    if (discardedWhileFinishing_.erase(id)) {
        if (namesThis()) lastEnded_.reset();
        MeetingManifest discarded = manifest;
        discarded.tracks.clear();
        discarded.endedAt = now();
        discarded.status = MeetingManifest::Status::discarded;
        discarded.endReason = MeetingEndReason::userDiscarded;
        if (onFinished) onFinished(discarded, directory);
        return;
    }
    if (discardAsk_ == id) {
        // `lastEnded_` stays set here, which is what still lets `discard` accept this meeting.
        held_ = {manifest, directory};
        return;
    }
    if (namesThis()) lastEnded_.reset();
    if (onFinished) onFinished(manifest, directory);
}

void EndedMeetings::setDiscardAsk(std::optional<std::string> meetingID) {
    auto old = discardAsk_;
    discardAsk_ = std::move(meetingID);
    // Asking about the same meeting again changes nothing. Otherwise the old record is released
    // first and the end of its question reported after, both with the new question already in
    // place.
    if (!old || old == discardAsk_) return;
    releaseHeld(*old);
    if (onAskEnded) onAskEnded(*old);
}

void EndedMeetings::releaseHeld(const std::string& meetingID) {
    if (!held_ || held_->first.meetingID != meetingID) return;
    // Moved out and cleared before the callback, so a call back into this object can't release the
    // record twice.
    auto record = std::move(*held_);
    held_.reset();
    if (lastEnded_ && lastEnded_->first.id == meetingID) lastEnded_.reset();
    if (onFinished) onFinished(record.first, record.second);
}

bool EndedMeetings::discard(const std::string& meetingID) {
    if (!lastEnded_ || lastEnded_->first.id != meetingID) return true;
    try {
        // The ledger comes first: if writing to it fails, nothing else has changed and the discard
        // can be tried again.
        ledger_.record(meetingID);
    } catch (const std::exception& e) {
        logError("controller", std::string("discard failed: ") + e.what());
        if (onDiscardFailed) onDiscardFailed(e.what());
        return false;
    }
    if (finishing_.count(meetingID)) {
        // The record is still being written, so `finished` will hand it over as discarded.
        discardedWhileFinishing_.insert(meetingID);
    } else {
        // Copied, because `lastEnded_` is cleared before the handover uses them. The held record
        // is dropped in favour of a fresh manifest, so the meeting is handed over only once.
        auto [meeting, directory] = *lastEnded_;
        held_.reset();
        lastEnded_.reset();
        handOverDiscarded(meeting, directory);
    }
    return true;
}

void EndedMeetings::handOverDiscarded(const Meeting& meeting, const fs::path& directory) {
    // Built from the meeting alone, so it lists no tracks; its end time is the moment of the
    // discard, not when recording stopped.
    MeetingManifest m;
    m.schemaVersion = 1;
    m.meetingID = meeting.id;
    m.app = meeting.app;
    m.continuesMeetingID = meeting.continuesMeetingID;
    m.startedAt = meeting.startedAt;
    m.endedAt = now();
    m.status = MeetingManifest::Status::discarded;
    m.endReason = MeetingEndReason::userDiscarded;
    if (onFinished) onFinished(m, directory);
}

} // namespace zelto
