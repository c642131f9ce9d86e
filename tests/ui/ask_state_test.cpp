/*
 * Drives PanelAsk, the state behind asking a question in the panel, without any user interface.
 * Its stage is idle, an input field or an AskCard; replies, notes requests and retries act on the
 * card and return a false or empty result when they don't apply. Attached files live beside the
 * stage, with a flag that records whether the latest attach overflowed. The tests step one value
 * through a sequence and check both the return values and the resulting state.
 */
#include "ui/model/ask_state.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

using Status = AskReply::Status;
using Notes = AskCard::Notes;

// The meeting and question are fixed; the request ID is what decides whether a card takes the
// reply. The question "q" differs on purpose from the one in withCard.
AskReply reply(std::string requestID, Status status, std::string text = "",
               std::optional<std::string> error = std::nullopt) {
    return {"M1", std::move(requestID), "q", std::move(text), status, std::move(error)};
}

// Puts the card straight into the stage, skipping the input field, with the status still thinking.
PanelAsk withCard(std::string requestID = "r1") {
    PanelAsk ask;
    ask.stage = AskCard(std::move(requestID), "What did I miss?");
    return ask;
}

// Numbers the files from `from`, so files(5, 8) gives ID8 to ID12 and a test can tell exactly
// which ones were kept.
std::vector<AskFile> files(int n, int from = 0) {
    std::vector<AskFile> out;
    for (int i = from; i < from + n; ++i)
        out.push_back({"ID" + std::to_string(i), "f" + std::to_string(i), "/tmp/f" + std::to_string(i), false});
    return out;
}

TEST(PanelAsk, FreshStateIsIdle) {
    PanelAsk ask;
    EXPECT_TRUE(ask.isIdle());
    EXPECT_FALSE(ask.wide);
    EXPECT_TRUE(ask.files.empty());
    EXPECT_FALSE(ask.filesFull);
    EXPECT_FALSE(ask.card());
    AskCard card("r", "q");
    EXPECT_EQ(card.text, "");
    EXPECT_EQ(card.status, Status::thinking);
    EXPECT_FALSE(card.error);
    EXPECT_EQ(card.notes, Notes::not_);
}

TEST(PanelAsk, AnswerSequence) {
    PanelAsk ask = withCard();
    EXPECT_TRUE(ask.receive(reply("r1", Status::streaming, "Half")));
    EXPECT_EQ(ask.card()->text, "Half");
    EXPECT_TRUE(ask.receive(reply("r1", Status::failed, "Half", "offline")));
    EXPECT_EQ(ask.card()->error, "offline");
    // A failed card still takes replies; a non-failed status clears the error.
    EXPECT_TRUE(ask.receive(reply("r1", Status::streaming, "Half again", "ignored")));
    // The reply carried the error text "ignored", but an error is kept only with the failed
    // status.
    EXPECT_FALSE(ask.card()->error);
    EXPECT_TRUE(ask.receive(reply("r1", Status::thinking, "")));  // any order short of done
    EXPECT_TRUE(ask.receive(reply("r1", Status::done, "All")));
    // A snapshot for comparing the whole state: once done, a refused reply must leave no field
    // changed.
    PanelAsk done = ask;
    EXPECT_FALSE(ask.receive(reply("r1", Status::done, "Other")));
    EXPECT_FALSE(ask.receive(reply("r1", Status::streaming, "Other")));
    EXPECT_EQ(ask, done);
    // The card keeps its own question and doesn't take over the "q" from the replies.
    EXPECT_EQ(ask.card()->question, "What did I miss?");
}

TEST(PanelAsk, RepliesThatDoNotFitAreIgnored) {
    PanelAsk card = withCard();
    // An answer to an earlier request arrives with another ID and must not overwrite the current
    // card.
    EXPECT_FALSE(card.receive(reply("r0", Status::streaming, "late")));
    EXPECT_EQ(card.card()->text, "");
    PanelAsk idle;
    EXPECT_FALSE(idle.receive(reply("r1", Status::done, "x")));
    PanelAsk field;
    field.stage = PanelAsk::Field{};
    EXPECT_FALSE(field.receive(reply("r1", Status::done, "x")));
    EXPECT_FALSE(field.markAdding());
    EXPECT_FALSE(field.confirmAdded("r1", true));
    EXPECT_FALSE(field.retry());
}

TEST(PanelAsk, AddToNotesSequence) {
    PanelAsk ask = withCard();
    ask.receive(reply("r1", Status::streaming, "x"));
    EXPECT_FALSE(ask.markAdding());  // not done yet
    ask.receive(reply("r1", Status::done, "x"));
    EXPECT_FALSE(ask.confirmAdded("r1", true));  // nothing pending
    EXPECT_TRUE(ask.markAdding());
    EXPECT_FALSE(ask.markAdding());
    EXPECT_EQ(ask.card()->notes, Notes::adding);
    EXPECT_FALSE(ask.confirmAdded("r2", true));
    // A failed save returns the card from adding to not_, so markAdding works again below. A
    // successful one ends in added, which accepts no further request.
    EXPECT_TRUE(ask.confirmAdded("r1", false));
    EXPECT_EQ(ask.card()->notes, Notes::not_);
    EXPECT_FALSE(ask.confirmAdded("r1", false));
    EXPECT_TRUE(ask.markAdding());
    EXPECT_TRUE(ask.confirmAdded("r1", true));
    EXPECT_EQ(ask.card()->notes, Notes::added);
    EXPECT_FALSE(ask.markAdding());
}

TEST(PanelAsk, Retry) {
    PanelAsk ask = withCard();
    // Neither a thinking nor a done card can be retried, just a failed one.
    EXPECT_FALSE(ask.retry());
    ask.receive(reply("r1", Status::done, "x"));
    EXPECT_FALSE(ask.retry());

    PanelAsk failed = withCard();
    // Written directly because markAdding refuses a card that isn't done. It lets the test show
    // that a retry resets text, status and error but keeps notes.
    std::get<AskCard>(failed.stage).notes = Notes::added;
    failed.receive(reply("r1", Status::failed, "partial", "boom"));
    auto card = failed.retry();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->requestID, "r1");
    EXPECT_EQ(card->question, "What did I miss?");
    EXPECT_EQ(card->text, "");
    EXPECT_EQ(card->status, Status::thinking);
    EXPECT_FALSE(card->error);
    EXPECT_EQ(card->notes, Notes::added);
    // retry both stores the new card in the stage and returns it.
    EXPECT_EQ(failed.card(), card);
    // Replies to the new attempt match the same request id.
    EXPECT_TRUE(failed.receive(reply("r1", Status::streaming, "again")));
}

TEST(PanelAsk, AttachUpToTheLimit) {
    PanelAsk ask;
    EXPECT_TRUE(ask.attach(files(8)).empty());
    EXPECT_FALSE(ask.filesFull);
    // Two places are left of ten, so ID8 and ID9 are taken in order and ID10 to ID12 come back as
    // rejected.
    auto rejected = ask.attach(files(5, 8));
    EXPECT_EQ(ask.files.size(), 10u);
    EXPECT_EQ(ask.files[9].id, "ID9");
    ASSERT_EQ(rejected.size(), 3u);
    EXPECT_EQ(rejected[0].id, "ID10");
    EXPECT_EQ(rejected[2].id, "ID12");
    EXPECT_TRUE(ask.filesFull);
    EXPECT_TRUE(ask.attach({}).empty());
    EXPECT_FALSE(ask.filesFull);  // an attach that fits clears the flag
    EXPECT_EQ(ask.attach(files(1, 20)).size(), 1u);
    EXPECT_TRUE(ask.filesFull);
}

TEST(PanelAsk, RemoveFile) {
    PanelAsk ask;
    ask.attach(files(3));
    // Set by hand, as three files never fill the list. It shows that removeFile clears the flag
    // even when the ID isn't found.
    ask.filesFull = true;
    EXPECT_FALSE(ask.removeFile("nope"));
    EXPECT_FALSE(ask.filesFull);
    ask.filesFull = true;
    auto removed = ask.removeFile("ID1");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->name, "f1");
    EXPECT_FALSE(ask.filesFull);
    ASSERT_EQ(ask.files.size(), 2u);
    // The remaining files close up and keep their order.
    EXPECT_EQ(ask.files[1].id, "ID2");
}

TEST(PanelAsk, EqualityCoversStageAndFlags) {
    EXPECT_EQ(PanelAsk(), PanelAsk());
    PanelAsk wide;
    wide.wide = true;
    EXPECT_NE(wide, PanelAsk());
    PanelAsk field;
    field.stage = PanelAsk::Field{};
    EXPECT_NE(field, PanelAsk());
    EXPECT_NE(withCard("a"), withCard("b"));
    EXPECT_EQ(AskAction::send("hi"), AskAction::send("hi"));
    // The same text under a different kind is a different action.
    EXPECT_NE(AskAction::send("hi"), AskAction::removeFile("hi"));
    EXPECT_NE(AskAction::of(AskAction::Kind::open), AskAction::of(AskAction::Kind::close));
}

} // namespace
} // namespace zelto
