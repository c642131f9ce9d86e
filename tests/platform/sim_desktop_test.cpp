// The simulated desktop's Command-V: the key, the layout, the pasteboard and
// the front application's field meet there.
#include <gtest/gtest.h>

#include "platform/built_platform.h"
#include "platform/key_codes.h"
#include "platform/key_events.h"
#include "platform/pasteboard.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_world.h"
#include "runtime/sim_runtime.h"

namespace zelto {
namespace {

constexpr uint16_t kQwertyV = 9;  // 'k' on dvorak
constexpr uint16_t kDvorakV = 47; // '.' on qwerty

// Each test describes the world with set or frontField, presses keys, then reads the field and the
// traces back from that world.
class SimDesktopPaste : public ::testing::Test {
protected:
    // Not SimPlatformTest: that one brings the controller and the panels' copy.
    void SetUp() override {
        std::string error;
        sim = makeSimPlatform({.virtualClock = true}, &error);
        ASSERT_TRUE(sim) << error;
        rt = sim->simRuntime;
    }
    Platform& platform() { return sim->platform; }
    void set(const std::string& json) {
        std::optional<std::string> error;
        // The change is posted to the main queue and writes error by reference, so the runtime
        // must go idle before error is read or the function returns.
        rt->main().post([&] { error = sim->world->apply(*parseJson(json)); });
        rt->runUntilIdle();
        ASSERT_FALSE(error) << *error;
    }
    // The selection is a start and a length: {6, 5} in "Hello there!" covers "there", and {0, 0}
    // is a caret in an empty field.
    void frontField(const std::string& value, std::vector<int64_t> selection, bool editable = true,
                    bool acceptsPaste = true) {
        Json v = {{"app", {{"pid", 4242}, {"bundleId", "com.example.editor"}}},
                  {"acceptsPaste", acceptsPaste},
                  {"element", {{"role", "AXTextArea"}, {"value", value}, {"editable", editable},
                               {"selectedRange", selection}}}};
        set(Json{{"frontmost", v}}.dump());
    }
    // Down and up carry the same flags, and the runtime then runs until idle so that the paste has
    // finished by the time a caller reads the field.
    void press(uint16_t keyCode, uint64_t flags) {
        platform().keyEvents->postKey(keyCode, true, flags, 1);
        platform().keyEvents->postKey(keyCode, false, flags, 1);
        rt->runUntilIdle();
    }
    Json field() { return sim->world->dump()["frontmost"]["element"]; }
    std::vector<Json> traces(const std::string& event) {
        std::vector<Json> out;
        for (auto& t : sim->world->traces())
            if (t.value("event", "") == event) out.push_back(t);
        return out;
    }

    std::unique_ptr<SimPlatform> sim;
    SimRuntime* rt = nullptr;
    const uint64_t command = eventFlag(ChordModifier::command);
};

TEST_F(SimDesktopPaste, CommandVInTheLayoutPastesTheBoardsTextOverTheSelection) {
    struct Case {
        const char* name;
        const char* layout;
        uint16_t keyCode;
        bool withCommand;
        bool editable;
        bool acceptsPaste;
        const char* value;     // the field afterwards
        const char* received;  // the trace: pasteReceived's "inserted", "ignored", or none
    };
    // The dvorak rows differ only in the key code, so a V fixed at code 9 would fail both: 47
    // would paste nothing, and 9 would paste where it must not.
    const Case cases[] = {
        {"qwerty", "qwerty", kQwertyV, true, true, true, "Hello world!", "inserted"},
        {"dvorak's v", "dvorak", kDvorakV, true, true, true, "Hello world!", "inserted"},
        {"qwerty's v on dvorak", "dvorak", kQwertyV, true, true, true, "Hello there!", ""},
        {"no layout data", "none", kQwertyV, true, true, true, "Hello there!", ""},
        {"without command", "qwerty", kQwertyV, false, true, true, "Hello there!", ""},
        {"a read-only field", "qwerty", kQwertyV, true, false, true, "Hello there!", "not inserted"},
        {"an application that ignores pastes", "qwerty", kQwertyV, true, true, false, "Hello there!", "ignored"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework ran SetUp once already; running it again for each row gives a new world,
        // so the traces and the field of the row before can't count towards this one.
        SetUp();
        set(Json{{"keyboardLayout", {{"current", c.layout}}}}.dump());
        set(R"({"pasteboard":{"items":[{"kind":"text","text":"world"}]}})");
        frontField("Hello there!", {6, 5}, c.editable, c.acceptsPaste);
        press(c.keyCode, c.withCommand ? command : 0);
        EXPECT_EQ(field()["value"], c.value);
        auto received = traces("pasteReceived");
        auto ignored = traces("pasteIgnored");
        // A pasteIgnored trace decides first, and received[0] is read only once the list is known
        // not to be empty. A read-only field does log pasteReceived, but with inserted false.
        std::string outcome = !ignored.empty()    ? "ignored"
                              : received.empty() ? ""
                              : received[0]["inserted"].get<bool>() ? "inserted"
                                                                      : "not inserted";
        EXPECT_EQ(outcome, c.received);
        // One press gives at most one trace, so the key's release must not paste a second time.
        EXPECT_LE(received.size() + ignored.size(), 1u);
        if (outcome == "inserted") {
            // The paste leaves a caret behind the new text: it began at 6 and "world" is 5 long,
            // so 11 with length 0.
            EXPECT_EQ(field()["selectedRange"], Json::array({11, 0}));
        }
    }
}

TEST_F(SimDesktopPaste, APromisedTextIsAskedOfTheHelperForTheFocusedApplication) {
    std::vector<PromiseAsker> askers;
    ASSERT_TRUE(platform().pasteboard->writePromisedText(
        [&](PromiseAsker asker) {
            askers.push_back(asker);
            return std::string("dictated");
        },
        false));
    frontField("", {0, 0});
    press(kQwertyV, command);
    EXPECT_EQ(field()["value"], "dictated");
    EXPECT_EQ(askers, std::vector<PromiseAsker>{PromiseAsker::focusedApplication});
    // Delivered once: the board keeps the text.
    auto items = platform().pasteboard->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "dictated");
    // Reading the items after the paste must not call the lambda again, so the count is still one.
    EXPECT_EQ(askers.size(), 1u);
}

} // namespace
} // namespace zelto
