// The word table: every wording on screen, and the few that reach the
// parent, looked up by kebab-case key with a built-in English default. The
// parent replaces the whole table with its `words` command. Main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "detection/meeting_app.h"

namespace zelto {

struct Copy {
    Copy() = delete;

    using Table = std::map<std::string, std::string>;
    using Values = std::vector<std::pair<std::string, std::string>>;

    // The current table (empty until the parent's first `words`).
    static const Table& table();
    // Replaces the table whole; nothing is merged.
    static void use(Table table);
    // The one lookup: the table's text for `key` (even when empty), else the
    // default; then every "{{name}}" of `values` is filled in one pass.
    static std::string text(std::string_view key, std::string_view fallback,
                            const Values& values = {});
    // Fills placeholders in one left-to-right pass: inserted values are never
    // searched again, unknown placeholders stay as written.
    static std::string fill(std::string_view text, const Values& values);
    // A name of more than 24 characters (grapheme clusters) becomes its first
    // 23 and "…".
    static std::string shortened(std::string_view name);

    // Start prompt and its menu.
    static std::string promptTitle(const MeetingApp& app);
    static std::string callTitle(const MeetingApp& app);
    static std::string promptCountdown(long long seconds);
    static std::string promptAsk();
    static std::string start();
    static std::string startNow();
    static std::string notNow();
    static std::string continueEarlier();
    static std::string moreChoices();
    static std::string alwaysTakeNotes(const MeetingApp& app);
    static std::string neverAsk(const MeetingApp& app);

    // Pill, stop button and tooltip.
    static std::string takingNotes(const std::optional<MeetingApp>& app);
    static std::string finishing(const std::optional<MeetingApp>& app);
    static std::string paused();
    static std::string pausedTooltip(std::string_view time);
    static std::string endMeeting();
    static std::string meeting();
    static std::string liveTextReconnecting();

    // Pill menu.
    static std::string microphone();
    static std::string switchToAllSound();
    static std::string checkAudio();
    static std::string useNotesAfter();
    static std::string useNotesAfterSubtitle();
    static std::string startNew();
    static std::string useBuiltInMicrophone();
    static std::string discard();

    // Live panel.
    static std::string pause();
    static std::string resume();
    static std::string openInZelto();
    static std::string more();
    static std::string end();
    static std::string fold();
    static std::string transcript();
    static std::string notes();
    static std::string newLines(long long count);
    static std::string typeNotes();
    static std::string dismiss();
    static std::string languageHint();
    static std::string useAfterTranscript();
    static std::string discardAsk();
    static std::string cancel();
    static std::string writingNotes();
    static std::string notesReady();
    static std::string open();
    static std::string close();

    // Live transcript and panel notes.
    static std::string listening();
    static std::string pausedAt(std::string_view time);
    static std::string sinceYouLooked(std::string_view time);
    static std::string missedMinutes(long long count);
    static std::string scrollToLatest();
    static std::string whatDidIMiss();
    static std::string addToNotes();
    static std::string noSoundFromOthersYet();
    static std::string waitingForAppSound(const MeetingApp& app);
    // A locale identifier for the missed span's clock times, not a shown text.
    static std::string locale();

    // Live-text status line and follow-ups.
    static std::string liveTextOff();
    static std::string liveTextUnavailable(const std::optional<std::string>& language);
    static std::string switchedToAfter();
    static std::string nowSetToAfter();
    static std::string alwaysAsk();
    static std::string change();
    static std::string alwaysAfter();
    static std::string changedMind();
    static std::string backToLive();

    // Device menu.
    static std::string meetingAudio();
    static std::string meetingNotesSettings();
    static std::string automatic(const std::optional<std::string>& device);
    static std::string lowersHeadsetSound();
    static std::string allSound();
    static std::string onlyApp(const MeetingApp& app);

    // Ask.
    static std::string askZelto();
    static std::string askPlaceholder();
    static std::vector<std::string> askSuggestions();
    static std::string askSend();
    static std::string askOpen();
    static std::string askClose();
    static std::string tryAgain();
    static std::string added();
    static std::string askFollowUp();
    static std::string askRemoveFile(std::string_view name);
    // Fixed: no table entry changes it.
    static std::string attachLimit();

    // Capture problems and the hint card.
    static std::string chooseMicrophone();
    static std::string openSettings();

    // Audio check.
    static std::string done();

    // Started by mistake.
    static std::string startedByMistake();
    static std::string startedByMistakeDetail();
    static std::string keep();

    // Another call started.
    static std::string otherCallTitle(const MeetingApp& app);
    static std::string otherCallLeftOut(const MeetingApp& app);
    static std::string otherCallIncluded();
    static std::string otherCallSeparate();

    // Sent to the parent.
    static std::string discardFailed();
};

} // namespace zelto
