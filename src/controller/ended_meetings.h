// The meetings that stopped recording, while their records are written: the
// one that ended last, which can still be discarded, and a record held back
// while the person is asked whether its meeting started by mistake. Lives on
// the main thread; it hands each record over, and reports a failed discard
// and the end of a question, through the callbacks.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "detection/meeting.h"
#include "records/discard_ledger.h"
#include "records/manifest.h"
#include "runtime/runtime.h"

namespace zelto {

class EndedMeetings {
public:
    // Discards are recorded in `ledger`.
    EndedMeetings(Runtime& runtime, DiscardLedger ledger);
    EndedMeetings(const EndedMeetings&) = delete;
    EndedMeetings& operator=(const EndedMeetings&) = delete;

    // A meeting's record, for the parent (manifest, folder).
    std::function<void(const MeetingManifest&, const std::filesystem::path&)> onFinished;
    // A discard could not be recorded (the error).
    std::function<void(const std::string&)> onDiscardFailed;
    // The question whether to discard this meeting is over.
    std::function<void(const std::string&)> onAskEnded;

    // A meeting stopped recording and its record is being written;
    // `discarded`: it went while recording, and cannot be discarded again.
    void stopped(const Meeting& meeting, const std::filesystem::path& directory, bool discarded);
    // Its record is written: handed over, held while its question is open,
    // or handed over as discarded.
    void finished(const MeetingManifest& manifest, const std::filesystem::path& directory);
    // The meeting the person is asked whether to discard; another one, or
    // none, ends the question and hands over a record it held.
    void setDiscardAsk(std::optional<std::string> meetingID);
    const std::optional<std::string>& discardAsk() const { return discardAsk_; }
    // Discards the meeting that ended last when `meetingID` names it (any
    // other id is let be); false when the discard could not be recorded.
    bool discard(const std::string& meetingID);

private:
    double now() const;
    void releaseHeld(const std::string& meetingID);
    void handOverDiscarded(const Meeting& meeting, const std::filesystem::path& directory);

    Runtime& runtime_;
    DiscardLedger ledger_;
    std::optional<std::string> discardAsk_;
    std::optional<std::pair<Meeting, std::filesystem::path>> lastEnded_;
    std::set<std::string> finishing_;
    std::set<std::string> discardedWhileFinishing_;
    std::optional<std::pair<MeetingManifest, std::filesystem::path>> held_;
};

} // namespace zelto
