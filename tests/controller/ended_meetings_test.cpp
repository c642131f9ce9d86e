// The meetings that stopped recording, driven step by step: whatever the
// order of ends, questions, finishes and discards, every record is handed
// over exactly once, and as discarded exactly when the ledger names it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "controller/ended_meetings.h"
#include "runtime/sim_runtime.h"
#include "support/raw_enum.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Scripts of short text steps drive one `EndedMeetings`, and each callback it fires adds a line to
// a list, so both the content and the order of what was reported are compared. `run` reads a
// step's words, makes the matching call and notes a refused discard in the same list. The table
// test then compares the ids in the ledger file; the other test makes that file impossible to
// write and expects the record to survive.
struct Case {
    const char* name;
    // "stop M1", "stop M1 discarded", "ask M1", "ask -", "finish M1",
    // "finish M1 discarded" (the capture's own record of a discard), "discard M1".
    Lines steps;
    // What the meetings reported, in order.
    Lines reported;
    // The ids expected in the ledger file once the script is done, whether or not the steps were
    // reported in the right order.
    std::set<std::string> ledger;
};

// Runs the steps; a record handed over reads "<id> <status> <tracks>".
Lines run(const Case& c, const fs::path& ledgerFile) {
    SimRuntime rt;
    EndedMeetings ended(rt, DiscardLedger(ledgerFile));
    Lines out;
    ended.onFinished = [&](const MeetingManifest& m, const fs::path& directory) {
        // Stop and finish both pass /meetings/<id>, so a record handed over with another meeting's
        // folder fails here. Nothing is created at that path.
        EXPECT_EQ(directory.filename(), m.meetingID);
        // The track count tells two discards apart: 0 when the tracks were taken out on the way to
        // the hand-over, 1 when the capture's own discarded record came through as it was.
        out.push_back(m.meetingID + " " + rawValue(m.status) + " " + std::to_string(m.tracks.size()));
    };
    ended.onDiscardFailed = [&](const std::string&) { out.push_back("discard failed"); };
    ended.onAskEnded = [&](const std::string& id) { out.push_back("question over " + id); };
    for (const auto& step : c.steps) {
        std::istringstream words(step);
        std::string verb, id, flag;
        // Words that are absent stay empty: "ask -" leaves `flag` empty, which then simply differs
        // from "discarded".
        words >> verb >> id >> flag;
        Meeting meeting{id, std::nullopt, 100, std::nullopt};
        if (verb == "stop") {
            ended.stopped(meeting, fs::path("/meetings") / id, flag == "discarded");
        } else if (verb == "ask") {
            ended.setDiscardAsk(id == "-" ? std::nullopt : std::optional(id));
        } else if (verb == "finish") {
            // One default track goes into each record, so that a reported 0 can only mean it was
            // removed.
            MeetingManifest m(meeting, {MeetingManifest::Track{}});
            m.status = flag == "discarded" ? MeetingManifest::Status::discarded : MeetingManifest::Status::complete;
            ended.finished(m, fs::path("/meetings") / id);
        } else if (verb == "discard") {
            // This line comes after whatever the call itself reported, hence "discard failed"
            // before "discard M1 refused". Naming a meeting that is not the last one adds no line,
            // as that counts as no failure.
            if (!ended.discard(id)) out.push_back("discard " + id + " refused");
        } else {
            ADD_FAILURE() << "unknown step " << step;
        }
    }
    return out;
}

TEST(EndedMeetingsTest, EveryRecordIsHandedOverOnceAndDiscardedOnlyWhenTheLedgerSaysSo) {
    const std::vector<Case> cases = {
        {"a record comes back while its question is open: held until the question ends",
         {"stop M1", "ask M1", "finish M1", "ask -"},
         {"M1 complete 1", "question over M1"},
         {}},
        {"the question moves to a newer meeting, which can still be discarded",
         {"stop M1", "ask M1", "finish M1", "stop M2", "ask M2", "discard M2", "finish M2"},
         {"M1 complete 1", "question over M1", "M2 discarded 0"},
         {"M2"}},
        {"discarded while its record is written: handed over as discarded, without tracks",
         {"stop M1", "discard M1", "finish M1"},
         {"M1 discarded 0"},
         {"M1"}},
        {"discarded while held, twice: handed over once",
         {"stop M1", "ask M1", "finish M1", "discard M1", "discard M1", "ask -"},
         {"M1 discarded 0", "question over M1"},
         {"M1"}},
        {"a record handed over can be discarded no more",
         {"stop M1", "finish M1", "discard M1"},
         {"M1 complete 1"},
         {}},
        {"asked about again after its record went: nothing more is handed over",
         {"stop M1", "ask M1", "finish M1", "ask -", "ask M1", "ask -"},
         {"M1 complete 1", "question over M1", "question over M1"},
         {}},
        {"a meeting discarded while recording is the last one: the one before is let be",
         {"stop M1", "stop M2 discarded", "discard M1", "finish M1", "finish M2 discarded"},
         {"M1 complete 1", "M2 discarded 1"},
         {}},
        {"a discard naming another meeting is let be, and is no failure",
         {"stop M1", "discard M0", "finish M1"},
         {"M1 complete 1"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case: the scripts reuse M1 and M2, and a ledger left by one
        // would mark the next one's meetings as discarded.
        test::TempDir folder;
        const fs::path ledger = folder / "discarded-meetings";
        EXPECT_EQ(run(c, ledger), c.reported);
        // Read through a second ledger object on the same path, not the one the script used.
        EXPECT_EQ(DiscardLedger(ledger).meetingIDs(), c.ledger);
    }
}

TEST(EndedMeetingsTest, ALedgerThatCannotBeWrittenRefusesTheDiscardAndKeepsTheRecord) {
    test::TempDir folder;
    // A plain file stands where the ledger's folder would have to be, so the path below it can't
    // be created.
    std::ofstream(folder / "file") << "in the way";
    const Case c{"", {"stop M1", "ask M1", "discard M1", "finish M1", "ask -"}, {}, {}};
    // The refused discard leaves the question open: the finished record is still held until "ask
    // -", then goes out as complete with its track.
    EXPECT_EQ(run(c, folder / "file" / "discarded-meetings"),
              (Lines{"discard failed", "discard M1 refused", "M1 complete 1", "question over M1"}));
}

} // namespace
} // namespace zelto
