/*
 * Checks the ledger of discarded meetings, a text file with one id per line, by comparing the file
 * after each operation. Each test starts in a fresh folder without the ledger's directory, so put
 * and record each have to create it.
 */
#include <gtest/gtest.h>

#include "records/discard_ledger.h"
#include "support/files.h"
#include "common/temp_dir.h"
#include "file_size_limit.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// data must stay declared before ledger, whose path is built from it.
struct LedgerTest : ::testing::Test {
    TempDir data;
    DiscardLedger ledger{data / "MeetingHelper" / "discarded-meetings"};
    void put(const std::string& text) {
        fs::create_directories(ledger.file().parent_path());
        ASSERT_TRUE(writeFileAtomically(ledger.file(), text));
    }
    std::string text() const { return readFile(ledger.file()).value_or("<missing>"); }
};

TEST_F(LedgerTest, ReadsIdsAsWritten) {
    EXPECT_TRUE(ledger.meetingIDs().empty());
    put("a\n\nb\na\nc \n");
    // Blank lines are skipped and duplicates merge, but the space in "c " belongs to the id.
    EXPECT_EQ(ledger.meetingIDs(), (std::set<std::string>{"a", "b", "c "}));
    // One line that is not UTF-8 makes the whole ledger read as empty, the good id included.
    put("a\n\xff\xfe\n");
    EXPECT_TRUE(ledger.meetingIDs().empty());
}

TEST_F(LedgerTest, RecordCreatesTheFolderAndAppends) {
    ledger.record("M1");
    EXPECT_EQ(text(), "M1\n");
    ledger.record("M2");
    EXPECT_EQ(text(), "M1\nM2\n");
}

TEST_F(LedgerTest, AppendAfterAPartialLastLineKeepsIdsApart) {
    // Without a line break first, the append would give the single id "M2M3".
    put("M1\nM2");
    ledger.record("M3");
    EXPECT_EQ(text(), "M1\nM2\nM3\n");
    EXPECT_EQ(ledger.meetingIDs(), (std::set<std::string>{"M1", "M2", "M3"}));
}

TEST_F(LedgerTest, FailedAppendLeavesTheFileAsItWas) {
    put("M1\n");
    // Room for two more bytes: the append starts, fails and is cut off again.
    int status = test::withFileSizeLimit(5, [&] {
        try {
            ledger.record("M2-long-id");
            // Exit codes: 1 means nothing was thrown, 2 a different error.
            return 1;
        } catch (const std::system_error& e) {
            return e.code() == std::errc::file_too_large ? 0 : 2;
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text(), "M1\n");
}

TEST_F(LedgerTest, RetainKeepsOnlyListedIds) {
    put("b\na\nb\n");
    ledger.retain({"a", "b", "z"});
    EXPECT_EQ(text(), "b\na\nb\n"); // nothing to drop: untouched
    put("c\nb\na\n");
    ledger.retain({"a", "c"});
    // Dropping an id rewrites the file from a sorted set.
    EXPECT_EQ(text(), "a\nc\n");
    ledger.retain({"z"});
    EXPECT_FALSE(fs::exists(ledger.file()));
    ledger.retain({}); // missing file: nothing happens
    EXPECT_FALSE(fs::exists(ledger.file()));
}

} // namespace
} // namespace zelto
