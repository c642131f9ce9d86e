/*
 * Turns the pill's state into the panel's view model and answers what the panel shows from it.
 * PillState::panel copies the shared fields; the other methods only read the finished model, and
 * confirming returns a changed copy. The missed-lines methods all hinge on missedFrom: while it is
 * set the transcript does not follow new lines, and the divider and gap texts need missedSpan as
 * well. Text for the user comes from Copy, with ICU handling times, word splitting and capitals.
 */
#include "ui/model/meeting_panel.h"

#include <unicode/datefmt.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "support/text.h"
#include "ui/model/copy.h"

namespace zelto {

namespace {

bool isFinal(const LiveLine& line) { return !line.partial; }

// An empty name is ICU's root locale, so it counts as a failed parse too and the identifier is
// tried again through createCanonical.
icu::Locale localeFor(const std::string& identifier) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(identifier, status);
    if (U_SUCCESS(status) && !locale.isBogus() && *locale.getName()) return locale;
    return icu::Locale::createCanonical(identifier.c_str());
}

// "Speaker 07" reads as 7; a sign is allowed, nothing else.
std::optional<long long> decimalInteger(const std::string& text) {
    size_t digits = text[0] == '+' || text[0] == '-' ? 1 : 0;
    if (digits == text.size()) return std::nullopt;
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // ERANGE would reject a good number. The digit check above makes an end pointer unnecessary.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

std::vector<std::string> words(const std::string& name) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    std::vector<std::string> out;
    icu::UnicodeString current;
    auto flush = [&] {
        if (current.isEmpty()) return;
        std::string word;
        current.toUTF8String(word);
        out.push_back(std::move(word));
        current.remove();
    };
    // Steps by code point, so a character stored as a surrogate pair is never split.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        UChar32 c = text.char32At(i);
        if (u_isUWhiteSpace(c))
            flush();
        else
            current.append(c);
    }
    // The last word has no white space after it to trigger the flush.
    flush();
    return out;
}

// Takes a whole grapheme, so a letter keeps its combining marks. The root locale makes the capital
// independent of the user's language, and the result can be longer than one letter, as "ß" becomes
// "SS".
std::string upperInitial(const std::string& word) {
    icu::UnicodeString first = icu::UnicodeString::fromUTF8(graphemePrefix(word, 1));
    first.toUpper(icu::Locale::getRoot());
    std::string out;
    first.toUTF8String(out);
    return out;
}

} // namespace

std::optional<MissedSpan> MissedSpan::from(std::optional<double> start,
                                           const std::vector<LiveLine>& lines) {
    if (!start) return std::nullopt;
    // Searching from the back stops at the newest final line. If that one has no end time the
    // result is empty; older lines are not tried.
    auto it = std::find_if(lines.rbegin(), lines.rend(), isFinal);
    if (it == lines.rend() || !it->endAt) return std::nullopt;
    return MissedSpan{*start, *it->endAt};
}

long long MissedSpan::minutes() const {
    // 150 seconds is 2.5, which rounds to 3, while 149 seconds rounds to 2. NaN fails the
    // comparison and gives 2, and the cap keeps the cast within long long.
    double m = std::round((last - first) / 60);
    return m >= 3 ? static_cast<long long>(std::min(m, 9.2e18)) : 2;
}

std::string MissedSpan::clockText() const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, localeFor(Copy::locale())));
    if (!format) return {};
    icu::UnicodeString text;
    // UDate counts milliseconds, hence the factor of 1000.
    format->format(static_cast<UDate>(first * 1000), text, status);
    std::string out;
    if (U_SUCCESS(status)) text.toUTF8String(out);
    return out;
}

UnseenBelow::UnseenBelow(const std::vector<LiveLine>& seen) {
    for (const auto& line : seen)
        if (isFinal(line)) seen_.insert(line.id);
}

// Takes the full list each time: ids are kept in a set, so a line passed again counts once. A line
// that was partial at construction counts as soon as it is final.
void UnseenBelow::update(const std::vector<LiveLine>& lines) {
    for (const auto& line : lines)
        if (isFinal(line) && !seen_.count(line.id)) arrived_.insert(line.id);
}

// Fields not set here, such as ending, tab, missedFrom, ask and shades, keep their defaults, so
// the caller has to fill them in afterwards.
MeetingPanel PillState::panel() const {
    MeetingPanel p;
    p.meetingID = meetingID;
    p.appName = app ? app->name : Copy::meeting();
    p.clock = clock;
    p.phase = phase;
    p.note = panelNote();
    p.lines = liveLines;
    p.liveText = liveText;
    p.pauses = pauses;
    p.more = moreMenu();
    p.confirmingDiscard = discardAsked;
    p.hint = liveHint && std::holds_alternative<LiveTextStatus::On>(liveText.value);
    return p;
}

MeetingPanel MeetingPanel::confirming(bool on) const {
    MeetingPanel copy = *this;
    copy.confirmingDiscard = on;
    return copy;
}

std::string MeetingPanel::title(double at) const {
    std::string time = PillState::elapsedText(clock.elapsed(at));
    // A meeting that has ended shows its name even if its phase is still paused.
    if (phase == PillState::Phase::paused && !ending) return Copy::pausedTooltip(time);
    return appName + " · " + time;
}

std::optional<std::string> MeetingPanel::missedDivider() const {
    if (!missedFrom || !missedSpan) return std::nullopt;
    return Copy::sinceYouLooked(missedSpan->clockText());
}

std::optional<std::string> MeetingPanel::missedGap() const {
    if (!missedFrom || !missedSpan) return std::nullopt;
    return Copy::missedMinutes(missedSpan->minutes());
}

// Falls back to the oldest line when the missed line is no longer in the list, so the scroll
// target is a row that exists. With no lines at all the id is returned as it is.
std::optional<std::string> MeetingPanel::missedAnchor() const {
    if (!missedFrom) return std::nullopt;
    if (lines.empty()) return missedFrom;
    for (const auto& line : lines)
        if (line.id == *missedFrom) return missedFrom;
    return lines.front().id;
}

// Uses the same condition as missedDivider, so the divider's id is returned only when there is a
// divider text.
std::optional<std::string> MeetingPanel::missedScrollTarget() const {
    if (missedFrom && missedSpan) return std::string(missedDividerID);
    return missedAnchor();
}

std::optional<std::string> MeetingPanel::liveTextLine() const {
    const auto& v = liveText.value;
    if (std::holds_alternative<LiveTextStatus::Off>(v)) return Copy::liveTextOff();
    if (std::holds_alternative<LiveTextStatus::Reconnecting>(v)) return Copy::liveTextReconnecting();
    if (std::holds_alternative<LiveTextStatus::Switched>(v)) return Copy::switchedToAfter();
    if (auto* u = std::get_if<LiveTextStatus::Unavailable>(&v))
        return Copy::liveTextUnavailable(u->language);
    return std::nullopt;
}

std::vector<MeetingPanel::FollowUp> MeetingPanel::liveTextFollowUps() const {
    auto* s = std::get_if<LiveTextStatus::Switched>(&liveText.value);
    if (!s) return {};
    if (s->always) return {{Copy::nowSetToAfter(), Copy::change(), PanelAction::settings}};
    return {{Copy::alwaysAsk(), Copy::alwaysAfter(), PanelAction::alwaysAfter},
            {Copy::changedMind(), Copy::backToLive(), PanelAction::backToLive}};
}

bool MeetingPanel::showsWhatDidIMiss() const { return missedFrom.has_value(); }

bool MeetingPanel::showsAskPill() const { return ask.isIdle() && !missedFrom && !ending; }

bool MeetingPanel::showsJumpToLatest(bool following) const { return !following || missedFrom; }

bool MeetingPanel::followsNewLines(bool following) const { return following && !missedFrom; }

std::optional<std::string> MeetingPanel::speakerMark(const std::string& name) {
    if (name == "You") return std::nullopt;
    const std::string prefix = "Speaker ";
    // "Speaker 07" gives "S7". "Speaker Anna" is no number and falls through to the initials,
    // giving "SA".
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
        if (auto n = decimalInteger(name.substr(prefix.size()))) {
            std::string mark = "S";
            mark += std::to_string(*n);
            return mark;
        }
    auto parts = words(name);
    std::string mark;
    for (size_t i = 0; i < parts.size() && i < 2; ++i) mark += upperInitial(parts[i]);
    // A name that is empty or only white space has no words and gets "S".
    return mark.empty() ? "S" : mark;
}

std::map<std::string, int> MeetingPanel::shadesAdding(std::map<std::string, int> current,
                                                      const std::vector<LiveLine>& lines) {
    for (const auto& line : lines) {
        if (line.partial || line.speaker.empty() || current.count(line.speaker)) continue;
        // The right side is evaluated before the new entry is inserted, so the size is the number
        // of speakers already known: 0 gives shade 1, 2 gives 3, and 3 gives 1 again. Passing the
        // previous map back in keeps earlier speakers' shades.
        current[line.speaker] = int(current.size() % 3) + 1;
    }
    return current;
}

} // namespace zelto
