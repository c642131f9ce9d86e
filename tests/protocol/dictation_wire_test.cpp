/*
 * Checks how dictation values cross the wire: key bindings read from JSON, modifier keys looked up
 * by key code and flag bits, enum values turned into wire strings and back, and the log line and
 * equality of focus reports. Binding fixtures go through parseJson and then KeySpec::json by way
 * of one helper, while the other tests call the functions directly. The tests share no state, so
 * they can run in any order.
 */
#include "protocol/dictation_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelto {
namespace {

// A fixture that is not valid JSON records a failure, but the helper carries on with a default
// Json so the rest of the table still runs. Without that failure, a typo in a fixture could pass
// as a binding that was rightly rejected, since nullopt is the expected result of many cases.
std::optional<KeySpec> spec(const std::string& json) {
    auto value = parseJson(json);
    if (!value) ADD_FAILURE() << "bad fixture " << json;
    return KeySpec::json(value.value_or(Json()));
}

// Names match with their case. A chord needs a whole keyCode from 0 to 65535 and a modifiers
// array, and one bad entry rejects the chord instead of being skipped. An empty array is still a
// valid chord, and repeated modifiers collapse, so shift, command, shift equals shift, command.
TEST(KeySpecTest, ReadsBindingObjects) {
    const std::vector<std::pair<std::string, std::optional<KeySpec>>> cases = {
        {R"({"kind":"modifier","which":"rightOption"})", KeySpec::modifier(ModifierKey::rightOption)},
        {R"({"kind":"modifier","which":"fn","keyCode":3})", KeySpec::modifier(ModifierKey::fn)},
        {R"({"kind":"modifier","which":"RightOption"})", std::nullopt},
        {R"({"kind":"modifier"})", std::nullopt},
        {R"({"kind":"modifier","which":null})", std::nullopt},
        {R"({"kind":"chord","keyCode":49,"modifiers":["command","shift"]})",
         KeySpec::chord(49, {ChordModifier::command, ChordModifier::shift})},
        {R"({"kind":"chord","keyCode":49,"modifiers":["shift","command","shift"]})",
         KeySpec::chord(49, {ChordModifier::shift, ChordModifier::command})},
        {R"({"kind":"chord","keyCode":0,"modifiers":[]})", KeySpec::chord(0, {})},
        {R"({"kind":"chord","keyCode":65535,"modifiers":["fn"]})",
         KeySpec::chord(65535, {ChordModifier::fn})},
        {R"({"kind":"chord","keyCode":49})", std::nullopt},
        {R"({"kind":"chord","keyCode":49,"modifiers":"command"})", std::nullopt},
        {R"({"kind":"chord","keyCode":49,"modifiers":["command","hyper"]})", std::nullopt},
        {R"({"kind":"chord","keyCode":49,"modifiers":["command",1]})", std::nullopt},
        {R"({"kind":"chord","keyCode":49,"modifiers":["Command"]})", std::nullopt},
        {R"({"kind":"chord","keyCode":65536,"modifiers":[]})", std::nullopt},
        {R"({"kind":"chord","keyCode":-1,"modifiers":[]})", std::nullopt},
        {R"({"kind":"chord","keyCode":2.5,"modifiers":[]})", std::nullopt},
        {R"({"kind":"chord","keyCode":"49","modifiers":[]})", std::nullopt},
        {R"({"kind":"chord","modifiers":[]})", std::nullopt},
        {R"({"kind":"Chord","keyCode":49,"modifiers":[]})", std::nullopt},
        {R"({"kind":"key","keyCode":49,"modifiers":[]})", std::nullopt},
        {R"({"which":"fn"})", std::nullopt},
        {R"(null)", std::nullopt},
        {R"("fn")", std::nullopt},
        {R"([{"kind":"modifier","which":"fn"}])", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(spec(json), expected);
    }
}

TEST(KeySpecTest, EqualityIgnoresModifierOrderButNotKind) {
    EXPECT_EQ(KeySpec::chord(49, {ChordModifier::command, ChordModifier::shift}),
              KeySpec::chord(49, {ChordModifier::shift, ChordModifier::command}));
    EXPECT_NE(KeySpec::chord(49, {}), KeySpec::chord(50, {}));
    // 63 is also the key code of fn, so comparing by code alone would take these two for equal.
    EXPECT_NE(KeySpec::chord(63, {}), KeySpec::modifier(ModifierKey::fn));
}

TEST(ModifierKeyTest, KeyCodesAndFlags) {
    EXPECT_EQ(modifierKeyForKeyCode(54), ModifierKey::rightCommand);
    EXPECT_EQ(modifierKeyForKeyCode(63), ModifierKey::fn);
    EXPECT_EQ(modifierKeyForKeyCode(57), std::nullopt);  // Caps Lock
    EXPECT_EQ(modifierKeyForKeyCode(0), std::nullopt);
    EXPECT_EQ(keyCode(ModifierKey::rightShift), 60);
    EXPECT_EQ(deviceFlag(ModifierKey::rightControl), 0x2000u);

    // 0x20 carries none of the chord bits. 0x180000 is 0x100000 plus 0x080000, hence two
    // modifiers, and 0x9E0000 has five bits set, hence five.
    EXPECT_TRUE(chordModifiers(0x20).empty());
    EXPECT_EQ(chordModifiers(0x180000),
              (std::set<ChordModifier>{ChordModifier::command, ChordModifier::option}));
    EXPECT_EQ(chordModifiers(0x9E0000).size(), 5u);
}

TEST(FocusReportTest, LogLineAndEquality) {
    FocusReport report;
    report.editable = true;
    EXPECT_EQ(report.logLine(), "app=none role=none editable=true");
    report.app = FocusReport::App{"com.apple.TextEdit", "TextEdit"};
    report.role = "AXTextArea";
    report.editable = false;
    EXPECT_EQ(report.logLine(), "app=com.apple.TextEdit role=AXTextArea editable=false");

    // Targets compare by process only.
    FocusReport a = report;
    FocusReport b = report;
    a.target = FocusTarget{42, nullptr, true};
    b.target = FocusTarget{42, nullptr, false};
    EXPECT_EQ(a, b);
    b.target->pid = 43;
    EXPECT_NE(a, b);
    // Here a still has its target, so a report with a target differs from one without.
    b.target.reset();
    EXPECT_NE(a, b);
}

// The wire strings do not share one style: the two errors use snake case, the others camel case.
// Reading them back is case-sensitive and gives nullopt for a string that does not match.
TEST(DictationWireTest, RawStrings) {
    EXPECT_EQ(rawValue(DictationCaptureError::permissionDenied), "permission_denied");
    EXPECT_EQ(rawValue(PasteFailure::noAccessibility), "no_accessibility");
    EXPECT_EQ(rawValue(DictationKeyAction::holdDown), "holdDown");
    EXPECT_EQ(fromRaw<PermissionKind>("inputMonitoring"), PermissionKind::inputMonitoring);
    EXPECT_EQ(fromRaw<PermissionKind>("InputMonitoring"), std::nullopt);
    EXPECT_EQ(fromRaw<ModifierKey>("leftCommand"), ModifierKey::leftCommand);
}

} // namespace
} // namespace zelto
