// Whole editing sessions against a parent that answers every send in the
// order it was sent, after a delay of its own: the user's typing must reach
// the parent once and whatever the user deleted must stay deleted, on screen
// at every revision and at the end. Texts compare by canonical equivalence.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>

#include "line_merge.h"
#include "support/text.h"
#include "ui/live/notes_editor_model.h"

namespace zelto {
namespace {

using Edit = NotesEditorModel::Edit;

// The user types between these two lines; the parent's own lines go before
// the first or after the last, away from the caret.
const std::string openLine = "#\n";
const std::string closeLine = "\n#";

struct Parts {
    std::string before, body, after;
};

std::optional<Parts> split(const std::string& text) {
    const size_t open = text.find(openLine);
    const size_t close = text.rfind(closeLine);
    if (open == std::string::npos || close == std::string::npos || close < open + openLine.size()) return std::nullopt;
    const size_t from = open + openLine.size();
    return Parts{text.substr(0, from), text.substr(from, close - from), text.substr(close)};
}

// Merges every send into its text as the editor merges a revision, answers
// sends in order, each after its own delay (never before the one ahead of
// it), and may add lines of its own, with an answer or on their own.
class Parent {
public:
    explicit Parent(const std::string& text) { texts_[rev_] = text; }

    long long rev() const { return rev_; }
    const std::string& text() const { return texts_.at(rev_); }
    // What it added of its own: lines before and after the user's part.
    const std::string& ownBefore() const { return ownBefore_; }
    const std::string& ownAfter() const { return ownAfter_; }
    size_t waiting() const { return queue_.size(); }

    void take(const Edit& edit, double at) {
        queue_.push_back({edit, std::max(at, queue_.empty() ? at : queue_.back().at)});
    }
    // Holds every answer until `until`.
    void stallUntil(double until) {
        for (auto& q : queue_) q.at = std::max(q.at, until);
        stalledUntil_ = until;
    }
    double answerAt(double sentAt, double delay) const { return std::max(sentAt + delay, stalledUntil_); }
    std::optional<double> nextAt() const {
        if (queue_.empty()) return std::nullopt;
        return queue_.front().at;
    }
    // The answer to the oldest send, with a line of its own when `own` and
    // `appended` at the end.
    std::pair<long long, std::string> answer(bool own, const std::string& appended = "") {
        const Edit edit = queue_.front().edit;
        queue_.pop_front();
        std::string merged = NotesMerge::merge(texts_.at(edit.baseRev), text(), edit.text);
        if (own) merged = addOwn(merged);
        merged += appended;
        ownAfter_ += appended;
        texts_[++rev_] = merged;
        return {rev_, merged};
    }
    std::pair<long long, std::string> ownEdit() {
        const std::string text = addOwn(this->text());
        texts_[++rev_] = text;
        return {rev_, text};
    }

private:
    struct Queued {
        Edit edit;
        double at;
    };
    // A line before the user's part, after it, or (every third) both in the
    // one revision.
    std::string addOwn(const std::string& text) {
        const std::string line = "o" + std::to_string(++own_);
        std::string out = text;
        if (own_ % 3 != 2) {
            ownBefore_ = line + "\n" + ownBefore_;
            out = line + "\n" + out;
        }
        if (own_ % 3 != 1) {
            ownAfter_ += "\n" + line;
            out += "\n" + line;
        }
        return out;
    }

    long long rev_ = 1;
    std::map<long long, std::string> texts_;
    std::deque<Queued> queue_;
    double stalledUntil_ = 0;
    int own_ = 0;
    std::string ownBefore_, ownAfter_;
};

// Characters in `text`; the lines around the user's part are plain ASCII.
long long characters(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? static_cast<long long>(text.size()) : NotesMerge::length(text);
}

// One editor, one parent and the user, on virtual time. The user edits only
// the part between the two lines; `body` is what the user last left there,
// kept as characters.
class Session {
public:
    struct Options {
        double maxDelay = 0.3;
        double ownInAnswers = 0;  // chance that an answer adds a line of the parent's own
    };

    Session(Options options, unsigned seed) : options_(options), random_(seed), parent_(openLine + closeLine) {
        deliver(parent_.rev(), parent_.text());
    }

    std::string body() const {
        std::string out;
        for (const auto& c : body_) out += c;
        return out;
    }
    long long length() const { return static_cast<long long>(body_.size()); }
    NotesEditorModel& editor() { return editor_; }
    Parent& parent() { return parent_; }
    double now() const { return now_; }
    size_t mostInFlight() const { return mostInFlight_; }
    const std::vector<std::string>& faults() const { return faults_; }

    // The caret in the body, in characters.
    long long caret() {
        const auto parts = split(editor_.text());
        if (!parts) return 0;
        return std::clamp(editor_.caret() - characters(parts->before), 0LL, length());
    }
    void moveCaret(long long inBody) {
        const auto parts = split(editor_.text());
        if (parts) editor_.moveCaret(characters(parts->before) + inBody);
    }
    // Types `text` a character at a time at the caret, `gap` seconds apart.
    void type(const std::string& text, double gap) {
        for (const auto& c : graphemes(text)) {
            const long long at = caret();
            body_.insert(body_.begin() + at, c);
            edited(at + 1);
            runUntil(now_ + gap);
        }
    }
    void backspace(int times, double gap) {
        for (int n = 0; n < times; ++n) {
            const long long at = caret();
            if (at == 0) return;
            body_.erase(body_.begin() + at - 1);
            edited(at - 1);
            runUntil(now_ + gap);
        }
    }
    void paste(const std::string& text) {
        const long long at = caret();
        const auto chars = graphemes(text);
        body_.insert(body_.begin() + at, chars.begin(), chars.end());
        edited(at + static_cast<long long>(chars.size()));
    }
    // Selects characters [from, to) of the body and deletes them.
    void cut(long long from, long long to) {
        body_.erase(body_.begin() + from, body_.begin() + to);
        edited(from);
    }

    // Runs the editor's timer and the parent until `until`.
    void runUntil(double until) {
        for (;;) {
            std::optional<double> next;
            auto consider = [&next](std::optional<double> at) {
                if (at && (!next || *at < *next)) next = at;
            };
            consider(editor_.pendingAt());
            consider(parent_.nextAt());
            if (!next || *next > until) break;
            now_ = std::max(now_, *next);
            if (parent_.nextAt() && *parent_.nextAt() <= now_) {
                const auto [rev, text] = parent_.answer(chance(options_.ownInAnswers), appended_);
                appended_.clear();
                deliver(rev, text);
                continue;
            }
            if (auto sent = editor_.tick(now_)) take(*sent);
        }
        now_ = std::max(now_, until);
    }
    // Lets every send be answered and nothing be left to send.
    void settle() {
        runUntil(now_ + 600);
        if (editor_.pendingAt() || parent_.waiting()) fault("still sending after ten minutes");
    }
    // The parent's next answer ends with `text` of its own.
    void appendToNextAnswer(const std::string& text) { appended_ = text; }
    void ownEdit() {
        const auto [rev, text] = parent_.ownEdit();
        deliver(rev, text);
    }
    void flush() {
        if (auto sent = editor_.send()) take(*sent);
    }

    // The end of a session: one text on both sides, the user's last body in
    // it and each of the parent's lines once.
    void checkEnd() {
        const std::string expected = parent_.ownBefore() + openLine + body() + closeLine + parent_.ownAfter();
        if (!NotesMerge::same(editor_.text(), expected)) fault("shown at the end: '" + editor_.text() + "'");
        if (!NotesMerge::same(parent_.text(), expected)) fault("the parent's at the end: '" + parent_.text() + "'");
    }

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(random_); }
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

private:
    // The user's change reaches the editor, the caret in the body at `at`.
    void edited(long long at) {
        const auto parts = split(editor_.text());
        if (!parts) {
            fault("the lines around the user's part are gone: " + editor_.text());
            return;
        }
        editor_.userEdit(parts->before + body() + parts->after, characters(parts->before) + at, now_);
    }
    void take(const Edit& sent) {
        parent_.take(sent, parent_.answerAt(now_, uniform(0, options_.maxDelay)));
        mostInFlight_ = std::max(mostInFlight_, parent_.waiting());
    }
    // A revision reaches the editor: the user's part must come out as the
    // user left it, whatever the parent has answered so far, and the caret
    // where it was in it.
    void deliver(long long rev, const std::string& text) {
        const bool inBody = split(editor_.text()).has_value();
        const long long caretBefore = caret();
        editor_.receive("m", rev, text, now_);
        const auto parts = split(editor_.text());
        if (!parts)
            fault("the lines around the user's part are gone: " + editor_.text());
        else if (!NotesMerge::same(parts->body, body()))
            fault("revision " + std::to_string(rev) + " showed '" + parts->body + "' for '" + body() + "'");
        else if (inBody && caret() != caretBefore)
            fault("revision " + std::to_string(rev) + " moved the caret from " + std::to_string(caretBefore) + " to " +
                  std::to_string(caret()) + " in '" + body() + "'");
    }
    void fault(const std::string& what) {
        if (faults_.size() < 3) faults_.push_back(what.size() > 300 ? what.substr(0, 300) + "..." : what);
    }

    Options options_;
    std::mt19937 random_;
    Parent parent_;
    NotesEditorModel editor_;
    std::vector<std::string> body_;
    std::string appended_;
    double now_ = 0;
    size_t mostInFlight_ = 0;
    std::vector<std::string> faults_;
};

template <class S>
std::string report(const S& s) {
    std::string out;
    for (const auto& f : s.faults()) out += "\n  " + f;
    return out;
}

TEST(NotesEditorSessionsTest, ALetterDeletedBeforeTheAnswersStaysDeleted) {
    Session s({.maxDelay = 0.3}, 1);
    s.parent().stallUntil(2);  // answers come after the user is done
    s.type("b", 0.15);         // sent
    s.backspace(1, 0.15);
    s.type("the ", 0.15);
    s.settle();
    EXPECT_EQ(s.body(), "the ");
    s.checkEnd();
    EXPECT_TRUE(s.faults().empty()) << report(s);
}

// A paste longer than any bound on a difference, one key typed before the
// answer comes; and an answer that brings a long text of the parent's own.
TEST(NotesEditorSessionsTest, ALongPasteIsNeverDoubled) {
    std::string paste;
    while (NotesMerge::length(paste) < 4559) paste += "Pasted minutes, line " + std::to_string(paste.size()) + ".\n";
    {
        Session s({.maxDelay = 0.5}, 2);
        s.paste(paste);
        s.runUntil(s.now() + 0.15);  // sent
        s.parent().stallUntil(s.now() + 0.3);
        s.type("k", 0.01);
        s.settle();
        EXPECT_EQ(s.body(), paste + "k");
        s.checkEnd();
        EXPECT_TRUE(s.faults().empty()) << report(s);
    }
    {
        Session s({.maxDelay = 0.5}, 3);
        s.type("agenda", 0.02);
        s.runUntil(s.now() + 0.15);  // sent
        s.parent().stallUntil(s.now() + 0.3);
        s.appendToNextAnswer("\nAsk: " + paste);
        s.type(" item", 0.02);
        s.settle();
        EXPECT_EQ(s.body(), "agenda item");
        s.checkEnd();
        EXPECT_TRUE(s.faults().empty()) << report(s);
    }
}

// The parent stops answering for a few seconds while the user types on in
// every way: the editor keeps one send in flight and, once the parent
// answers again, nothing typed comes twice and nothing deleted comes back.
TEST(NotesEditorSessionsTest, AStalledParentNeitherDoublesTypingNorBringsBackDeletions) {
    const std::string chunk = "spoken words, forty characters in a run.";
    struct Case {
        const char* name;
        std::string first;                     // typed and answered before the stall
        std::function<void(Session&)> during;  // what the user does during the stall
        std::string expected;
    } cases[] = {
        {"typing at the end", "", [](Session& s) { s.type("hello there", 0.15); }, "hello there"},
        {"typing before earlier typing", "",
         [](Session& s) {
             s.type("world", 0.15);
             s.moveCaret(0);
             s.type("hello ", 0.15);
         },
         "hello world"},
        {"a repeated letter", "", [](Session& s) { s.type("aaaaaaaaaaaaaaaaaaaa", 0.15); }, "aaaaaaaaaaaaaaaaaaaa"},
        {"a fix after the first send", "",
         [](Session& s) {
             s.type("teh", 0.15);
             s.backspace(2, 0.15);
             s.type("he cat", 0.15);
         },
         "the cat"},
        {"both ends", "middle",
         [](Session& s) {
             s.moveCaret(0);
             s.type("start ", 0.15);
             s.moveCaret(s.length());
             s.type(" end", 0.15);
         },
         "start middle end"},
        {"deletions", "one two three",
         [](Session& s) {
             s.backspace(6, 0.15);
             s.type("four", 0.15);
         },
         "one twofour"},
        {"more than 500 characters", "",
         [&chunk](Session& s) {
             for (int i = 0; i < 20; ++i) {
                 s.paste(chunk);
                 s.runUntil(s.now() + 0.15);
             }
         },
         [&chunk] {
             std::string out;
             for (int i = 0; i < 20; ++i) out += chunk;
             return out;
         }()},
    };
    for (const auto& c : cases) {
        Session s({.maxDelay = 0.2}, 4);
        s.type(c.first, 0.02);
        s.settle();
        s.parent().stallUntil(s.now() + 3);
        c.during(s);
        s.settle();
        EXPECT_EQ(s.body(), c.expected) << c.name;
        s.checkEnd();
        EXPECT_TRUE(s.faults().empty()) << c.name << report(s);
        EXPECT_LE(s.mostInFlight(), 1u) << c.name;
    }
}

// A parent that hangs for over a minute while the user types on: nothing
// more goes out while the first send waits, and once the parent answers it,
// what was typed meanwhile goes out once, on the answer.
TEST(NotesEditorSessionsTest, ALongHungParentGetsTheTypingOnceWithItsAnswer) {
    Session s({.maxDelay = 0.2}, 5);
    s.type("notes:", 0.02);
    s.settle();
    const double hungFor = 80;
    s.parent().stallUntil(s.now() + hungFor);
    const double until = s.now() + hungFor - 1;
    while (s.now() < until) s.type("x", 0.5);
    s.settle();
    EXPECT_EQ(s.mostInFlight(), 1u);
    s.checkEnd();
    EXPECT_TRUE(s.faults().empty()) << report(s);
}

// Thousands of random sessions: typing, deleting, moving the caret, pasting,
// emoji; a parent that answers after up to a second and, in some sessions,
// adds lines of its own (before the user's part, after it or both) with its
// answers or on their own, or stops answering for a while (past the editor's
// patience at times).
TEST(NotesEditorSessionsTest, RandomSessionsEndOnTheUsersLastText) {
    const std::vector<std::string> keys = {"a", "b", "e", " ", " ", "\n", "t", "h",
                                           "\xC3\xA9",                           // é
                                           "e\xCC\x81",                          // e + combining acute
                                           "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",   // thumbs up, skin tone
                                           "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"};  // flag
    int failed = 0;
    for (unsigned seed = 1; seed <= 2000 && failed < 5; ++seed) {
        const bool own = seed % 3 == 0;
        Session s({.maxDelay = seed % 2 ? 1.0 : 0.3, .ownInAnswers = own ? 0.2 : 0}, seed);
        const int actions = 8 + static_cast<int>(s.pick(22));
        for (int a = 0; a < actions; ++a) {
            const size_t kind = s.pick(20);
            if (kind < 9) {
                s.type(keys[s.pick(keys.size())], s.uniform(0.01, 0.25));
            } else if (kind < 12) {
                s.backspace(1 + static_cast<int>(s.pick(3)), s.uniform(0.01, 0.2));
            } else if (kind < 14) {
                s.moveCaret(static_cast<long long>(s.pick(static_cast<size_t>(s.length()) + 1)));
            } else if (kind < 15) {
                s.paste("pasted " + std::to_string(seed) + " ");
            } else if (kind < 16) {
                if (s.length() == 0) continue;
                const auto from = static_cast<long long>(s.pick(static_cast<size_t>(s.length())));
                s.cut(from, from + 1 + static_cast<long long>(s.pick(static_cast<size_t>(std::min(8LL, s.length() - from)))));
            } else if (kind < 17 && own) {
                s.ownEdit();
            } else if (kind < 18) {
                s.flush();  // the panel hides
            } else if (kind < 19 && seed % 5 == 0) {
                s.parent().stallUntil(s.now() + s.uniform(2, 2 * NotesEditorModel::patience));
            } else {
                s.runUntil(s.now() + s.uniform(0.3, 1.5));
            }
        }
        s.settle();
        s.checkEnd();
        if (!s.faults().empty()) {
            ++failed;
            ADD_FAILURE() << "seed " << seed << report(s);
        }
    }
}

// The parent adds its own lines where the user types: at the end of the
// notes or right after the user's part, in revisions of its own and inside
// its answers, and with `headings` in answers right before the user's part
// too (the typing it answers between two lines of its own). It merges the
// user's sends with the editor's merge, or with a merge of its own by lines
// (its own lines first where both put lines at one place) or by characters.
// Its lines hold the characters the user types, in order. The notes are "#"
// and the user's part; each line of the parent's is unique.
class SameEndSession {
public:
    enum class Merge { editors, lines, characters };
    struct Options {
        Merge merge = Merge::editors;
        double maxDelay = 0.3;
        double ownInAnswers = 0.3;  // chance that an answer brings a line of the parent's own
        bool headings = false;
        double late = 0;  // chance that an answer comes 3 to 9 s after its send
    };

    SameEndSession(Options options, unsigned seed) : options_(options), random_(seed) {
        texts_[rev_] = head;
        receive();
        editor_.moveCaret(2);  // the user clicks into the notes
    }

    std::string body() const {
        std::string out;
        for (const auto& c : body_) out += c;
        return out;
    }
    long long length() const { return static_cast<long long>(body_.size()); }
    double now() const { return now_; }
    const std::vector<std::string>& faults() const { return faults_; }

    void type(const std::string& text, double gap) {
        for (const auto& c : graphemes(text)) {
            const auto screen = parse();
            if (!screen) return;
            const long long at = bodyCaret(*screen);
            insertAt(*screen, at, {c});
            runUntil(now_ + gap);
        }
    }
    void paste(const std::string& text) {
        if (const auto screen = parse()) insertAt(*screen, bodyCaret(*screen), graphemes(text));
    }
    void backspace(int times, double gap) {
        for (int n = 0; n < times; ++n) {
            const auto screen = parse();
            if (!screen) return;
            const long long at = bodyCaret(*screen);
            if (at == 0) return;
            cut(*screen, at - 1, at);
            runUntil(now_ + gap);
        }
    }
    void cut(long long from, long long to) {
        if (const auto screen = parse()) cut(*screen, from, to);
    }
    // The caret right after body character `at` - 1 (before any line of the
    // parent's that follows it).
    void moveCaret(long long at) {
        if (const auto screen = parse()) editor_.moveCaret(caretBefore(*screen, at));
    }
    void flush() {
        if (auto sent = editor_.send()) take(*sent);
    }
    // A line of the parent's own, in a revision of its own.
    void ownLine() {
        std::string text = addOwn(texts_.at(rev_));
        texts_[++rev_] = std::move(text);
        receive();
    }

    void runUntil(double until) {
        for (;;) {
            std::optional<double> next = editor_.pendingAt();
            if (!queue_.empty() && (!next || queue_.front().at < *next)) next = queue_.front().at;
            if (!next || *next > until) break;
            now_ = std::max(now_, *next);
            if (!queue_.empty() && queue_.front().at <= now_) {
                answer();
                continue;
            }
            if (auto sent = editor_.tick(now_)) take(*sent);
        }
        now_ = std::max(now_, until);
    }
    void settle() {
        runUntil(now_ + 600);
        if (editor_.pendingAt() || !queue_.empty()) fault("still sending after ten minutes");
    }
    // Both sides hold the same text: "#", the user's last part, and each of
    // the parent's lines once, whole.
    void checkEnd() {
        if (!NotesMerge::same(editor_.text(), texts_.at(rev_)))
            fault("the editor ends at '" + editor_.text() + "', the parent at '" + texts_.at(rev_) + "'");
        std::string rest = nfc(texts_.at(rev_));
        for (const auto& own : own_) {
            const std::string line = own.heading ? own.core + "\n" : "\n" + own.core;
            const size_t at = rest.find(line);
            if (at == std::string::npos || rest.find(line, at + 1) != std::string::npos) {
                fault("the parent's line '" + own.core + "' is not there once: '" + texts_.at(rev_) + "'");
                return;
            }
            rest.erase(at, line.size());
        }
        if (rest != nfc(head + body())) fault("ends at '" + texts_.at(rev_) + "' for '" + body() + "'");
    }

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(random_); }
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

private:
    static constexpr const char* head = "#\n";
    // The text shown: its length in characters, where the characters of
    // the user's part are, and where it starts (after the headings).
    struct Screen {
        size_t count = 0;
        std::vector<long long> user;
        long long start = 2;
    };
    // A line of the parent's: a heading ends with its line break, any other
    // starts with one.
    struct Own {
        std::string core;
        bool heading = false;
    };

    // The text shown, read once for the many reads of one text.
    std::optional<Screen> parse() {
        if (parsed_ && parsedText_ == editor_.text() && parsedBody_ == body_) return *parsed_;
        auto screen = read();
        parsed_ = screen;
        parsedText_ = editor_.text();
        parsedBody_ = body_;
        return screen;
    }
    // Each line of the parent's found once (its line break may be missing
    // where it met a line break of the user's: the two read alike), the rest
    // must be "#" and the user's part, line breaks aside.
    std::optional<Screen> read() {
        const std::string& text = editor_.text();
        const std::vector<size_t> starts = graphemeStarts(text);  // of each character, in bytes, and the end
        Screen s;
        s.count = starts.size() - 1;
        auto character = [&starts](size_t byte) {
            return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), byte) - starts.begin()) - 1;
        };
        std::vector<bool> parents(s.count, false);
        std::map<size_t, size_t> headings;  // from, to
        for (const auto& own : own_) {
            const std::string& core = own.core;
            const size_t at = text.find(core);
            if (at == std::string::npos) continue;
            if (text.find(core, at + 1) != std::string::npos) {
                fault("a line of the parent's shows twice: '" + text + "'");
                return std::nullopt;
            }
            size_t from = character(at);
            size_t to = character(at + core.size() - 1) + 1;
            if (own.heading) {
                if (to < s.count && text[starts[to]] == '\n') ++to;
                headings[from] = to;
            } else if (from > 0 && text[starts[from - 1]] == '\n') {
                --from;
            }
            for (size_t i = from; i < to; ++i) parents[i] = true;
        }
        for (auto h = headings.find(2); h != headings.end(); h = headings.find(h->second))
            s.start = static_cast<long long>(h->second);
        std::string rest;
        for (size_t i = 0; i < s.count; ++i)
            if (!parents[i]) {
                rest.append(text, starts[i], starts[i + 1] - starts[i]);
                s.user.push_back(static_cast<long long>(i));
            }
        auto unbroken = [](std::string t) {
            std::erase(t, '\n');
            return nfc(t);
        };
        if (unbroken(rest) != unbroken(head + body())) {
            fault("shows '" + text + "' for '" + body() + "'");
            return std::nullopt;
        }
        if (rest.rfind(head, 0) != 0 || static_cast<long long>(s.user.size()) != 2 + length()) {
            // Only line breaks differ: the editor read one of the user's and
            // one of the parent's as one (the two read alike). The user waits
            // for the next revision.
            return std::nullopt;
        }
        s.user.erase(s.user.begin(), s.user.begin() + 2);  // the head
        return s;
    }
    long long caretBefore(const Screen& s, long long at) const {
        return at == 0 ? s.start : s.user[static_cast<size_t>(at - 1)] + 1;
    }
    // The user's characters before the caret.
    long long bodyCaret(const Screen& s) const {
        return std::count_if(s.user.begin(), s.user.end(), [&](long long i) { return i < editor_.caret(); });
    }
    // Typing and pasting go in at the caret, as the user sees it.
    void insertAt(const Screen& s, long long at, const std::vector<std::string>& chars) {
        const long long where = std::clamp(editor_.caret(), 0LL, static_cast<long long>(s.count));
        body_.insert(body_.begin() + at, chars.begin(), chars.end());
        std::vector<std::string> shown = graphemes(editor_.text());
        shown.insert(shown.begin() + where, chars.begin(), chars.end());
        edited(shown, where + static_cast<long long>(chars.size()));
    }
    void cut(const Screen& s, long long from, long long to) {
        body_.erase(body_.begin() + from, body_.begin() + to);
        std::vector<std::string> shown = graphemes(editor_.text());
        for (long long i = to; i-- > from;) shown.erase(shown.begin() + s.user[static_cast<size_t>(i)]);
        edited(shown, s.user[static_cast<size_t>(from)]);
    }
    void edited(const std::vector<std::string>& shown, long long caret) {
        std::string text;
        for (const auto& c : shown) text += c;
        editor_.userEdit(text, caret, now_);
    }

    void take(const NotesEditorModel::Edit& sent) {
        const double delay = chance(options_.late) ? uniform(3, 9) : uniform(0, options_.maxDelay);
        const double at = std::max(now_ + delay, queue_.empty() ? 0.0 : queue_.back().at);
        queue_.push_back({sent, at});
    }
    void answer() {
        const auto edit = queue_.front().edit;
        queue_.pop_front();
        const std::string& base = texts_.at(edit.baseRev);
        const std::string& current = texts_.at(rev_);
        std::string merged = options_.merge == Merge::lines        ? test::mergeLines(base, current, edit.text)
                             : options_.merge == Merge::characters ? test::mergeCharacters(base, current, edit.text)
                                                                   : NotesMerge::merge(base, current, edit.text);
        if (chance(options_.ownInAnswers)) merged = addOwn(merged, true);
        texts_[++rev_] = merged;
        receive();
    }
    // A line of the parent's at the end, or right after the user's part
    // (before the first line of its own there), or in an answer a heading
    // right before it.
    std::string addOwn(const std::string& text, bool inAnswer = false) {
        const std::string number = std::to_string(own_.size() + 1);
        if (inAnswer && options_.headings && chance(0.5)) {
            own_.push_back({"Meeting " + number + ": the budget and the plan", true});
            size_t at = 2;
            for (bool more = true; more;) {
                more = false;
                for (const auto& own : own_)
                    if (own.heading && text.compare(at, own.core.size() + 1, own.core + "\n") == 0) {
                        at += own.core.size() + 1;
                        more = true;
                    }
            }
            return text.substr(0, at) + own_.back().core + "\n" + text.substr(at);
        }
        own_.push_back({"Answer " + number + ": the budget looks ok for the quarter, then we plan the hiring.", false});
        size_t at = text.size();
        if (chance(0.5))
            for (size_t i = 0; i + 1 < own_.size(); ++i)
                if (!own_[i].heading) at = std::min(at, text.find(own_[i].core) - 1);
        return text.substr(0, at) + "\n" + own_.back().core + text.substr(at);
    }
    // A revision reaches the editor: the user's part must come out whole and
    // once, and the caret stay where it was in it.
    void receive() {
        const auto before = editor_.meetingID() ? parse() : std::nullopt;
        const long long caret = before ? bodyCaret(*before) : -1;
        editor_.receive("m", rev_, texts_.at(rev_), now_);
        const auto after = parse();
        if (before && after && bodyCaret(*after) != caret)
            fault("revision " + std::to_string(rev_) + " moved the caret from " + std::to_string(caret) + " to " +
                  std::to_string(bodyCaret(*after)) + " in '" + editor_.text() + "'");
    }
    void fault(const std::string& what) {
        if (faults_.size() < 3) faults_.push_back(what.size() > 300 ? what.substr(0, 300) + "..." : what);
    }

    struct Queued {
        NotesEditorModel::Edit edit;
        double at;
    };
    Options options_;
    std::mt19937 random_;
    NotesEditorModel editor_;
    std::vector<std::string> body_;
    std::optional<std::optional<Screen>> parsed_;
    std::string parsedText_;
    std::vector<std::string> parsedBody_;
    long long rev_ = 1;
    std::map<long long, std::string> texts_;
    std::deque<Queued> queue_;
    std::vector<Own> own_;
    double now_ = 0;
    std::vector<std::string> faults_;
};

// One random session: typing (line breaks among it), deleting, pastes, cuts,
// caret moves, emoji and combining marks, the panel hiding, lines of the
// parent's own and time passing; then time enough for every answer.
void play(SameEndSession& s, unsigned seed) {
    const std::vector<std::string> keys = {"o", "k", "a", "b", "e", "t", " ", " ", "\n", "\n",
                                           "\xC3\xA9", "e\xCC\x81", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"};
    const int actions = 8 + static_cast<int>(s.pick(22));
    for (int a = 0; a < actions; ++a) {
        const size_t kind = s.pick(20);
        if (kind < 8) {
            s.type(keys[s.pick(keys.size())], s.uniform(0.01, 0.25));
        } else if (kind < 10) {
            s.backspace(1 + static_cast<int>(s.pick(3)), s.uniform(0.01, 0.2));
        } else if (kind < 11) {
            s.moveCaret(static_cast<long long>(s.pick(static_cast<size_t>(s.length()) + 1)));
        } else if (kind < 12) {
            s.moveCaret(s.length());
        } else if (kind < 13) {
            s.paste("pasted " + std::to_string(seed) + " ");
        } else if (kind < 14) {
            if (s.length() == 0) continue;
            const auto from = static_cast<long long>(s.pick(static_cast<size_t>(s.length())));
            s.cut(from, from + 1 + static_cast<long long>(s.pick(static_cast<size_t>(std::min(6LL, s.length() - from)))));
        } else if (kind < 16) {
            s.ownLine();
        } else if (kind < 17) {
            s.flush();  // the panel hides
        } else {
            s.runUntil(s.now() + s.uniform(0.05, 1.5));
        }
    }
    s.settle();
}

// A thousand random sessions, half with each kind of parent; answers up to a
// second late, and lines of the parent's own, alone or in answers, at the end
// of the notes or right after the user's part, where the user types. At
// every revision the user's part shows whole and once, the caret where it was
// in it; at the end both sides hold it and each of the parent's lines once.
TEST(NotesEditorSessionsTest, AParentAddingLinesWhereTheUserTypesLosesAndDoublesNothing) {
    for (const bool byLines : {false, true}) {
        int failed = 0;
        for (unsigned seed = 1; seed <= 500 && failed < 5; ++seed) {
            SameEndSession s({.merge = byLines ? SameEndSession::Merge::lines : SameEndSession::Merge::editors,
                              .maxDelay = seed % 2 ? 1.0 : 0.3},
                             seed);
            play(s, seed);
            s.checkEnd();
            if (!s.faults().empty()) {
                ++failed;
                ADD_FAILURE() << (byLines ? "by lines, " : "") << "seed " << seed << report(s);
            }
        }
    }
}

// The same sessions against a parent that merges with a merge of its own, by
// lines or by characters, writes headings right before the user's part as
// well as lines after it, and answers a quarter of the sends 3 to 9 s late.
// The same judgement, which knows only what the user typed and which lines
// the parent added.
TEST(NotesEditorSessionsTest, ALateParentWritingAroundTheTypingLosesAndDoublesNothing) {
    using Merge = SameEndSession::Merge;
    for (const Merge merge : {Merge::characters, Merge::lines}) {
        int failed = 0;
        for (unsigned seed = 1; seed <= 500 && failed < 5; ++seed) {
            SameEndSession s({.merge = merge, .maxDelay = 1.0, .headings = true, .late = 0.25}, seed);
            play(s, seed);
            s.checkEnd();
            if (!s.faults().empty()) {
                ++failed;
                ADD_FAILURE() << (merge == Merge::lines ? "by lines, " : "by characters, ") << "seed " << seed
                              << report(s);
            }
        }
    }
}

} // namespace
} // namespace zelto
