/*
 * Checks the texts of the user interface, which Copy serves from a key-to-text table with English
 * defaults. Copy::use replaces the table, and an accessor looks up its key, falls back to its
 * default and, where it takes a value, fills a {{name}} placeholder. Two lists pair accessors with
 * their key and default, and several tests loop over them. The rest cover lookup, filling,
 * shortening of names and the choice between two keys. A new accessor needs a row in one of the
 * lists and a matching total in the count test.
 */
#include "ui/model/copy.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace zelto {
namespace {

// The table is static state shared by the whole process. Clearing it before and after a test keeps
// one test's words from leaking into the next, including tests outside this fixture.
class CopyTest : public ::testing::Test {
protected:
    void SetUp() override { Copy::use({}); }
    void TearDown() override { Copy::use({}); }
};

// Just the name varies, as it is the part of the app that shows up in the expected texts.
MeetingApp app(std::string name) { return {"com.example.app", std::move(name), MeetingApp::Kind::native}; }

struct Row {
    const char* key;
    std::string english;
    // Holds a callable and not a text, so the accessor runs when the test calls it and sees the
    // table installed at that moment.
    std::function<std::string()> read;
};

// Every accessor without a value: its key and its English default.
std::vector<Row> plainRows() {
    // The three suggestions at the end are read by index, so these rows also pin the order of the
    // list that askSuggestions returns.
    return {
        {"take-notes", "Take notes?", Copy::promptAsk},
        {"start", "Start", Copy::start},
        {"start-now", "Start now", Copy::startNow},
        {"not-now", "Not now", Copy::notNow},
        {"continue-earlier", "Continue earlier notes", Copy::continueEarlier},
        {"more-choices", "More choices", Copy::moreChoices},
        {"paused", "Paused", Copy::paused},
        {"end-meeting", "End and make notes", Copy::endMeeting},
        {"meeting", "Meeting", Copy::meeting},
        {"reconnecting", "Reconnecting…", Copy::liveTextReconnecting},
        {"microphone", "Microphone", Copy::microphone},
        {"switch-to-all-sound", "switch to All sound", Copy::switchToAllSound},
        {"check-audio", "Check audio…", Copy::checkAudio},
        {"use-after", "Use notes after the meeting", Copy::useNotesAfter},
        {"use-after-hint", "Live text looks wrong? This meeting only", Copy::useNotesAfterSubtitle},
        {"start-new", "Start a new one", Copy::startNew},
        {"use-built-in-mic", "Use your computer's microphone for clearer notes",
         Copy::useBuiltInMicrophone},
        {"discard", "Discard", Copy::discard},
        {"pause", "Pause", Copy::pause},
        {"resume", "Resume", Copy::resume},
        {"open-in-zelto", "Open in Zelto", Copy::openInZelto},
        {"more", "More", Copy::more},
        {"end", "End", Copy::end},
        {"fold", "Fold", Copy::fold},
        {"transcript", "Transcript", Copy::transcript},
        {"notes", "Notes", Copy::notes},
        {"type-notes", "Type notes…", Copy::typeNotes},
        {"dismiss", "Dismiss", Copy::dismiss},
        {"no-text",
         "No live text for the last minute, though people were talking. It may not follow this "
         "language.",
         Copy::languageHint},
        {"use-after-transcript", "Use after-the-meeting transcript", Copy::useAfterTranscript},
        {"discard-ask", "Discard this meeting?", Copy::discardAsk},
        {"cancel", "Cancel", Copy::cancel},
        {"writing-notes", "Writing your notes", Copy::writingNotes},
        {"notes-ready", "Your notes are ready", Copy::notesReady},
        {"open", "Open", Copy::open},
        {"close", "Close", Copy::close},
        {"listening", "Listening", Copy::listening},
        {"to-latest", "Scroll to the latest", Copy::scrollToLatest},
        {"what-did-i-miss", "What did I miss?", Copy::whatDidIMiss},
        {"add-to-notes", "Add to notes", Copy::addToNotes},
        {"no-sound-yet", "No sound from the other side yet", Copy::noSoundFromOthersYet},
        {"locale", "en-US", Copy::locale},
        {"text-off", "Live text is off · notes come after the meeting", Copy::liveTextOff},
        {"switched", "Switched · your notes come after the meeting", Copy::switchedToAfter},
        {"now-after", "Now set to After the meeting · ", Copy::nowSetToAfter},
        {"always", "Always? ", Copy::alwaysAsk},
        {"change", "Change", Copy::change},
        {"switch-after", "Switch to After the meeting", Copy::alwaysAfter},
        {"changed-mind", "Changed your mind? ", Copy::changedMind},
        {"back-live", "Back to live text", Copy::backToLive},
        {"meeting-audio", "Meeting audio", Copy::meetingAudio},
        {"settings", "Meeting notes settings…", Copy::meetingNotesSettings},
        {"lowers-headset", "Lowers headset sound", Copy::lowersHeadsetSound},
        {"all-sound", "All sound on this computer", Copy::allSound},
        {"ask-zelto", "Ask Zelto", Copy::askZelto},
        {"ask-placeholder", "Ask about this meeting", Copy::askPlaceholder},
        {"ask-send", "Ask", Copy::askSend},
        {"ask-open", "Open beside the meeting", Copy::askOpen},
        {"ask-close", "Close answer", Copy::askClose},
        {"try-again", "Try again", Copy::tryAgain},
        {"added", "Added", Copy::added},
        {"ask-follow-up", "Ask a follow-up", Copy::askFollowUp},
        {"choose-microphone", "Choose microphone", Copy::chooseMicrophone},
        {"open-settings", "Open Settings", Copy::openSettings},
        {"done", "Done", Copy::done},
        {"started-by-mistake", "Started by mistake?", Copy::startedByMistake},
        {"started-by-mistake-detail", "Only a few seconds were captured.",
         Copy::startedByMistakeDetail},
        {"keep", "Keep", Copy::keep},
        {"other-call-included",
         "Still taking notes on this meeting. That call's sound is included.",
         Copy::otherCallIncluded},
        {"other-call-separate", "Separate notes", Copy::otherCallSeparate},
        {"discard-failed", "Couldn't discard this meeting. Free up space and try again.",
         Copy::discardFailed},
        {"ask-unstuck", "Help us get unstuck", [] { return Copy::askSuggestions()[0]; }},
        {"ask-asked-of-me", "What's been asked of me?", [] { return Copy::askSuggestions()[1]; }},
        {"ask-recap", "Recap the last 10 minutes", [] { return Copy::askSuggestions()[2]; }},
    };
}

// Accessors that fill a value: key, English default with the value filled, reader.
std::vector<Row> filledRows() {
    // The lambdas capture this by value, because the rows outlive the function; a reference would
    // dangle once it returns.
    MeetingApp zoom = app("Zoom");
    // Where an accessor has two keys, as takingNotes does, it gets two rows: one with a value and
    // one with std::nullopt.
    return {
        {"prompt-meeting", "Zoom meeting", [=] { return Copy::promptTitle(zoom); }},
        {"prompt-call", "Zoom call", [=] { return Copy::callTitle(zoom); }},
        {"taking-notes-in", "Taking notes in 5s", [] { return Copy::promptCountdown(5); }},
        {"always-app", "Always take notes in Zoom", [=] { return Copy::alwaysTakeNotes(zoom); }},
        {"never-app", "Never ask for Zoom", [=] { return Copy::neverAsk(zoom); }},
        {"taking-notes-app", "Zoom meeting · taking notes", [=] { return Copy::takingNotes(zoom); }},
        {"taking-notes", "Taking notes", [] { return Copy::takingNotes(std::nullopt); }},
        {"finishing-app", "Zoom meeting · finishing", [=] { return Copy::finishing(zoom); }},
        {"finishing", "Finishing", [] { return Copy::finishing(std::nullopt); }},
        {"paused-tooltip", "Paused · 05:07", [] { return Copy::pausedTooltip("05:07"); }},
        {"new-lines", "12 new", [] { return Copy::newLines(12); }},
        {"paused-at", "Paused at 05:07", [] { return Copy::pausedAt("05:07"); }},
        {"since-you-looked", "Since you looked · 9:05", [] { return Copy::sinceYouLooked("9:05"); }},
        {"missed-minutes", "· 3 min", [] { return Copy::missedMinutes(3); }},
        {"waiting-for-app", "Waiting for Zoom's sound", [=] { return Copy::waitingForAppSound(zoom); }},
        {"text-unavailable",
         "Live text isn't available in Welsh yet · your transcript comes after the meeting",
         [] { return Copy::liveTextUnavailable("Welsh"); }},
        {"text-down", "Live text paused · your full transcript comes after the meeting",
         [] { return Copy::liveTextUnavailable(std::nullopt); }},
        {"automatic-device", "Automatic (USB Mic)", [] { return Copy::automatic("USB Mic"); }},
        {"automatic", "Automatic", [] { return Copy::automatic(std::nullopt); }},
        {"only-app", "Only Zoom", [=] { return Copy::onlyApp(zoom); }},
        {"ask-remove-file", "Remove a.pdf", [] { return Copy::askRemoveFile("a.pdf"); }},
        {"other-call-title", "Zoom call started", [=] { return Copy::otherCallTitle(zoom); }},
        {"other-call-left-out", "Still taking notes on this meeting. Zoom's sound isn't included.",
         [=] { return Copy::otherCallLeftOut(zoom); }},
    };
}

// Relies on SetUp having emptied the table, so each read falls through to its default.
TEST_F(CopyTest, EveryAccessorGivesItsEnglishDefaultBeforeAnyWords) {
    for (const auto& rows : {plainRows(), filledRows()})
        for (const auto& row : rows) EXPECT_EQ(row.read(), row.english) << row.key;
}

TEST_F(CopyTest, EveryAccessorReadsItsOwnKey) {
    for (const auto& row : plainRows()) {
        // The table holds just this one key, with a marker such as "<start>" as its text. An
        // accessor that looked up a different key would miss it and return its English default,
        // failing the comparison.
        Copy::use({{row.key, std::string("<") + row.key + ">"}});
        EXPECT_EQ(row.read(), std::string("<") + row.key + ">") << row.key;
    }
    for (const auto& row : filledRows()) {
        // The marker contains no placeholder, so it comes back unchanged even though these
        // accessors fill in a value.
        Copy::use({{row.key, std::string("<") + row.key + ">"}});
        EXPECT_EQ(row.read(), std::string("<") + row.key + ">") << row.key;
    }
}

TEST_F(CopyTest, KeysAreDistinctAndNumberTheWholeTable) {
    // 113 keys in all: those above plus the ten problem and six check keys
    // that their models read directly.
    std::set<std::string> keys;
    for (const auto& rows : {plainRows(), filledRows()})
        for (const auto& row : rows) keys.insert(row.key);
    // The lists hold 74 and 23 distinct keys: 97 + 10 + 6 = 113. Adding or removing a key means
    // changing this number too.
    EXPECT_EQ(keys.size() + 10 + 6, 113u);
}

TEST_F(CopyTest, LookupRules) {
    Copy::use({{"close", ""}, {"cancel", "Abbrechen"}});
    EXPECT_EQ(Copy::close(), "");       // an empty text is used as it is
    EXPECT_EQ(Copy::cancel(), "Abbrechen");
    EXPECT_EQ(Copy::discard(), "Discard");  // missing keys keep their default
    Copy::use({{"discard", "Verwerfen"}});
    EXPECT_EQ(Copy::cancel(), "Cancel");  // replaced whole, nothing merged
    EXPECT_EQ(Copy::discard(), "Verwerfen");
    Copy::use({});
    EXPECT_EQ(Copy::discard(), "Discard");
    // Spaces at either end are part of the text and must not be trimmed.
    Copy::use({{"always", "  Immer?  "}});
    EXPECT_EQ(Copy::alwaysAsk(), "  Immer?  ");
}

TEST_F(CopyTest, PlaceholderFilling) {
    struct Case {
        const char* text;
        std::string name;
        std::string expected;
    };
    // A placeholder is matched exactly: case, inner spaces and both pairs of braces count, and
    // other names stay as written. Extra braces around a match are kept, so {{{app}}} becomes
    // {Zoom}. Printf-style signs such as %s have no meaning here.
    std::vector<Case> cases = {
        {"Nur {{app}}", "Zoom", "Nur Zoom"},
        {"Nur diese App", "Zoom", "Nur diese App"},
        {"{{app}} und {{app}}", "Zoom", "Zoom und Zoom"},
        {"{{APP}} {{time}} {{ app }} {app}", "Zoom", "{{APP}} {{time}} {{ app }} {app}"},
        {"{{{app}}}", "Zoom", "{Zoom}"},
        {"100% {{app}} %s %@ %d", "Zoom", "100% Zoom %s %@ %d"},
        {"{{app}}", "{{app}} x {{app}}", "{{app}} x {{app}}"},  // inserted values stay as they are
        {"{{app", "Zoom", "{{app"},
    };
    for (const auto& c : cases) {
        // only-app is used because its accessor fills in a single value, the app name.
        Copy::use({{"only-app", c.text}});
        EXPECT_EQ(Copy::onlyApp(app(c.name)), c.expected) << c.text;
    }
    // An accessor without a value leaves every placeholder as written.
    Copy::use({{"cancel", "{{app}} {{count}}"}});
    EXPECT_EQ(Copy::cancel(), "{{app}} {{count}}");
    // Filling is one pass over the original text. {{a}} turns into the literal {{b}}, which isn't
    // looked at again, while the {{b}} that was there becomes B. Filling one name after the other
    // could give BB instead.
    EXPECT_EQ(Copy::fill("{{a}}{{b}}", {{"a", "{{b}}"}, {"b", "B"}}), "{{b}}B");
}

TEST_F(CopyTest, NamesAreShortenedByUserPerceivedCharacters) {
    // 24 characters is the longest name left whole. With 25, the first 23 are kept and an ellipsis
    // added, so the result is again 24 long: A to W and "…".
    std::string name24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
    std::string name25 = name24 + "Y";
    EXPECT_EQ(Copy::onlyApp(app(name24)), "Only " + name24);
    EXPECT_EQ(Copy::onlyApp(app(name25)), "Only ABCDEFGHIJKLMNOPQRSTUVW…");
    // Shortening belongs to particular accessors: onlyApp and otherCallTitle shorten the name,
    // while the three checked here show it in full.
    EXPECT_EQ(Copy::neverAsk(app(name25)), "Never ask for " + name25);
    EXPECT_EQ(Copy::alwaysTakeNotes(app(name25)), "Always take notes in " + name25);
    EXPECT_EQ(Copy::takingNotes(app(name25)), name25 + " meeting · taking notes");

    // 25 family emoji (one cluster each, many code points) and accents.
    std::string family = "👨‍👩‍👧";
    // One family is three emoji held together by two joiners, so five code points and 18 bytes in
    // UTF-8, yet the reader sees one character. Counting bytes or code points would cut far too
    // early or split a family apart.
    std::string names;
    for (int i = 0; i < 25; ++i) names += family;
    std::string expected;
    for (int i = 0; i < 23; ++i) expected += family;
    // The rule is the same as for letters: 25 clusters become 23 and the ellipsis.
    EXPECT_EQ(Copy::shortened(names), expected + "…");
    std::string accented;
    // An e followed by a combining accent is two code points but one cluster. 24 of them are 48
    // code points and still fit, so the text comes back unchanged.
    for (int i = 0; i < 24; ++i) accented += "e\u0301";
    EXPECT_EQ(Copy::shortened(accented), accented);

    // The shortened name goes into the parent's text as well.
    Copy::use({{"other-call-title", "Anruf in {{app}}"}});
    // The name is shortened before it is put into the replacement text, and the words around it
    // don't count towards the limit.
    EXPECT_EQ(Copy::otherCallTitle(app(name25)), "Anruf in ABCDEFGHIJKLMNOPQRSTUVW…");
}

TEST_F(CopyTest, TwoKeyAccessorsChooseByPresence) {
    // Whether a value is present picks the key, not whether it has any content: an empty device
    // name still takes the automatic-device text and leaves its brackets empty.
    EXPECT_EQ(Copy::automatic(std::string()), "Automatic ()");
    EXPECT_EQ(Copy::liveTextUnavailable(std::string()),
              "Live text isn't available in  yet · your transcript comes after the meeting");
    // Both keys are set, so the two reads below show that each case uses its own.
    Copy::use({{"automatic", "Auto"}, {"automatic-device", "Auto: {{device}}"}});
    EXPECT_EQ(Copy::automatic(std::nullopt), "Auto");
    EXPECT_EQ(Copy::automatic("Mic"), "Auto: Mic");
}

TEST_F(CopyTest, NumbersArePlainDigits) {
    // Numbers go in without grouping, so 12345 doesn't become 12,345, and a negative countdown is
    // neither clamped nor rejected.
    EXPECT_EQ(Copy::newLines(0), "0 new");
    EXPECT_EQ(Copy::newLines(12345), "12345 new");
    EXPECT_EQ(Copy::promptCountdown(-3), "Taking notes in -3s");
}

TEST_F(CopyTest, AttachLimitIsFixed) {
    Copy::use({{"attach-limit", "x"}, {"ask-attach-limit", "y"}});
    // This text ignores the table, so neither key has an effect. Its 10 has to agree with the
    // limit of ten files that the PanelAsk tests expect.
    EXPECT_EQ(Copy::attachLimit(), "You can attach up to 10 files per message.");
}

TEST_F(CopyTest, DirectLookupWithUnknownKeysKeepsThemUnread) {
    // Unknown keys are accepted and stay in the table without affecting any other lookup.
    Copy::use({{"not-a-key", "x"}});
    EXPECT_EQ(Copy::text("problem-mic-lost", "Your microphone disconnected"),
              "Your microphone disconnected");
    // Still one entry: the lookup that fell back to its default must not have added its key to the
    // table.
    EXPECT_EQ(Copy::table().size(), 1u);
}

} // namespace
} // namespace zelto
