// The paster and the focus reader against fake accessibility, pasteboard and
// key poster: the keys posted, the refusals, and what a field's contents are.
#include <gtest/gtest.h>

#include <map>

#include "dictation/focus_reader.h"
#include "dictation/paster.h"
#include "platform/accessibility.h"
#include "platform/workspace.h"

namespace zelto {
namespace {

// The defaulted comparison lets a test compare the whole list of posted keys at once, with order,
// direction and flags.
struct Posted {
    uint16_t keyCode;
    bool down;
    uint64_t flags;
    bool operator==(const Posted&) const = default;
};

// Keeps the keys in the order they were posted and sends nothing to the system. The list grows
// until a test clears it.
class RecordingPoster final : public KeyEventPoster {
public:
    void post(uint16_t keyCode, bool keyDown, uint64_t flags) override { posted.push_back({keyCode, keyDown, flags}); }
    std::vector<Posted> posted;
};

// Asks for the promised text as the `askers` would (a target application by default).
class FakeBoard final : public PasteboardAccess {
public:
    // The count moves with each accepted write or copy, so a test can tell an untouched clipboard
    // by comparing the count before and after.
    int64_t changeCount() const override { return count; }
    // A refused write leaves the count alone and never asks for the text. An accepted one asks at
    // once, inside this call, once for each entry of the askers; an empty list plays a clipboard
    // that nobody reads.
    void writePromise(const std::string&, std::function<void(PromiseAsker)> requested) override {
        if (refuses) return;
        ++count;
        for (auto asker : askers) requested(asker);
    }
    void copy(const std::string&) override { ++count; }
    int64_t count = 1;
    bool refuses = false;
    std::vector<PromiseAsker> askers{PromiseAsker::focusedApplication};
};

// Two elements are the same only if they are one object. A second element with an equal process id
// still counts as a different field.
class FakeElement final : public AccessibilityElement {
public:
    explicit FakeElement(int32_t pid) : pid_(pid) {}
    std::optional<int32_t> pid() const override { return pid_; }
    bool isSame(const AccessibilityElement& other) const override { return &other == this; }

private:
    int32_t pid_;
};

// Stands in for the focus: each read() gives the same report until a test replaces it, while
// contents() uses up its list. An empty entry in the list and a list that has run out look alike
// to the caller, as a field that cannot be read.
class FakeFocus final : public FocusReading {
public:
    bool isTrusted() const override { return true; }
    FocusReport read() override { return report; }
    // Each read takes the next of `readings`; nothing once they are used up.
    std::optional<FieldContents> contents(const FocusTarget&) override {
        if (readings.empty()) return std::nullopt;
        auto out = readings.front();
        readings.erase(readings.begin());
        return out;
    }
    FocusReport report;
    std::vector<std::optional<FieldContents>> readings;
};

// A paster with its fakes and everything it hands back. The scheduler and the completions capture
// this object, so a Desk must stay where it was built and outlive any action still due. The fakes
// are declared before the paster because its initializer uses them.
struct Desk {
    std::shared_ptr<FakeFocus> focus = std::make_shared<FakeFocus>();
    std::shared_ptr<FakeBoard> board = std::make_shared<FakeBoard>();
    std::shared_ptr<RecordingPoster> poster = std::make_shared<RecordingPoster>();
    std::vector<std::function<void()>> later;
    // The delay is dropped and the action is only stored, so no test waits for real time: the
    // check that follows a paste runs when the test calls runLater().
    std::shared_ptr<DictationPaster> paster =
        DictationPaster::make(focus, board, poster, [this](double, std::function<void()> action) {
            later.push_back(std::move(action));
        });
    std::vector<DictationPaster::Outcome> outcomes;
    DictationPaster::Completion done() {
        return [this](const DictationPaster::Outcome& o) { outcomes.push_back(o); };
    }
    // The list is taken out before it is run, because an action may schedule another: the check of
    // one paste starts the next waiting paste, which stores its own check. Pushing into the list
    // while looping over it would invalidate the loop. The new action waits for the next call, so
    // one call finishes one running paste.
    void runLater() {
        auto due = std::move(later);
        later.clear();
        for (auto& action : due) action();
    }
};

// A field that accepts everything. The tests for refusals start from this report and spoil one
// thing in it, so that the refusal can come from that alone.
FocusReport textField(const AXElementRef& element) {
    FocusReport r;
    r.editable = true;
    r.role = "AXTextField";
    r.target = FocusTarget{700, element, true};
    return r;
}

// The second argument is the key code to press for V, here 47 where the other tests pass 9.
// Command goes down first and comes up last, its release carrying no flags. The keys are posted
// within the call, but the outcome of the paste waits for the check in runLater(); a Return has
// its outcome at once.
TEST(DictationPaster, PasteIsCommandVInTheUsersLayoutAndReturnADownAndUp) {
    Desk run;
    run.focus->report = textField(std::make_shared<FakeElement>(700));
    run.paster->paste("world", 47, DictationPaster::Target::current(), run.done());
    EXPECT_EQ(run.poster->posted, (std::vector<Posted>{{55, true, 0x100000}, {47, true, 0x100000},
                                                        {47, false, 0x100000}, {55, false, 0}}));
    run.runLater();
    run.poster->posted.clear();
    // The null guard means that nothing has to agree to the Return, so it is posted directly.
    run.paster->pressReturn(DictationPaster::Target::current(), nullptr, run.done());
    EXPECT_EQ(run.poster->posted, (std::vector<Posted>{{36, true, 0}, {36, false, 0}}));
    EXPECT_EQ(run.outcomes, (std::vector<DictationPaster::Outcome>{DictationPaster::Outcome::success(),
                                                                    DictationPaster::Outcome::success()}));
}

// The failure is reported within the call and no check is scheduled for it, which is why the test
// never needs runLater() to see the outcome.
TEST(DictationPaster, APasteboardThatRefusesTheWritePostsNoKeys) {
    Desk run;
    run.focus->report = textField(std::make_shared<FakeElement>(700));
    run.board->refuses = true;
    run.paster->paste("world", 9, DictationPaster::Target::current(), run.done());
    EXPECT_TRUE(run.later.empty());
    EXPECT_TRUE(run.poster->posted.empty());
    EXPECT_EQ(run.outcomes, (std::vector{DictationPaster::Outcome::failure(PasteFailure::failed)}));
    // The queue goes on with the next operation.
    run.board->refuses = false;
    // A failed paste must not leave the paster busy, or this one would wait for ever behind it.
    // Four events are one whole paste: Command and V down, then both up.
    run.paster->paste("world", 9, DictationPaster::Target::current(), run.done());
    EXPECT_EQ(run.poster->posted.size(), 4u);
}

// Where the field cannot be read back, only the focused application asking
// for the text says it landed; a field read before and after decides alone.
TEST(DictationPaster, WhoAskedDecidesWhereTheFieldCannotBeReadBack) {
    using A = PromiseAsker;
    // A reading holds the character count, the selection as start and length, and the text where
    // neither of the others is known. Pasting "world" after the 6 characters of "Hello " gives 6 +
    // 5 = 11, with the caret moved from 6 to 11, so these two differ as they would after a paste
    // that landed.
    const FieldContents hello{6, std::vector<int64_t>{6, 0}, std::nullopt};
    const FieldContents helloWorld{11, std::vector<int64_t>{11, 0}, std::nullopt};
    struct Case {
        const char* name;
        std::vector<A> askers;
        std::vector<std::optional<FieldContents>> readings; // before, after
        std::optional<PasteFailure> expected;
    } cases[] = {
        {"nobody asked", {}, {}, PasteFailure::failed},
        {"the focused application asked", {A::focusedApplication}, {}, std::nullopt},
        {"the system cannot say who asked", {A::unknown}, {}, std::nullopt},
        {"only a clipboard manager asked", {A::otherApplication}, {}, PasteFailure::failed},
        {"a clipboard manager, then the focused application", {A::otherApplication, A::focusedApplication}, {},
         std::nullopt},
        {"read before, then the bus went away", {A::otherApplication}, {hello}, PasteFailure::failed},
        {"read before and after, changed", {A::otherApplication}, {hello, helloWorld}, std::nullopt},
        {"read before and after, unchanged", {A::focusedApplication}, {hello, hello}, PasteFailure::failed},
    };
    // The first reading is taken before the keys and the second in the check. With both there, the
    // askers do not count: an unchanged field is a failure even when the focused application
    // asked. With one or none, the askers decide.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk run;
        run.focus->report = textField(std::make_shared<FakeElement>(700));
        run.focus->readings = c.readings;
        run.board->askers = c.askers;
        run.paster->paste("world", 9, DictationPaster::Target::current(), run.done());
        run.runLater();
        // Exactly one outcome must have come by now. The assertion also keeps the next line from
        // reading an empty list.
        ASSERT_EQ(run.outcomes.size(), 1u);
        EXPECT_EQ(run.outcomes[0], c.expected ? DictationPaster::Outcome::failure(*c.expected)
                                              : DictationPaster::Outcome::success());
    }
}

// A terminal's program would take Control-V or Return as typed bytes.
TEST(DictationPaster, ATerminalGetsNoKeys) {
    // The report still says that the field is editable, so the refusal has to come from the role
    // and from the target taking no text. Both operations are answered at once, but with different
    // reasons: the paste with failed, the Return with notEditable.
    Desk run;
    FocusReport terminal = textField(std::make_shared<FakeElement>(700));
    terminal.role = kTerminalRole;
    terminal.target->takesText = false;
    run.focus->report = terminal;
    int64_t count = run.board->count;
    run.paster->paste("ls", 9, DictationPaster::Target::current(), run.done());
    run.paster->pressReturn(DictationPaster::Target::current(), nullptr, run.done());
    EXPECT_TRUE(run.poster->posted.empty());
    EXPECT_EQ(run.board->count, count); // the clipboard is left alone
    EXPECT_EQ(run.outcomes, (std::vector{DictationPaster::Outcome::failure(PasteFailure::failed),
                                         DictationPaster::Outcome::failure(PasteFailure::notEditable)}));
}

// A guarded Return goes nowhere a Return cannot type: the guard is not even asked.
TEST(DictationPaster, AGuardedReturnIsRefusedWhereNoTextGoes) {
    // Each of these reports differs from an acceptable text field in one respect, so each
    // condition is shown to refuse the Return by itself.
    auto element = std::make_shared<FakeElement>(700);
    FocusReport password = textField(element);
    password.secure = true;
    FocusReport secureInput = textField(element);
    secureInput.secureInput = true;
    FocusReport noTarget = textField(element);
    noTarget.target.reset();
    FocusReport noElement = textField(element);
    noElement.target->element = nullptr;
    FocusReport button = textField(element);
    button.role = "AXButton";
    button.target->takesText = false;
    const std::pair<const char*, FocusReport> cases[] = {
        {"password field", password}, {"secure keyboard entry", secureInput}, {"no target", noTarget},
        {"no element", noElement},    {"takes no text", button},
    };
    for (const auto& [name, report] : cases) {
        SCOPED_TRACE(name);
        Desk run;
        run.focus->report = report;
        int asked = 0;
        // This guard would agree and press the key. A Return that reached it would show up in the
        // count and in the posted keys as well as in the outcome.
        auto guard = [&asked](const std::function<void()>& press) {
            ++asked;
            press();
            return true;
        };
        run.paster->pressReturn(DictationPaster::Target::current(), guard, run.done());
        EXPECT_EQ(run.outcomes, (std::vector{DictationPaster::Outcome::failure(PasteFailure::notEditable)}));
        EXPECT_EQ(asked, 0);
        EXPECT_TRUE(run.poster->posted.empty());
    }
}

// Where the focused element cannot be read, nothing says it is no password
// field: nothing is written and no key goes out. Trusted, the refusal is the
// field's (as for a Return), never a missing permission.
TEST(DictationPaster, AFocusThatCannotBeReadGetsNoPaste) {
    FocusReport unread;
    // The process is known but its element is not, which is what the reader reports for an
    // application whose focused element it cannot find.
    unread.target = FocusTarget{700, nullptr, false};
    FocusReport nothing;
    FocusReport secureInput = unread;
    secureInput.secureInput = true;
    // Where two reasons apply, the more telling one is given: with secure entry on and no element
    // either, the outcome is secure and not notEditable.
    const std::tuple<const char*, FocusReport, PasteFailure> cases[] = {
        {"an application whose element is not found", unread, PasteFailure::notEditable},
        {"no focus at all", nothing, PasteFailure::notEditable},
        {"secure keyboard entry says more", secureInput, PasteFailure::secure},
    };
    for (const auto& [name, report, reason] : cases) {
        SCOPED_TRACE(name);
        Desk run;
        run.focus->report = report;
        int64_t count = run.board->count;
        run.paster->paste("hunter2", 9, DictationPaster::Target::current(), run.done());
        // The second paste names the very target that is in focus, so it cannot be refused for a
        // change of focus. Both forms must give the same reason.
        run.paster->paste("hunter2", 9, DictationPaster::Target::sameAs(report.target), run.done());
        EXPECT_EQ(run.outcomes, (std::vector{DictationPaster::Outcome::failure(reason),
                                             DictationPaster::Outcome::failure(reason)}));
        EXPECT_TRUE(run.poster->posted.empty());
        EXPECT_EQ(run.board->count, count);
    }
}

// What waits behind a running paste is bounded in number and in bytes; the
// newest is refused at once, and the queue takes more once it has room.
TEST(DictationPaster, WaitingOperationsAreBounded) {
    // The paste that is running does not count as waiting. That is why kMaxWaiting more are
    // accepted after it, and only the next paste and the Return are turned away.
    Desk run;
    run.focus->report = textField(std::make_shared<FakeElement>(700));
    run.paster->paste("first", 9, DictationPaster::Target::current(), run.done()); // runs, in its check
    for (size_t i = 0; i < DictationPaster::kMaxWaiting; ++i)
        run.paster->paste("x", 9, DictationPaster::Target::current(), run.done());
    EXPECT_TRUE(run.outcomes.empty());
    run.paster->paste("one too many", 9, DictationPaster::Target::current(), run.done());
    run.paster->pressReturn(DictationPaster::Target::current(), nullptr, run.done());
    EXPECT_EQ(run.outcomes, (std::vector{DictationPaster::Outcome::failure(PasteFailure::failed),
                                         DictationPaster::Outcome::failure(PasteFailure::failed)}));
    // Each check lets the next waiting paste run: all of them land, in order.
    for (size_t i = 0; i <= DictationPaster::kMaxWaiting; ++i) run.runLater();
    // Two refusals came first, then the running paste and the kMaxWaiting behind it: 2 + 1 +
    // kMaxWaiting. The loop that follows starts at 2 to pass over the refusals.
    EXPECT_EQ(run.outcomes.size(), DictationPaster::kMaxWaiting + 3);
    for (size_t i = 2; i < run.outcomes.size(); ++i) EXPECT_TRUE(run.outcomes[i].ok) << i;
    EXPECT_TRUE(run.later.empty());

    // Bytes: one large text may wait alone; the next one that would pass the
    // bound is refused, a Return (no text) still waits.
    Desk big;
    // A new Desk, so that the count of waiting operations plays no part and only their size can
    // cause a refusal.
    big.focus->report = textField(std::make_shared<FakeElement>(700));
    big.paster->paste("first", 9, DictationPaster::Target::current(), big.done());
    // One byte over the bound on its own. It is still accepted, because nothing else is waiting
    // when it arrives; otherwise a text of this size could never wait at all.
    const std::string large(DictationPaster::kMaxWaitingBytes + 1, 'x');
    big.paster->paste(large, 9, DictationPaster::Target::current(), big.done());
    big.paster->paste("y", 9, DictationPaster::Target::current(), big.done());
    big.paster->pressReturn(DictationPaster::Target::current(), nullptr, big.done());
    EXPECT_EQ(big.outcomes, (std::vector{DictationPaster::Outcome::failure(PasteFailure::failed)}));
    // The first call finishes the running paste and starts the large one. The second finishes the
    // large one, after which the Return runs and completes without a check. With the refused "y"
    // that makes four outcomes.
    big.runLater();
    big.runLater();
    ASSERT_EQ(big.outcomes.size(), 4u);
    EXPECT_TRUE(big.outcomes[1].ok && big.outcomes[2].ok && big.outcomes[3].ok);
    // Nothing is running now, so this one starts at once and the next waits alone. Had the bytes
    // of the earlier large text still been counted, the second would be refused and a fifth
    // outcome would appear here.
    big.paster->paste(large, 9, DictationPaster::Target::current(), big.done());
    big.paster->paste(large, 9, DictationPaster::Target::current(), big.done());
    EXPECT_EQ(big.outcomes.size(), 4u) << "room again once the queue drained";
    big.runLater();
    big.runLater();
    EXPECT_EQ(big.outcomes.size(), 6u);
}

// ---- Focus reader -----------------------------------------------------------

class FakeAX final : public AccessibilityService {
public:
    // Plays the accessibility tree of one application with at most one focused field. Tests fill
    // the attribute maps and set the switches before they read, and afterwards look at whether the
    // application was asked to show its tree.
    bool isProcessTrusted() const override { return trusted; }
    bool isProcessTrustedWithPrompt(bool) override { return trusted; }
    bool isSecureEventInputEnabled() const override { return false; }
    AXElementRef systemWide() override { return system; }
    AXElementRef application(int32_t) override { return app; }
    void setMessagingTimeout(const AXElementRef&, double) override {}
    AXResult copyAttribute(const AXElementRef& element, const std::string& name) override {
        // The focused element is given to whoever is asked for it, the system-wide element or the
        // application. With needsManual set it stays hidden until the application has been
        // switched over, so a reader has to ask again after switching.
        if (name == "AXFocusedUIElement") {
            if (!field || (needsManual && !manual)) return {AXError::noValue, std::nullopt};
            return {AXError::success, AXValue(field)};
        }
        // Only the field and the application have attributes. A missing attribute is reported as
        // having no value, which is a different answer from an element that does not support it.
        if (element != field && element != app) return {AXError::attributeUnsupported, std::nullopt};
        const auto& of = element == app ? appAttributes : attributes;
        auto it = of.find(name);
        if (it == of.end()) return {AXError::noValue, std::nullopt};
        return {AXError::success, it->second};
    }
    // Success is returned for any attribute, but only the value true for this one attribute on the
    // application itself reveals the field.
    AXError setAttribute(const AXElementRef& element, const std::string& name, const AXValue& value) override {
        if (element == app && name == "AXManualAccessibility" && value == AXValue(true)) manual = true;
        return AXError::success;
    }
    AXElementRef system = std::make_shared<FakeElement>(0);
    AXElementRef app = std::make_shared<FakeElement>(700);
    AXElementRef field = std::make_shared<FakeElement>(700);
    std::map<std::string, AXValue> attributes;
    std::map<std::string, AXValue> appAttributes;
    bool trusted = true;
    bool needsManual = false;
    bool manual = false;
};

class FakeWorkspace final : public Workspace {
public:
    std::optional<RunningApp> frontmostApplication() const override { return front; }
    // The process id is ignored: whatever a test puts in this answer is found for any process.
    std::optional<RunningApp> runningApplication(int32_t) const override { return running; }
    std::vector<RunningApp> runningApplications(const std::string&) const override { return {}; }
    bool isTerminated(int32_t) const override { return false; }
    bool activate(int32_t) override { return true; }
    Observer observeActivations(Executor&, std::function<void(const RunningApp&)>) override { return nullptr; }
    int32_t parentPid() const override { return 600; }
    void openURL(const std::string&) override {}
    std::optional<Json> preference(const std::string&, const std::string&) const override { return std::nullopt; }
    std::optional<RunningApp> front = RunningApp{700, "com.example.Editor", "Editor"};
    // A copy made when the object is built. A test that later changes or clears the application in
    // front leaves this one as it was, which lets the two disagree.
    std::optional<RunningApp> running = front;
};

// An AXFocusReader on the fakes, whose waits are written down and not slept through. The wait
// function captures this object, so a Reader must not be moved, and the fakes come first because
// the reader is built from them.
struct Reader {
    std::shared_ptr<FakeAX> ax = std::make_shared<FakeAX>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::vector<double> waits;
    AXFocusReader reader{ax, workspace, [this](double s) { waits.push_back(s); }};
};

TEST(FocusReader, ContentsTable) {
    using Attributes = std::map<std::string, AXValue>;
    using Sel = std::vector<int64_t>;
    // The rows fix what is kept. The text is used only if there is neither a usable count nor a
    // selection, so "Hello " with a count of 6 gives no text. An infinite count is treated as
    // absent, and the text takes its place. A count of 0 stands beside empty text, but beside
    // "Hello" it contradicts the text and the whole reading is dropped. Web areas and groups give
    // nothing, whatever else they report.
    struct Case {
        const char* name;
        Attributes attributes;
        std::optional<FieldContents> expected;
    } cases[] = {
        {"count and selection", {{"AXNumberOfCharacters", 6.0}, {"AXSelectedTextRange", AXRange{6, 0}}, {"AXValue", "Hello "}},
         FieldContents{6, Sel{6, 0}, std::nullopt}},
        {"count alone", {{"AXNumberOfCharacters", 3.0}}, FieldContents{3, std::nullopt, std::nullopt}},
        {"an empty field", {{"AXNumberOfCharacters", 0.0}, {"AXValue", ""}}, FieldContents{0, std::nullopt, std::nullopt}},
        {"a count of 0 beside text is not believed", {{"AXNumberOfCharacters", 0.0}, {"AXValue", "Hello"}}, std::nullopt},
        {"a count that is no number", {{"AXNumberOfCharacters", std::numeric_limits<double>::infinity()}, {"AXValue", "Hi"}},
         FieldContents{std::nullopt, std::nullopt, std::string("Hi")}},
        {"selection without a count", {{"AXSelectedTextRange", AXRange{2, 1}}, {"AXValue", "Hello"}},
         FieldContents{std::nullopt, Sel{2, 1}, std::nullopt}},
        {"only the value", {{"AXValue", "Hello"}}, FieldContents{std::nullopt, std::nullopt, std::string("Hello")}},
        {"nothing readable", {}, std::nullopt},
        {"a web area says nothing", {{"AXRole", "AXWebArea"}, {"AXNumberOfCharacters", 4.0}}, std::nullopt},
        {"a group says nothing", {{"AXRole", "AXGroup"}, {"AXValue", "x"}}, std::nullopt},
        {"a text area", {{"AXRole", "AXTextArea"}, {"AXNumberOfCharacters", 4.0}}, FieldContents{4, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        r.ax->attributes = c.attributes;
        // The element is passed in directly, so only the reading of its contents is tested here
        // and not the search for the focus.
        EXPECT_EQ(r.reader.contents(FocusTarget{700, r.ax->field, true}), c.expected);
    }
    // There is text that could be read, but the target has no element to read it from.
    Reader r;
    r.ax->attributes = {{"AXValue", "Hello"}};
    EXPECT_EQ(r.reader.contents(FocusTarget{700, nullptr, false}), std::nullopt) << "no element";
}

TEST(FocusReader, AnApplicationThatHidesItsTreeIsAskedToShowIt) {
    Reader r;
    // The first question for the focused element finds nothing. The reader then switches the
    // application over, waits once for 0.2 seconds and asks again; the second answer gives the
    // target checked below.
    r.ax->needsManual = true;
    r.ax->attributes = {{"AXRole", "AXTextArea"}};
    FocusReport report = r.reader.read();
    EXPECT_TRUE(r.ax->manual);
    EXPECT_EQ(r.waits, (std::vector<double>{0.2}));
    ASSERT_TRUE(report.target);
    EXPECT_EQ(report.target->element, r.ax->field);
    EXPECT_TRUE(report.target->takesText);

    // A tree already shown is not asked again; with nobody in front nobody is asked.
    Reader shown;
    shown.ax->attributes = {{"AXRole", "AXTextArea"}};
    shown.reader.read();
    EXPECT_FALSE(shown.ax->manual);
    EXPECT_TRUE(shown.waits.empty());
    Reader empty;
    // There is neither a field nor an application in front, so there is no process whose tree
    // could be switched on and no reason to wait.
    empty.ax->field = nullptr;
    empty.workspace->front.reset();
    EXPECT_FALSE(empty.reader.read().target);
    EXPECT_FALSE(empty.ax->manual);
    EXPECT_TRUE(empty.waits.empty());
}

TEST(FocusReader, WithNothingInFrontTheFocusedElementsProcessNamesTheApplication) {
    Reader r;
    r.workspace->front.reset();
    // With nobody in front, the process has to come from the focused element, which belongs to
    // 700. The name differs from the one in front by default, so a report that used the wrong
    // source would be noticed.
    r.workspace->running = RunningApp{700, "org.example.Writer", "Writer"};
    r.ax->attributes = {{"AXRole", "AXTextField"}};
    FocusReport report = r.reader.read();
    ASSERT_TRUE(report.app);
    EXPECT_EQ(report.app->bundleID, "org.example.Writer");
    EXPECT_EQ(report.app->name, "Writer");
    EXPECT_EQ(report.target->pid, 700);
    // A terminal is no text field: Return is refused there.
    r.ax->attributes = {{"AXRole", kTerminalRole}};
    report = r.reader.read();
    EXPECT_EQ(report.role, kTerminalRole);
    EXPECT_FALSE(report.target->takesText);
}

// An element that could not be read is never said to be editable: it may
// be a password field.
TEST(FocusReader, EditableOnlyWhereAnElementWasRead) {
    Reader found;
    found.ax->attributes = {{"AXRole", "AXTextField"}};
    EXPECT_TRUE(found.reader.read().editable);
    // The application in front still supplies the process, so there is a target, but one without a
    // known element. That must not be enough to call it editable.
    Reader missing;
    missing.ax->field = nullptr;
    FocusReport report = missing.reader.read();
    EXPECT_FALSE(report.editable);
    ASSERT_TRUE(report.target);
    EXPECT_EQ(report.target->pid, 700);
    Reader untrusted;
    // The field is there and has no role set, but without the permission it must not count as
    // read.
    untrusted.ax->trusted = false;
    EXPECT_FALSE(untrusted.reader.read().editable);
    Reader nobody;
    nobody.ax->field = nullptr;
    nobody.workspace->front.reset();
    EXPECT_FALSE(nobody.reader.read().editable);
}

// An application without a bundle identifier is left out of the report
// (its name could pass for an identifier); one with an identifier is named.
TEST(FocusReader, OnlyAnApplicationWithABundleIdentifierIsReported) {
    // These three differ in which of identifier and name is there: only a name, both, and only an
    // identifier. The identifier decides whether the application is reported; a missing name is
    // replaced by the identifier.
    const RunningApp python{700, std::nullopt, "python3"};
    const RunningApp editor{700, "com.example.Editor", "Editor"};
    const RunningApp unnamed{700, "com.example.Unnamed", std::nullopt};
    // The application in front and the one found by process are set separately, so a row can show
    // which of them the report came from. In the last row a process could be looked up, but
    // without an element there is no id to look it up by, and no application is reported.
    struct Case {
        const char* name;
        std::optional<RunningApp> front, running;
        bool found; // a focused element
        std::optional<FocusReport::App> expected;
    } cases[] = {
        {"in front, on the accessibility bus", python, python, true, std::nullopt},
        {"in front, not on the accessibility bus", python, python, false, std::nullopt},
        {"no window manager: the element's process", std::nullopt, python, true, std::nullopt},
        {"a bundle identifier in front", editor, editor, true, FocusReport::App{"com.example.Editor", "Editor"}},
        {"no window manager: the element's bundle identifier", std::nullopt, editor, true,
         FocusReport::App{"com.example.Editor", "Editor"}},
        {"no name: the identifier again", unnamed, unnamed, false,
         FocusReport::App{"com.example.Unnamed", "com.example.Unnamed"}},
        {"nothing in front, nothing found", std::nullopt, editor, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        r.workspace->front = c.front;
        r.workspace->running = c.running;
        // The title is there as a tempting substitute. It must not turn up in any row: not for the
        // application without an identifier, and not in place of the missing name.
        r.ax->appAttributes["AXTitle"] = "text_app.py";
        if (!c.found) r.ax->field = nullptr;
        r.ax->attributes = {{"AXRole", "AXTextField"}};
        auto report = r.reader.read();
        // Both must be present or both absent. The assertion stops the test on a mismatch, before
        // the lines below read an application that is not in the report.
        ASSERT_EQ(report.app.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(report.app->bundleID, c.expected->bundleID);
            EXPECT_EQ(report.app->name, c.expected->name);
        }
    }
}

} // namespace
} // namespace zelto
