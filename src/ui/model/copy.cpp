/*
 * Looks up wording by key in one replaceable table, falling back to the English text written
 * beside each key. The named getters go through plain, with or withApp to Copy::text, which picks
 * the wording and hands it to fill when there are values to insert; attachLimit alone returns a
 * fixed string. Results are built from the table at each call, so a string taken before Copy::use
 * keeps its old wording until its getter is called again. The table has no lock, so calls must
 * stay on one thread.
 */
#include "ui/model/copy.h"

#include "support/text.h"

namespace zelto {

namespace {

// Being local to a function, the table is built on the first call, so a lookup made while other
// globals are still being set up finds a valid, empty table.
Copy::Table& storage() {
    static Copy::Table table;
    return table;
}

// Counted in grapheme clusters, not bytes, so a letter or emoji made of several code points counts
// once.
constexpr size_t kLongestName = 24;

// For wording with no placeholder to fill: the values stay empty, so Copy::text returns the chosen
// wording without scanning it.
std::string plain(std::string_view key, std::string_view fallback) {
    return Copy::text(key, fallback);
}

// Fills one placeholder. The name is given without braces and must match the one in the wording,
// so "app" fills "{{app}}".
std::string with(std::string_view key, std::string_view fallback, const char* name,
                 std::string value) {
    return Copy::text(key, fallback, {{name, std::move(value)}});
}

// Puts in the app's name as cut by Copy::shortened; getters that pass app.name to with directly
// show it at full length.
std::string withApp(std::string_view key, std::string_view fallback, const MeetingApp& app) {
    return with(key, fallback, "app", Copy::shortened(app.name));
}

} // namespace

const Copy::Table& Copy::table() { return storage(); }

// A reference from table() sees the new contents after this, but views or iterators into the old
// entries must not be used again. Strings returned by the getters are copies and stay valid.
void Copy::use(Table table) { storage() = std::move(table); }

std::string Copy::text(std::string_view key, std::string_view fallback, const Values& values) {
    const Table& t = storage();
    std::string_view chosen = fallback;
    // The map is keyed by std::string with the default ordering, so the view has to become a
    // string before the search. On a hit, chosen points into the table's own text, which stays in
    // place until the return below has copied it.
    if (auto it = t.find(std::string(key)); it != t.end()) chosen = it->second;
    return values.empty() ? std::string(chosen) : fill(chosen, values);
}

// Walks the text byte by byte and tries the tokens at each "{{". For "{{app}} call" with app set
// to "Demo", the 7-byte token matches at 0, "Demo" is appended and i moves to 7; the remaining "
// call" is then copied one byte at a time, giving "Demo call".
std::string Copy::fill(std::string_view text, const Values& values) {
    std::vector<std::pair<std::string, const std::string*>> tokens;
    // The loop binds by reference so that &value points at the string inside values, which
    // outlives tokens, and not at a copy that ends with each turn.
    for (const auto& [name, value] : values) tokens.emplace_back("{{" + name + "}}", &value);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (text.compare(i, 2, "{{") == 0) {
            // Tokens are tried in the order given, so if a name appears twice its first value is
            // used.
            for (const auto& [token, value] : tokens) {
                if (text.compare(i, token.size(), token) == 0) {
                    out += *value;
                    i += token.size();
                    replaced = true;
                    break;
                }
            }
        }
        // Also reached for a "{{" that no token matches: one brace is copied and the scan goes on
        // from the next byte. Multi-byte UTF-8 characters come through whole because their bytes
        // are copied in order.
        if (!replaced) out += text[i++];
    }
    return out;
}

// A name of 24 clusters is returned as it is; one of 25 becomes 23 clusters plus the ellipsis, 24
// in all, so a cut name still fits kLongestName.
std::string Copy::shortened(std::string_view name) {
    if (graphemeCount(name) <= kLongestName) return std::string(name);
    return graphemePrefix(name, kLongestName - 1) + "…";
}

std::string Copy::promptTitle(const MeetingApp& app) {
    return withApp("prompt-meeting", "{{app}} meeting", app);
}
std::string Copy::callTitle(const MeetingApp& app) {
    return withApp("prompt-call", "{{app}} call", app);
}
// The number is printed as given, with no clamping: 5 gives "Taking notes in 5s".
std::string Copy::promptCountdown(long long seconds) {
    return with("taking-notes-in", "Taking notes in {{seconds}}s", "seconds",
                std::to_string(seconds));
}
std::string Copy::promptAsk() { return plain("take-notes", "Take notes?"); }
std::string Copy::start() { return plain("start", "Start"); }
std::string Copy::startNow() { return plain("start-now", "Start now"); }
std::string Copy::notNow() { return plain("not-now", "Not now"); }
std::string Copy::continueEarlier() { return plain("continue-earlier", "Continue earlier notes"); }
std::string Copy::moreChoices() { return plain("more-choices", "More choices"); }
// Uses the full name, unlike the prompt titles, so two long names that share their first 23
// characters can still be told apart here.
std::string Copy::alwaysTakeNotes(const MeetingApp& app) {
    return with("always-app", "Always take notes in {{app}}", "app", app.name);
}
std::string Copy::neverAsk(const MeetingApp& app) {
    return with("never-app", "Never ask for {{app}}", "app", app.name);
}

// Without an app a separate key is used, not the same wording with an empty name, so a table that
// rewords this text needs entries for both keys. The same holds for finishing.
std::string Copy::takingNotes(const std::optional<MeetingApp>& app) {
    if (!app) return plain("taking-notes", "Taking notes");
    return with("taking-notes-app", "{{app}} meeting · taking notes", "app", app->name);
}
std::string Copy::finishing(const std::optional<MeetingApp>& app) {
    if (!app) return plain("finishing", "Finishing");
    return with("finishing-app", "{{app}} meeting · finishing", "app", app->name);
}
std::string Copy::paused() { return plain("paused", "Paused"); }
// The time arrives already formatted; PillTooltip::title passes in its clock's text.
std::string Copy::pausedTooltip(std::string_view time) {
    return with("paused-tooltip", "Paused · {{time}}", "time", std::string(time));
}
std::string Copy::endMeeting() { return plain("end-meeting", "End and make notes"); }
std::string Copy::meeting() { return plain("meeting", "Meeting"); }
std::string Copy::liveTextReconnecting() { return plain("reconnecting", "Reconnecting…"); }

std::string Copy::microphone() { return plain("microphone", "Microphone"); }
std::string Copy::switchToAllSound() { return plain("switch-to-all-sound", "switch to All sound"); }
std::string Copy::checkAudio() { return plain("check-audio", "Check audio…"); }
std::string Copy::useNotesAfter() { return plain("use-after", "Use notes after the meeting"); }
std::string Copy::useNotesAfterSubtitle() {
    return plain("use-after-hint", "Live text looks wrong? This meeting only");
}
std::string Copy::startNew() { return plain("start-new", "Start a new one"); }
std::string Copy::useBuiltInMicrophone() {
    return plain("use-built-in-mic", "Use your computer's microphone for clearer notes");
}
std::string Copy::discard() { return plain("discard", "Discard"); }

std::string Copy::pause() { return plain("pause", "Pause"); }
std::string Copy::resume() { return plain("resume", "Resume"); }
std::string Copy::openInZelto() { return plain("open-in-zelto", "Open in Zelto"); }
std::string Copy::more() { return plain("more", "More"); }
std::string Copy::end() { return plain("end", "End"); }
std::string Copy::fold() { return plain("fold", "Fold"); }
std::string Copy::transcript() { return plain("transcript", "Transcript"); }
std::string Copy::notes() { return plain("notes", "Notes"); }
std::string Copy::newLines(long long count) {
    return with("new-lines", "{{count}} new", "count", std::to_string(count));
}
std::string Copy::typeNotes() { return plain("type-notes", "Type notes…"); }
std::string Copy::dismiss() { return plain("dismiss", "Dismiss"); }
std::string Copy::languageHint() {
    return plain("no-text",
                 "No live text for the last minute, though people were talking. It may not "
                 "follow this language.");
}
std::string Copy::useAfterTranscript() {
    return plain("use-after-transcript", "Use after-the-meeting transcript");
}
std::string Copy::discardAsk() { return plain("discard-ask", "Discard this meeting?"); }
std::string Copy::cancel() { return plain("cancel", "Cancel"); }
std::string Copy::writingNotes() { return plain("writing-notes", "Writing your notes"); }
std::string Copy::notesReady() { return plain("notes-ready", "Your notes are ready"); }
std::string Copy::open() { return plain("open", "Open"); }
std::string Copy::close() { return plain("close", "Close"); }

std::string Copy::listening() { return plain("listening", "Listening"); }
std::string Copy::pausedAt(std::string_view time) {
    return with("paused-at", "Paused at {{time}}", "time", std::string(time));
}
std::string Copy::sinceYouLooked(std::string_view time) {
    return with("since-you-looked", "Since you looked · {{time}}", "time", std::string(time));
}
std::string Copy::missedMinutes(long long count) {
    return with("missed-minutes", "· {{count}} min", "count", std::to_string(count));
}
std::string Copy::scrollToLatest() { return plain("to-latest", "Scroll to the latest"); }
std::string Copy::whatDidIMiss() { return plain("what-did-i-miss", "What did I miss?"); }
std::string Copy::addToNotes() { return plain("add-to-notes", "Add to notes"); }
std::string Copy::noSoundFromOthersYet() {
    return plain("no-sound-yet", "No sound from the other side yet");
}
std::string Copy::waitingForAppSound(const MeetingApp& app) {
    return withApp("waiting-for-app", "Waiting for {{app}}'s sound", app);
}
std::string Copy::locale() { return plain("locale", "en-US"); }

std::string Copy::liveTextOff() {
    return plain("text-off", "Live text is off · notes come after the meeting");
}
// No language gives the general "text-down" line; a known one gives "text-unavailable" with the
// language inserted exactly as passed.
std::string Copy::liveTextUnavailable(const std::optional<std::string>& language) {
    if (!language)
        return plain("text-down", "Live text paused · your full transcript comes after the meeting");
    return with("text-unavailable",
                "Live text isn't available in {{language}} yet · your transcript comes after the "
                "meeting",
                "language", *language);
}
std::string Copy::switchedToAfter() {
    return plain("switched", "Switched · your notes come after the meeting");
}
// The default ends in a space so that more text can follow it, as do those of alwaysAsk and
// changedMind. Nothing here adds or trims spaces, so a table entry has to bring its own.
std::string Copy::nowSetToAfter() { return plain("now-after", "Now set to After the meeting · "); }
std::string Copy::alwaysAsk() { return plain("always", "Always? "); }
std::string Copy::change() { return plain("change", "Change"); }
std::string Copy::alwaysAfter() { return plain("switch-after", "Switch to After the meeting"); }
std::string Copy::changedMind() { return plain("changed-mind", "Changed your mind? "); }
std::string Copy::backToLive() { return plain("back-live", "Back to live text"); }

std::string Copy::meetingAudio() { return plain("meeting-audio", "Meeting audio"); }
std::string Copy::meetingNotesSettings() { return plain("settings", "Meeting notes settings…"); }
std::string Copy::automatic(const std::optional<std::string>& device) {
    if (!device) return plain("automatic", "Automatic");
    return with("automatic-device", "Automatic ({{device}})", "device", *device);
}
std::string Copy::lowersHeadsetSound() { return plain("lowers-headset", "Lowers headset sound"); }
std::string Copy::allSound() { return plain("all-sound", "All sound on this computer"); }
std::string Copy::onlyApp(const MeetingApp& app) { return withApp("only-app", "Only {{app}}", app); }

std::string Copy::askZelto() { return plain("ask-zelto", "Ask Zelto"); }
std::string Copy::askPlaceholder() { return plain("ask-placeholder", "Ask about this meeting"); }
// The order is fixed here and each suggestion has its own key, so the table can reword one but not
// add, drop or move any. An empty entry still takes up its place in the list.
std::vector<std::string> Copy::askSuggestions() {
    return {plain("ask-unstuck", "Help us get unstuck"),
            plain("ask-asked-of-me", "What's been asked of me?"),
            plain("ask-recap", "Recap the last 10 minutes")};
}
std::string Copy::askSend() { return plain("ask-send", "Ask"); }
std::string Copy::askOpen() { return plain("ask-open", "Open beside the meeting"); }
std::string Copy::askClose() { return plain("ask-close", "Close answer"); }
std::string Copy::tryAgain() { return plain("try-again", "Try again"); }
std::string Copy::added() { return plain("added", "Added"); }
std::string Copy::askFollowUp() { return plain("ask-follow-up", "Ask a follow-up"); }
std::string Copy::askRemoveFile(std::string_view name) {
    return with("ask-remove-file", "Remove {{name}}", "name", std::string(name));
}
// The 10 is typed into the text, so it has to change together with PanelAsk::maxFiles.
std::string Copy::attachLimit() { return "You can attach up to 10 files per message."; }

std::string Copy::chooseMicrophone() { return plain("choose-microphone", "Choose microphone"); }
std::string Copy::openSettings() { return plain("open-settings", "Open Settings"); }

std::string Copy::done() { return plain("done", "Done"); }

std::string Copy::startedByMistake() { return plain("started-by-mistake", "Started by mistake?"); }
std::string Copy::startedByMistakeDetail() {
    return plain("started-by-mistake-detail", "Only a few seconds were captured.");
}
std::string Copy::keep() { return plain("keep", "Keep"); }

std::string Copy::otherCallTitle(const MeetingApp& app) {
    return withApp("other-call-title", "{{app}} call started", app);
}
// The counterpart of otherCallIncluded, for a call whose sound is left out. This one names the
// app, shortened to fit; the other needs no app at all.
std::string Copy::otherCallLeftOut(const MeetingApp& app) {
    return withApp("other-call-left-out",
                   "Still taking notes on this meeting. {{app}}'s sound isn't included.", app);
}
std::string Copy::otherCallIncluded() {
    return plain("other-call-included",
                 "Still taking notes on this meeting. That call's sound is included.");
}
std::string Copy::otherCallSeparate() { return plain("other-call-separate", "Separate notes"); }

std::string Copy::discardFailed() {
    return plain("discard-failed", "Couldn't discard this meeting. Free up space and try again.");
}

} // namespace zelto
