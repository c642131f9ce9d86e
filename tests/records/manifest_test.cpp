/*
 * Checks the manifest that describes a meeting and the store that keeps it as manifest.json in the
 * meeting's folder. The first tests build, encode, decode and finalize a single manifest, mostly
 * by starting from a complete one and changing one thing. The Recovery tests lay out a root of
 * meeting folders and a discard ledger, run recoverInterrupted and look at what is left on disk,
 * including links, mismatched ids and folders still locked by a capture. The last tests feed the
 * readers pipes, links and oversized files, which must neither block them nor be read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>

#include <sys/stat.h>

#include "records/manifest_store.h"
#include "records/meeting_folder_lock.h"
#include "records/meeting_handoff.h"
#include "support/files.h"
#include "common/temp_dir.h"
#include "file_size_limit.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Leaves the timing fields unset, so a caller that does not fill them gets a track whose optional
// keys are missing from the JSON. Codec and container keep their defaults, which the first test
// pins.
MeetingManifest::Track track(MeetingManifest::TrackRole role, std::string file) {
    MeetingManifest::Track t;
    t.role = role;
    t.file = std::move(file);
    t.sampleRate = 48000;
    t.channels = 1;
    return t;
}

// The starting point for most tests here: a complete meeting with two tracks, two events and a
// mix. Both dates carry fractions on purpose, because the stored form drops them.
MeetingManifest finishedMeeting() {
    Meeting meeting{"M1", MeetingApp{"us.zoom.xos", "Zoom", MeetingApp::Kind::native}, 1741078800.75,
                    std::nullopt};
    auto mic = track(MeetingManifest::TrackRole::microphone, "microphone.mp4");
    mic.microphone = MicrophoneSelection{"BuiltInMicrophoneDevice", AudioDeviceInfo::Transport::builtIn, true};
    mic.startOffsetSeconds = 0.25;
    mic.durationSeconds = 61.5;
    mic.heardSound = true;
    // Gets no start offset and no microphone, so the round trip can check that unset keys are left
    // out.
    auto system = track(MeetingManifest::TrackRole::system, "system.mp4");
    system.durationSeconds = 60;
    system.droppedSeconds = 0.5;
    MeetingManifest m(meeting, {mic, system});
    m.status = MeetingManifest::Status::complete;
    m.endedAt = 1741078900.9;
    m.endReason = MeetingEndReason::meetingAppReleasedMicrophone;
    m.events = {{10.5, MeetingManifest::Event::Kind::paused, std::nullopt},
                {20.25, MeetingManifest::Event::Kind::healthChanged, std::string("no_frames:system")}};
    m.spanSeconds = 89.625;
    // The numbers are picked to break narrower types. The first two do not fit a signed 64-bit
    // integer, 5368709120 does not fit 32 bits, and 1741078901123456789 is beyond 2^53, so a
    // detour through a double could change it.
    m.mix = MeetingManifest::Mix{UINT64_MAX - 1, (uint64_t(1) << 63) + 5, 5368709120, 1741078901123456789,
                                 {"microphone.mp4", "system.mp4"}};
    return m;
}

// Dereferences both results unchecked, so call it only after a manifest has been written to dir.
Json storedJson(const fs::path& dir) { return *parseJson(*readFile(dir / "manifest.json")); }

TEST(Manifest, NewManifestTakesTheMeetingAndStartsCapturing) {
    Meeting meeting{"A", std::nullopt, 5, std::string("B")};
    MeetingManifest m(meeting, {track(MeetingManifest::TrackRole::system, "system.mp4")});
    EXPECT_EQ(m.schemaVersion, 1);
    EXPECT_EQ(m.meetingID, "A");
    EXPECT_EQ(m.continuesMeetingID, "B");
    // Recovery looks for this state. A manifest that was never finalized can be recognised by it
    // at a later start.
    EXPECT_EQ(m.status, MeetingManifest::Status::capturing);
    EXPECT_FALSE(m.endedAt);
    EXPECT_TRUE(m.events.empty());
    EXPECT_EQ(m.tracks[0].codec, "aac");
    EXPECT_EQ(m.tracks[0].container, "mp4-fragmented");
}

// Looks at the raw text first, then at the parsed JSON, and last at the manifest read back from
// the same file.
TEST(Manifest, RoundTripWithSortedKeysAndWholeSecondDates) {
    TempDir dir;
    auto m = finishedMeeting();
    ManifestStore::write(m, dir.path());
    std::string text = *readFile(dir / "manifest.json");
    // Pretty-printed, keys in order, dates in UTC without fractions.
    EXPECT_NE(text.find("\n  \"app\": {"), std::string::npos);
    EXPECT_NE(text.find("\"startedAt\": \"2025-03-04T09:00:00Z\""), std::string::npos);
    EXPECT_NE(text.find("\"endedAt\": \"2025-03-04T09:01:40Z\""), std::string::npos);
    std::vector<std::string> keys = {"\"app\"",         "\"endReason\"",     "\"endedAt\"",     "\"events\"",
                                     "\"meetingID\"",   "\"mix\"",           "\"schemaVersion\"", "\"spanSeconds\"",
                                     "\"startedAt\"",   "\"status\"",        "\"tracks\""};
    // Position 0 holds the opening brace, so even the first key, found at 1, is strictly greater.
    size_t at = 0;
    for (const auto& key : keys) {
        // The line break and exactly two spaces tie the search to the top level. Nested keys are
        // indented deeper, so the "tracks" inside the mix cannot match.
        size_t found = text.find("\n  " + key);
        ASSERT_NE(found, std::string::npos) << key;
        EXPECT_GT(found, at) << key;
        at = found;
    }
    Json json = storedJson(dir.path());
    EXPECT_FALSE(json.contains("continuesMeetingID"));
    EXPECT_EQ(json["tracks"][0]["microphone"],
              (Json{{"uid", "BuiltInMicrophoneDevice"}, {"transport", "builtIn"}, {"confirmed", true}}));
    EXPECT_FALSE(json["tracks"][1].contains("startOffsetSeconds"));
    EXPECT_FALSE(json["tracks"][1].contains("microphone"));
    EXPECT_FALSE(json["events"][0].contains("detail"));

    auto back = ManifestStore::read(dir.path());
    auto expected = m;
    // Stored dates are whole seconds: 1741078800.75 comes back as 1741078800 and 1741078900.9 as
    // 1741078900. All other fields must survive unchanged.
    expected.startedAt = std::floor(m.startedAt);
    expected.endedAt = std::floor(*m.endedAt);
    EXPECT_EQ(back, expected);
}

// The writer leaves unset keys out, but the reader must take null as the same thing. Version 7 is
// kept as read rather than refused, and a key it does not know is ignored.
TEST(Manifest, OptionalKeysMayBeNullAndAnySchemaVersionReads) {
    Json json = encodeManifest(finishedMeeting());
    json["endReason"] = nullptr;
    json["app"] = nullptr;
    json["tracks"][0]["microphone"] = nullptr;
    json["schemaVersion"] = 7;
    json["somethingNew"] = "ignored";
    json["spanSeconds"] = nullptr;
    json["mix"] = nullptr;
    auto m = decodeManifest(json);
    EXPECT_FALSE(m.endReason);
    EXPECT_FALSE(m.app);
    EXPECT_FALSE(m.tracks[0].microphone);
    EXPECT_EQ(m.schemaVersion, 7);
    EXPECT_FALSE(m.spanSeconds);
    EXPECT_FALSE(m.mix);
}

// A record of the placed mix that cannot be read costs a mix made again,
// never the meeting: it reads as none.
TEST(Manifest, AMixRecordThatCannotBeReadIsNone) {
    // Each entry breaks the mix in a different way: the wrong type for the whole, a missing key, a
    // negative number, a fraction, a number given as text, a plain text for the list and a list
    // entry that is not text.
    const std::function<void(Json&)> damages[] = {
        [](Json& mix) { mix = "meeting.mp4"; },
        [](Json& mix) { mix.erase("inode"); },
        [](Json& mix) { mix["device"] = -1; },
        [](Json& mix) { mix["size"] = 1.5; },
        [](Json& mix) { mix["changedNanos"] = "1"; },
        [](Json& mix) { mix["tracks"] = "microphone.mp4"; },
        [](Json& mix) { mix["tracks"][1] = 7; },
    };
    int n = 0;
    for (const auto& damage : damages) {
        Json json = encodeManifest(finishedMeeting());
        damage(json["mix"]);
        auto m = decodeManifest(json);
        EXPECT_FALSE(m.mix) << n++;
        // The tracks still decode, which shows that the damage stays within the mix.
        EXPECT_EQ(m.tracks.size(), 2u);
    }
}

TEST(Manifest, ChannelsAndSchemaVersionAreWholeNumbersOfThirtyTwoBits) {
    struct Case {
        Json value;
        // nullopt means that decoding must throw.
        std::optional<int> read;
    };
    // A whole number written as 2.0 is accepted, while 1.5 and the text "2" are not. INT32_MAX + 1
    // is 2147483648 and must be refused, not wrapped round to -2147483648.
    const Case cases[] = {
        {Json(INT32_MAX), INT32_MAX},
        {Json(INT32_MIN), INT32_MIN},
        {Json(2.0), 2},
        {Json(int64_t(INT32_MAX) + 1), std::nullopt},
        {Json(int64_t(INT32_MIN) - 1), std::nullopt},
        {Json(1.5), std::nullopt},
        {Json("2"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        Json channels = encodeManifest(finishedMeeting());
        channels["tracks"][0]["channels"] = c.value;
        // A second fresh copy, so that each decode meets the tested value in one field only.
        Json schema = encodeManifest(finishedMeeting());
        schema["schemaVersion"] = c.value;
        if (!c.read) {
            EXPECT_THROW(decodeManifest(channels), ManifestFormatError);
            EXPECT_THROW(decodeManifest(schema), ManifestFormatError);
            continue;
        }
        EXPECT_EQ(decodeManifest(channels).tracks[0].channels, *c.read);
        EXPECT_EQ(decodeManifest(schema).schemaVersion, *c.read);
    }
}

// A track stays if it has an entry in the map and that entry has written or dropped audio.
// Removing a track that has neither does not make the meeting incomplete; keeping one that only
// dropped audio does.
TEST(Manifest, FinalizeKeepsTracksThatWroteOrDroppedAudio) {
    using Role = MeetingManifest::TrackRole;
    struct Case {
        const char* name;
        std::map<Role, FinishedTrack> finished;
        std::vector<Role> kept;
        MeetingManifest::Status status;
    };
    // wrote has 10 seconds written, onlyDropped has none written but 2 dropped, and nothing has
    // neither, which is what gets its track removed.
    const FinishedTrack wrote{{10, 0, true}, 0.5, true};
    const FinishedTrack onlyDropped{{0, 2, false}, std::nullopt, false};
    const FinishedTrack nothing{{0, 0, true}, std::nullopt, false};
    using S = MeetingManifest::Status;
    std::vector<Case> cases = {
        {"both wrote", {{Role::microphone, wrote}, {Role::system, wrote}}, {Role::microphone, Role::system},
         S::complete},
        {"one only dropped", {{Role::microphone, wrote}, {Role::system, onlyDropped}},
         {Role::microphone, Role::system}, S::incomplete},
        {"one wrote nothing", {{Role::microphone, nothing}, {Role::system, wrote}}, {Role::system}, S::complete},
        {"one not finished", {{Role::system, wrote}}, {Role::system}, S::complete},
    };
    for (const auto& c : cases) {
        // This manifest already holds durations, offsets and an end. finalize must replace them,
        // so the microphone's 61.5 seconds become 10 and its offset 0.25 becomes 0.5.
        auto m = finishedMeeting();
        m.finalize(c.finished, 1741079000, MeetingEndReason::userEnded);
        std::vector<Role> kept;
        for (const auto& t : m.tracks) {
            kept.push_back(t.role);
            // at throws for a role without an entry, so a track that finalize wrongly kept fails
            // the test here.
            const auto& f = c.finished.at(t.role);
            EXPECT_EQ(t.durationSeconds, f.outcome.writtenSeconds) << c.name;
            EXPECT_EQ(t.droppedSeconds, f.outcome.droppedSeconds) << c.name;
            EXPECT_EQ(t.startOffsetSeconds, f.startOffsetSeconds) << c.name;
            EXPECT_EQ(t.heardSound, f.heardSound) << c.name;
        }
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(m.status, c.status) << c.name;
        EXPECT_EQ(m.endedAt, 1741079000) << c.name;
        EXPECT_EQ(m.endReason, MeetingEndReason::userEnded) << c.name;
    }
}

// Unlike a damaged mix, damage to these parts makes the whole manifest unreadable. Dates are held
// to the one form the writer uses: a fraction or an offset is refused even where it names a real
// moment. Enum texts must match in letter case too, as "UserEnded" shows.
TEST(Manifest, AnythingButTheStoredFormIsUnreadable) {
    struct Case {
        const char* name;
        std::function<void(Json&)> damage;
    };
    std::vector<Case> cases = {
        {"unknown status", [](Json& j) { j["status"] = "recording"; }},
        {"unknown role", [](Json& j) { j["tracks"][0]["role"] = "speaker"; }},
        {"unknown kind", [](Json& j) { j["events"][0]["kind"] = "muted"; }},
        {"unknown end reason", [](Json& j) { j["endReason"] = "UserEnded"; }},
        {"no events", [](Json& j) { j.erase("events"); }},
        {"no codec", [](Json& j) { j["tracks"][0].erase("codec"); }},
        {"no container", [](Json& j) { j["tracks"][1].erase("container"); }},
        {"fractional date", [](Json& j) { j["startedAt"] = "2025-03-04T09:00:00.500Z"; }},
        {"offset date", [](Json& j) { j["endedAt"] = "2025-03-04T10:00:00+01:00"; }},
        {"string sample rate", [](Json& j) { j["tracks"][0]["sampleRate"] = "48000"; }},
        {"string span", [](Json& j) { j["spanSeconds"] = "89.6"; }},
        {"bad transport", [](Json& j) { j["tracks"][0]["microphone"]["transport"] = "bltn"; }},
        {"not an object", [](Json& j) { j = Json::array(); }},
        // A capture writes one track per role: more would open a decoder each.
        {"a role twice", [](Json& j) { j["tracks"][1]["role"] = "microphone"; }},
        {"400 tracks", [](Json& j) {
             // Adds 398 copies to the two tracks already there, which makes 400. The index i % 2
             // alternates between the two, so the copies repeat roles that are already taken.
             for (int i = 0; i < 398; ++i) j["tracks"].push_back(j["tracks"][i % 2]);
         }},
    };
    for (const auto& c : cases) {
        // Encodes afresh for each case, so the one change is the only possible cause of the
        // exception.
        Json json = encodeManifest(finishedMeeting());
        c.damage(json);
        EXPECT_THROW(decodeManifest(json), ManifestFormatError) << c.name;
    }
}

// JSON cannot express NaN or infinity, so the write has to fail, and it must do so before the
// existing file is touched. Both ways of writing are tried.
TEST(Manifest, NonFiniteNumberFailsTheWriteAndKeepsTheOldFile) {
    TempDir dir;
    auto m = finishedMeeting();
    ManifestStore::write(m, dir.path());
    auto before = readFile(dir / "manifest.json");
    m.tracks[0].durationSeconds = std::nan("");
    EXPECT_THROW(ManifestStore::write(m, dir.path()), ManifestFormatError);
    // Made finite again, so that the next failure can only come from the event time.
    m.tracks[0].durationSeconds = 1;
    m.events[0].atSeconds = INFINITY;
    EXPECT_THROW(ManifestStore::writeDurably(m, dir.path()), ManifestFormatError);
    EXPECT_EQ(readFile(dir / "manifest.json"), before);
    // The store does not create the meeting's folder; writing into a missing one is an error.
    EXPECT_THROW(ManifestStore::write(m, dir / "missing"), std::exception);
}

TEST(Manifest, DurableWriteReplacesTheFile) {
    TempDir dir;
    auto m = finishedMeeting();
    ManifestStore::write(m, dir.path());
    m.status = MeetingManifest::Status::discarded;
    ManifestStore::writeDurably(m, dir.path());
    EXPECT_EQ(ManifestStore::read(dir.path()).status, MeetingManifest::Status::discarded);
    // Exactly one entry is left in the folder, so no temporary file stays behind beside the
    // manifest.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// ---- Recovery ----

struct Recovery : ::testing::Test {
    // Has to come first, because root and ledger are built from its path in the order of
    // declaration. Neither of their directories is created here, and one test depends on root
    // being absent.
    TempDir data;
    fs::path root = data / "Meetings";
    DiscardLedger ledger{data / "MeetingHelper" / "discarded-meetings"};
    // Handed to recovery in place of the clock. It lies after the 1741079000 used as an end time
    // below, so an end filled in by recovery can be told from one that was already stored.
    const double now = 1741080000;

    // Writes a folder whose name equals the id in its manifest, a match that recovery insists on.
    // The end reason is cleared, so one found after recovery could only have been added by it.
    fs::path meeting(const std::string& id, MeetingManifest::Status status,
                     std::optional<double> endedAt = std::nullopt) {
        auto dir = root / id;
        fs::create_directories(dir);
        auto m = finishedMeeting();
        m.meetingID = id;
        m.status = status;
        m.endedAt = endedAt;
        m.endReason.reset();
        ManifestStore::write(m, dir);
        return dir;
    }
};

// Only capturing manifests that are not in the ledger are recovered. A missing end becomes now,
// while an end already stored is kept. The ledger outranks the status: inLedger says capturing and
// is deleted all the same.
TEST_F(Recovery, InterruptsCapturingMeetingsAndDeletesDiscardedOnes) {
    meeting("capturing", MeetingManifest::Status::capturing);
    meeting("ended", MeetingManifest::Status::capturing, 1741079000);
    meeting("complete", MeetingManifest::Status::complete, 1741079000);
    meeting("interrupted", MeetingManifest::Status::interrupted, 1741079000);
    meeting("discarded", MeetingManifest::Status::discarded);
    meeting("inLedger", MeetingManifest::Status::capturing);
    // Its manifest names a status but lacks the other required keys, so it cannot be decoded.
    fs::create_directories(root / "unreadable");
    { std::ofstream(root / "unreadable" / "manifest.json") << "{\"status\":\"capturing\"}"; }
    { std::ofstream(root / "ledgerFile") << "not a directory"; }
    auto unreadableBefore = readFile(root / "unreadable" / "manifest.json");
    ledger.record("inLedger");
    // This id belongs to a plain file, not a folder, and that file must go as well.
    ledger.record("ledgerFile");
    ledger.record("goneLongAgo");

    auto recovered = ManifestStore::recoverInterrupted(root, ledger, now);
    std::map<std::string, MeetingManifest> byId;
    // Looks results up by id, so the test does not depend on the order in which the folders are
    // visited.
    for (auto& [m, dir] : recovered) {
        EXPECT_EQ(dir, root / m.meetingID);
        byId[m.meetingID] = m;
    }
    // Checked before the lookups, because operator[] would quietly add a blank manifest for a
    // missing id.
    ASSERT_EQ(byId.size(), 2u);
    EXPECT_EQ(byId["capturing"].status, MeetingManifest::Status::interrupted);
    EXPECT_EQ(byId["capturing"].endedAt, now);
    EXPECT_FALSE(byId["capturing"].endReason);
    EXPECT_EQ(byId["ended"].endedAt, 1741079000);
    // Recovery must also rewrite the file, not just change the copy it returns. No flooring is
    // needed here, as that copy was itself read from disk and now is a whole second.
    EXPECT_EQ(ManifestStore::read(root / "capturing"), byId["capturing"]);

    for (const char* gone : {"discarded", "inLedger", "ledgerFile"}) EXPECT_FALSE(fs::exists(root / gone)) << gone;
    EXPECT_EQ(ManifestStore::read(root / "complete").status, MeetingManifest::Status::complete);
    EXPECT_EQ(ManifestStore::read(root / "interrupted").status, MeetingManifest::Status::interrupted);
    // An unreadable manifest is left alone.
    EXPECT_EQ(readFile(root / "unreadable" / "manifest.json"), unreadableBefore);
    // Ids without a directory leave the ledger.
    EXPECT_TRUE(ledger.meetingIDs().empty());
    EXPECT_FALSE(fs::exists(ledger.file()));
}

// With no root, an id without a folder does not prove that its meeting is gone. If the ledger were
// pruned as in the test above, X would no longer be deleted should the root come back with it.
TEST_F(Recovery, MissingRootRecoversNothingAndKeepsTheLedger) {
    ledger.record("X");
    EXPECT_TRUE(ManifestStore::recoverInterrupted(root, ledger, now).empty());
    EXPECT_EQ(ledger.meetingIDs(), std::set<std::string>{"X"});
}

TEST_F(Recovery, CapturingManifestThatCannotBeRewrittenStaysForLater) {
    auto dir = meeting("capturing", MeetingManifest::Status::capturing);
    // A limit of 0 bytes makes any write of file data fail. The child process exits with 0 only if
    // the meeting was not reported as recovered.
    int status = test::withFileSizeLimit(0, [&] {
        return ManifestStore::recoverInterrupted(root, ledger, now).empty() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ManifestStore::read(dir).status, MeetingManifest::Status::capturing);
    // The limit ended with the child, and the status on disk is still capturing, so this run
    // succeeds.
    EXPECT_EQ(ManifestStore::recoverInterrupted(root, ledger, now).size(), 1u);
}

// Recovery acts on an entry only if it is a real directory and its manifest carries the
// directory's own name. Otherwise it could change or delete a meeting that lies elsewhere.
TEST_F(Recovery, LinkedEntriesAndManifestsOfOtherMeetingsAreLeftAlone) {
    // A link inside the root that leads to a meeting-like directory outside it.
    TempDir outside;
    auto elsewhere = outside / "victim";
    fs::create_directories(elsewhere);
    auto m = finishedMeeting();
    m.meetingID = "victim";
    m.status = MeetingManifest::Status::capturing;
    ManifestStore::write(m, elsewhere);
    fs::create_directories(root);
    fs::create_directory_symlink(elsewhere, root / "victim");
    // A directory whose manifest names a sibling.
    auto impostor = meeting("impostor", MeetingManifest::Status::capturing);
    // Replaces the matching manifest written just above with one that names another meeting.
    m.meetingID = "sibling";
    ManifestStore::write(m, impostor);
    auto before = readFile(impostor / "manifest.json");
    // A discarded manifest that names another meeting deletes nothing.
    auto kept = meeting("kept", MeetingManifest::Status::complete);
    m.meetingID = "other";
    m.status = MeetingManifest::Status::discarded;
    ManifestStore::write(m, kept);

    EXPECT_TRUE(ManifestStore::recoverInterrupted(root, ledger, now).empty());
    EXPECT_EQ(ManifestStore::read(elsewhere).status, MeetingManifest::Status::capturing);
    EXPECT_TRUE(fs::is_symlink(root / "victim"));
    EXPECT_EQ(readFile(impostor / "manifest.json"), before);
    EXPECT_TRUE(fs::exists(kept));
    // readMeeting applies the same id check, so both mismatched folders yield nothing, whether
    // capturing or discarded.
    EXPECT_FALSE(ManifestStore::readMeeting(impostor));
    EXPECT_TRUE(ManifestStore::readMeeting(root / "kept") == std::nullopt);
}

// A meeting whose folder a capture holds (another helper's, on another path
// to the same meetings) is neither recovered, nor listed for hand-over, nor
// deleted, whatever its manifest says; once let go, it is.
TEST_F(Recovery, AMeetingACaptureStillHoldsIsLeftToIt) {
    using S = MeetingManifest::Status;
    auto recording = meeting("recording", S::capturing);
    auto discarding = meeting("discarding", S::capturing);
    ledger.record("discarding");
    auto finishing = meeting("finishing", S::complete, 1741079000);
    // Kept behind one pointer so that a single reset in the middle of the test releases every
    // lock.
    auto held = std::make_unique<std::vector<std::unique_ptr<MeetingFolderLock>>>();
    for (auto& dir : {recording, discarding, finishing}) {
        held->push_back(std::make_unique<MeetingFolderLock>(dir));
        ASSERT_TRUE(held->back()->held());
        // A second lock on the same folder reports busy even within one process. The temporary
        // goes away at the end of the statement and must not release the first lock, which the
        // checks below depend on.
        EXPECT_TRUE(MeetingFolderLock(dir).busy()) << "one holder at a time";
    }

    EXPECT_TRUE(ManifestStore::recoverInterrupted(root, ledger, now).empty());
    EXPECT_EQ(ManifestStore::read(recording).status, S::capturing);
    EXPECT_TRUE(fs::exists(discarding));
    EXPECT_EQ(ledger.meetingIDs(), std::set<std::string>{"discarding"});
    EXPECT_TRUE(MeetingHandoff::unconfirmed(root, {}).empty());
    EXPECT_FALSE(MeetingHandoff::remove("finishing", root));
    EXPECT_TRUE(fs::exists(finishing));

    held.reset();
    auto recovered = ManifestStore::recoverInterrupted(root, ledger, now);
    // Only recording comes back: discarding is in the ledger and gets deleted, and finishing was
    // already complete.
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].second, recording);
    EXPECT_FALSE(fs::exists(discarding));
    // The two are recording, now interrupted, and finishing.
    EXPECT_EQ(MeetingHandoff::unconfirmed(root, {}).size(), 2u);
    EXPECT_TRUE(MeetingHandoff::remove("finishing", root));
}

// Every case must fail with an exception, since the reader cannot return an empty manifest in
// place of a real one.
TEST(StoredFiles, ManifestReadsRefuseWhatIsNotAPlainSmallFile) {
    TempDir dir;
    auto real = dir / "real";
    fs::create_directories(real);
    auto m = finishedMeeting();
    ManifestStore::write(m, real);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // Opening a pipe that has no writer normally blocks, and /dev/zero never ends. A link is
    // refused for being a link, even when it leads to a good manifest.
    std::vector<Case> cases = {
        {"fifo", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "manifest.json").c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "manifest.json"); }},
        {"link to a good manifest", [&](const fs::path& d) { fs::create_symlink(real / "manifest.json", d / "manifest.json"); }},
        {"directory", [](const fs::path& d) { fs::create_directory(d / "manifest.json"); }},
        {"too large", [](const fs::path& d) {
             std::ofstream out(d / "manifest.json");
             // One byte over the limit, all of it spaces.
             out << std::string(MeetingManifest::maxFileBytes + 1, ' ');
         }},
    };
    for (const auto& c : cases) {
        // A case name with slashes, such as "link to /dev/zero", gives nested folders, which is
        // why create_directories is used below.
        auto d = dir / c.name;
        fs::create_directories(d);
        c.make(d);
        // Returns at once with an error instead of blocking or growing.
        EXPECT_ANY_THROW(ManifestStore::read(d)) << c.name;
    }
    // Confirms that the manifest behind the refused link still reads when opened directly.
    EXPECT_EQ(ManifestStore::read(real).meetingID, m.meetingID);
}

// A plain open for reading would wait here for a writer and hang the test. Unlike a manifest read,
// the ledger answers with an empty set instead of throwing, also when a link leads to the pipe.
TEST(StoredFiles, LedgerReadNeverBlocksOnAFifo) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "linked");
    EXPECT_TRUE(DiscardLedger(dir / "fifo").meetingIDs().empty());
    EXPECT_TRUE(DiscardLedger(dir / "linked").meetingIDs().empty());
    // An ordinary ledger in the same folder still works, so the empty sets above come from the
    // pipe.
    DiscardLedger real{dir / "real"};
    real.record("A");
    EXPECT_EQ(real.meetingIDs(), std::set<std::string>{"A"});
}

} // namespace
} // namespace zelto
