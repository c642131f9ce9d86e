/*
 * Feeds made-up keyboard and pointer events to a KeyDecider and checks which dictation actions
 * each event yields. The main test is a table: a row gives the bindings and a list of timed steps,
 * feed() hands each step to the decider method for its kind, and the answer is compared before the
 * next step goes in. The decider remembers what is held between events, so the order of the steps
 * matters, and each row starts with a new decider. Two smaller tests call the decider directly to
 * check what lostEvents() and configure() do to a held binding.
 */
#include <gtest/gtest.h>

#include "dictation/key_decider.h"

namespace zelto {
namespace {

using A = DictationKeyAction;
using K = KeyEvent::Kind;

// A held Shift or Option sets two bits in these events, one for the modifier as such and one for
// the particular key: right Option down is kOption | kRightOptionDevice. Press and release both
// arrive as flagsChanged with the same key code, so a release is written as that code with its
// bits gone.
constexpr uint64_t kCommand = 0x100000, kShift = 0x20000, kOption = 0x80000;
constexpr uint64_t kFnDevice = 0x800000, kLeftShiftDevice = 0x2, kRightOptionDevice = 0x40;
constexpr uint16_t kD = 2, kLetterA = 0, kEscape = 53, kFn = 63, kLeftShift = 56, kRightOption = 61;

// The time is in milliseconds. The expected list is the whole answer to this one event, so an
// empty list demands that nothing happens. The autorepeat flag comes last so that most rows can
// leave it out.
struct Step {
    K kind;
    uint16_t code;
    uint64_t flags;
    int64_t t;
    std::vector<A> expected;
    bool autorepeat = false;
};

// An empty toggle or hold leaves that binding unset. The active flag is given to the decider once
// and stays as it is for the whole row, whatever actions the steps produce.
struct Case {
    const char* name;
    std::optional<KeySpec> toggle, hold;
    bool active;
    std::vector<Step> steps;
};

// The event takes autorepeat before the time, while a Step has it last, so the fields are put in
// place by hand here. A row that swapped them would turn a time into a flag.
std::vector<A> feed(KeyDecider& d, const Step& s) {
    KeyEvent e{s.kind, s.code, s.flags, s.autorepeat, s.t};
    switch (s.kind) {
    case K::keyDown: return d.keyDown(e);
    case K::keyUp: return d.keyUp(e);
    case K::flagsChanged: return d.flagsChanged(e);
    case K::pointerDown: return d.pointerDown(e);
    }
    // Each kind listed above returns by itself. This line covers a value outside them, since
    // running off the end of a function that returns a vector is undefined.
    return {};
}

// The modifiers must match exactly: with Option added, or with Shift missing, the D key does not
// set off this chord. The same spec is used as a toggle in some rows and as a hold in others.
const KeySpec kChordCmdShiftD = KeySpec::chord(kD, {ChordModifier::command, ChordModifier::shift});
const KeySpec kFnKey = KeySpec::modifier(ModifierKey::fn);
const KeySpec kRightOptionKey = KeySpec::modifier(ModifierKey::rightOption);

TEST(KeyDecider, Sequences) {
    // Shift is in here with both of its bits. The row that lets go of Shift first therefore goes
    // from this value to kCommand | 0x8, and that change alone ends the hold, before D itself
    // comes up.
    const uint64_t cmdShift = kCommand | kShift | 0x8 | kLeftShiftDevice;
    // The age of a hold decides what another key does to it. With the hold down at 0, a letter at
    // 999 yields interrupted and the release at 2000 yields nothing more; a letter at 1000 yields
    // nothing and the release still yields holdUp. A toggle on a modifier waits for the release
    // instead, and acts only if no other modifier, key or click was involved.
    std::vector<Case> cases = {
        {"toggle chord fires on the exact key-down only", kChordCmdShiftD, {}, false,
         {{K::keyDown, kD, cmdShift, 0, {A::toggle}},
          {K::keyUp, kD, cmdShift, 50, {}},
          {K::keyDown, kD, cmdShift | kOption, 100, {}},
          {K::keyDown, kD, kCommand, 150, {}}}},
        {"toggle modifier alone toggles on release", kFnKey, {}, false,
         {{K::flagsChanged, kFn, kFnDevice, 0, {}}, {K::flagsChanged, kFn, 0, 300, {A::toggle}}}},
        {"toggle modifier pressed while shift is held does nothing", kFnKey, {}, false,
         {{K::flagsChanged, kLeftShift, kShift | kLeftShiftDevice, 0, {}},
          {K::flagsChanged, kFn, kFnDevice | kShift | kLeftShiftDevice, 10, {}},
          {K::flagsChanged, kFn, kShift | kLeftShiftDevice, 20, {}}}},
        {"toggle modifier used with a letter does nothing", kFnKey, {}, false,
         {{K::flagsChanged, kFn, kFnDevice, 0, {}},
          {K::keyDown, kLetterA, kFnDevice, 10, {}},
          {K::flagsChanged, kFn, 0, 20, {}}}},
        {"toggle modifier with a click in between does nothing", kFnKey, {}, false,
         {{K::flagsChanged, kFn, kFnDevice, 0, {}},
          {K::pointerDown, 0, kFnDevice, 10, {}},
          {K::flagsChanged, kFn, 0, 20, {}}}},
        {"hold modifier: down and up", {}, kRightOptionKey, false,
         {{K::flagsChanged, kRightOption, kOption | kRightOptionDevice, 0, {A::holdDown}},
          {K::flagsChanged, kRightOption, 0, 2000, {A::holdUp}}}},
        {"hold interrupted by a key within 999 ms", {}, kRightOptionKey, false,
         {{K::flagsChanged, kRightOption, kOption | kRightOptionDevice, 0, {A::holdDown}},
          {K::keyDown, kLetterA, kOption | kRightOptionDevice, 999, {A::interrupted}},
          {K::keyDown, kLetterA, kOption | kRightOptionDevice, 1500, {}},
          {K::flagsChanged, kRightOption, 0, 2000, {}}}},
        {"hold only tainted by a key at 1000 ms", {}, kRightOptionKey, false,
         {{K::flagsChanged, kRightOption, kOption | kRightOptionDevice, 0, {A::holdDown}},
          {K::keyDown, kLetterA, kOption | kRightOptionDevice, 1000, {}},
          {K::flagsChanged, kRightOption, 0, 2000, {A::holdUp}}}},
        {"hold pressed while another modifier is held still starts", {}, kRightOptionKey, false,
         {{K::flagsChanged, kLeftShift, kShift | kLeftShiftDevice, 0, {}},
          {K::flagsChanged, kRightOption, kShift | kLeftShiftDevice | kOption | kRightOptionDevice, 10,
           {A::holdDown}}}},
        {"letting go of another modifier only taints", {}, kRightOptionKey, false,
         {{K::flagsChanged, kLeftShift, kShift | kLeftShiftDevice, 0, {}},
          {K::flagsChanged, kRightOption, kShift | kLeftShiftDevice | kOption | kRightOptionDevice, 10,
           {A::holdDown}},
          {K::flagsChanged, kLeftShift, kOption | kRightOptionDevice, 20, {}},
          {K::flagsChanged, kRightOption, 0, 30, {A::holdUp}}}},
        {"hold chord released through one of its modifiers", {}, kChordCmdShiftD, false,
         {{K::keyDown, kD, cmdShift, 0, {A::holdDown}},
          {K::flagsChanged, kLeftShift, kCommand | 0x8, 100, {A::holdUp}},
          {K::keyUp, kD, kCommand | 0x8, 120, {}}}},
        {"another key's release leaves a held chord held", {}, kChordCmdShiftD, false,
         {{K::keyDown, kD, cmdShift, 0, {A::holdDown}},
          {K::keyUp, kLetterA, cmdShift, 1500, {}},
          {K::keyUp, kD, cmdShift, 2000, {A::holdUp}}}},
        {"hold chord interrupted by an extra modifier", {}, kChordCmdShiftD, false,
         {{K::keyDown, kD, cmdShift, 0, {A::holdDown}},
          {K::flagsChanged, 58, cmdShift | kOption | 0x20, 999, {A::interrupted}},
          {K::keyUp, kD, cmdShift | kOption | 0x20, 1200, {}}}},
        {"an old hold chord is only tainted by an extra modifier", {}, kChordCmdShiftD, false,
         {{K::keyDown, kD, cmdShift, 0, {A::holdDown}},
          {K::flagsChanged, 58, cmdShift | kOption | 0x20, 1000, {}},
          {K::keyUp, kD, cmdShift | kOption | 0x20, 1200, {A::holdUp}}}},
        {"autorepeat changes nothing, even Escape while active", {}, kRightOptionKey, true,
         {{K::flagsChanged, kRightOption, kOption | kRightOptionDevice, 0, {A::holdDown}},
          {K::keyDown, kEscape, kOption | kRightOptionDevice, 10, {}, true},
          {K::keyDown, kLetterA, kOption | kRightOptionDevice, 20, {}, true},
          {K::flagsChanged, kRightOption, 0, 30, {A::holdUp}}}},
        {"Escape while active cancels and silences the hold", {}, kRightOptionKey, true,
         {{K::flagsChanged, kRightOption, kOption | kRightOptionDevice, 0, {A::holdDown}},
          {K::keyDown, kEscape, kOption | kRightOptionDevice, 5000, {A::cancel}},
          {K::keyDown, kLetterA, kOption | kRightOptionDevice, 5100, {}},
          {K::flagsChanged, kRightOption, 0, 6000, {}}}},
        {"Escape while active cancels with no bindings at all", {}, {}, true,
         {{K::keyDown, kEscape, 0, 0, {A::cancel}}}},
        {"Escape while inactive is an ordinary key", {}, kRightOptionKey, false,
         {{K::flagsChanged, kRightOption, kOption | kRightOptionDevice, 0, {A::holdDown}},
          {K::keyDown, kEscape, kOption | kRightOptionDevice, 500, {A::interrupted}}}},
        {"both bindings down: the toggle's action comes first", kFnKey, kRightOptionKey, false,
         {{K::flagsChanged, kFn, kFnDevice, 0, {}},
          {K::flagsChanged, kRightOption, kFnDevice | kOption | kRightOptionDevice, 10, {A::holdDown}},
          {K::flagsChanged, kRightOption, kFnDevice, 20, {A::holdUp}},
          {K::flagsChanged, kFn, 0, 30, {}}}},
        {"a chord key with an extra modifier neither toggles nor spares the hold", kChordCmdShiftD, kRightOptionKey,
         false,
         {{K::flagsChanged, kRightOption, kOption | kRightOptionDevice, 0, {A::holdDown}},
          {K::keyDown, kD, cmdShift | kOption | kRightOptionDevice, 10, {A::interrupted}}}},
        {"Caps Lock counts as a press of another modifier", {}, kRightOptionKey, false,
         {{K::flagsChanged, kRightOption, kOption | kRightOptionDevice, 0, {A::holdDown}},
          {K::flagsChanged, 57, kOption | kRightOptionDevice, 100, {A::interrupted}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecider d;
        d.configure(c.toggle, c.hold);
        d.dictationActive = c.active;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            // A mismatch does not end the row, and later steps build on the state the earlier ones
            // left. When several steps of a row fail, the first one is the one to look at.
            EXPECT_EQ(feed(d, c.steps[i]), c.steps[i].expected);
        }
    }
}

TEST(KeyDecider, LostEventsInterruptsOnlyAHeldHoldAndResetsEverything) {
    KeyDecider d;
    d.configure(kFnKey, kRightOptionKey);
    // A toggle on a modifier yields its action on release, so a held Fn has announced nothing yet
    // and there is nothing to interrupt. The hold pressed next has already yielded holdDown, so
    // its loss must be reported.
    d.flagsChanged({K::flagsChanged, kFn, kFnDevice, false, 0});
    EXPECT_TRUE(d.lostEvents().empty()); // only the toggle is held
    d.flagsChanged({K::flagsChanged, kRightOption, kOption | kRightOptionDevice, false, 0});
    EXPECT_EQ(d.lostEvents(), std::vector<A>{A::interrupted}); // held for any time
    for (const auto& b : d.bindings()) {
        EXPECT_FALSE(b.downAt);
        EXPECT_FALSE(b.tainted);
        EXPECT_FALSE(b.silenced);
    }
    // The release that follows produces nothing.
    EXPECT_TRUE(d.flagsChanged({K::flagsChanged, kRightOption, 0, false, 10000}).empty());
}

TEST(KeyDecider, ConfigureDropsAHeldBindingSilently) {
    KeyDecider d;
    d.configure({}, kRightOptionKey);
    EXPECT_EQ(d.flagsChanged({K::flagsChanged, kRightOption, kOption | kRightOptionDevice, false, 0}),
              std::vector<A>{A::holdDown});
    // Setting the very same binding again still forgets that it is down, and without an action:
    // the release at 100 would otherwise yield holdUp.
    d.configure({}, kRightOptionKey);
    EXPECT_TRUE(d.flagsChanged({K::flagsChanged, kRightOption, 0, false, 100}).empty());
    // A binding that is not set has no entry at all, so with neither set the list is empty.
    d.configure({}, {});
    EXPECT_TRUE(d.bindings().empty());
}

} // namespace
} // namespace zelto
