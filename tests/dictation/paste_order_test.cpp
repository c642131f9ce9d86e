#include "dictation/paste_order.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

FocusTarget field(int32_t pid) {
    FocusTarget t;
    t.pid = pid;
    return t;
}

// What ran, in order, with the target each got ("current", "none" for a
// query that is not remembered, else the process the focus was in).
struct Log {
    std::vector<std::string> ran;
    PasteOrder::Operation operation(const std::string& name) {
        return [this, name](DictationPaster::Target t) {
            ran.push_back(name + ":" + (!t.same ? "current" : t.target ? std::to_string(t.target->pid) : "none"));
        };
    }
};

// A query still being read (an application new to the helper may take
// seconds) holds only what names it and what came after that: a Return or a
// paste for an earlier query, or for wherever the focus is, goes ahead.
TEST(PasteOrder, OnlyWhatNamesAnUnansweredQueryWaitsForIt) {
    PasteOrder order;
    Log log;
    const auto q1 = order.asked("q1");
    order.answered(q1, field(1));
    const auto q2 = order.asked("q2");  // slow
    order.run("q1", log.operation("return"));
    order.run(std::nullopt, log.operation("paste"));
    EXPECT_EQ(log.ran, (std::vector<std::string>{"return:1", "paste:current"}));
    order.run("q2", log.operation("paste2"));
    order.run("q1", log.operation("return2"));  // behind the one waiting
    order.run(std::nullopt, log.operation("copy"));
    EXPECT_EQ(order.waiting(), 3u);
    order.answered(q2, field(2));
    EXPECT_EQ(log.ran, (std::vector<std::string>{"return:1", "paste:current", "paste2:2", "return2:1", "copy:current"}));
    EXPECT_EQ(order.waiting(), 0u);
}

// The last eight queries are remembered, answered or not, in the order they
// were asked; an id used twice names the newer; a query forgotten while it
// was read lets what named it go on, as a focus change.
TEST(PasteOrder, TheLastEightQueriesAsAskedAreRemembered) {
    PasteOrder order;
    Log log;
    const auto first = order.asked("q1");
    order.run("q1", log.operation("waits"));
    std::vector<uint64_t> later;
    for (int i = 2; i <= 9; ++i) later.push_back(order.asked("q" + std::to_string(i)));
    EXPECT_EQ(log.ran, (std::vector<std::string>{"waits:none"}));
    order.answered(first, field(3));  // forgotten: changes nothing
    order.run("q1", log.operation("first"));
    order.answered(later.back(), field(9));
    order.run("q9", log.operation("ninth"));
    const auto again = order.asked("q9");
    order.run("q9", log.operation("newer"));
    order.answered(again, std::nullopt);
    EXPECT_EQ(log.ran, (std::vector<std::string>{"waits:none", "first:none", "ninth:9", "newer:none"}));
}

} // namespace
} // namespace zelto
