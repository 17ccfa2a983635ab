/*
 * Parses the POSIX TZ string at the end of a zone file into a PosixRule, then works out when its
 * daylight saving time starts and ends. Parser walks the text once with a cursor and throws
 * ZoneDataError, quoting the whole string, at the first thing it cannot read. ruleDayIn turns a
 * rule day into a day count from 1970. ruleTransitionsInYear uses it to place one year's two
 * changes in UTC. ruleTransitions collects those changes over a span of years, and ruleIsDstAt
 * asks ruleTransitions for the last change before an instant.
 */
#include "PosixRule.h"

#include "CivilTime.h"
#include "ZoneDataError.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace zov::zones {
namespace {

// Reads left to right with one cursor; each method consumes what it accepts, so the callers' order
// of calls is the order of the string's fields.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    bool atEnd() const { return at_ == text_.size(); }
    // Returns '\0' past the end, so the isdigit and isalpha loops stop there without a separate
    // end check.
    char peek() const { return atEnd() ? '\0' : text_[at_]; }
    bool accept(char c) {
        if (peek() != c)
            return false;
        ++at_;
        return true;
    }

    [[noreturn]] void fail(const std::string& why) const {
        throw ZoneDataError("the TZ string \"" + std::string(text_) + "\" " + why);
    }

    // A zone designation: three or more letters, or <...> of letters, digits, '+' and '-'.
    void name(const char* which) {
        // Counts only the characters between the brackets, so "<+05>" has length 3 and "<>" fails.
        size_t length = 0;
        if (accept('<')) {
            while (!atEnd() && peek() != '>') {
                const char c = peek();
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-')
                    fail(std::string("has a character that no ") + which + " name may hold");
                ++at_;
                ++length;
            }
            if (!accept('>'))
                fail(std::string("does not close its ") + which + " name with '>'");
        } else {
            while (std::isalpha(static_cast<unsigned char>(peek()))) {
                ++at_;
                ++length;
            }
        }
        if (length < 3)
            fail(std::string("has no ") + which + " name of three or more characters");
    }

    // Checks the bound after every digit, so a long run of digits fails before value can overflow;
    // with largest 24, "25" fails at its second digit.
    unsigned number(unsigned largest, const char* what) {
        if (!std::isdigit(static_cast<unsigned char>(peek())))
            fail(std::string("lacks a number for ") + what);
        unsigned value = 0;
        while (std::isdigit(static_cast<unsigned char>(peek()))) {
            value = value * 10 + static_cast<unsigned>(text_[at_++] - '0');
            if (value > largest)
                fail(std::string("has a number for ") + what + " above " + std::to_string(largest));
        }
        return value;
    }

    // [+-]hh[:mm[:ss]], in seconds.
    int32_t hours(unsigned largestHours, const char* what) {
        // A '+' is optional and is skipped only when no '-' came first.
        const bool negative = accept('-');
        if (!negative)
            accept('+');
        int32_t seconds = static_cast<int32_t>(number(largestHours, what)) * 3600;
        if (accept(':')) {
            seconds += static_cast<int32_t>(number(59, what)) * 60;
            if (accept(':'))
                seconds += static_cast<int32_t>(number(59, what));
        }
        return negative ? -seconds : seconds;
    }

    // The three forms are told apart by their first character: 'J', 'M', or a digit for the
    // zero-based day.
    RuleChange change(const char* which) {
        RuleChange change{};
        if (accept('J')) {
            change.day = {RuleDay::Kind::Julian, static_cast<int>(number(365, which)), 0, 0};
            // J counts from 1, so J0 is rejected here, while the zero-based form accepts 0.
            if (change.day.day < 1)
                fail(std::string("has a Julian day 0 for ") + which);
        } else if (accept('M')) {
            const int month = static_cast<int>(number(12, which));
            // number(12) already caps the month; this rejects month 0 and a missing '.' after it.
            if (month < 1 || !accept('.'))
                fail(std::string("has no month.week.day for ") + which);
            const int week = static_cast<int>(number(5, which));
            if (week < 1 || !accept('.'))
                fail(std::string("has no month.week.day for ") + which);
            // The weekday is 0 to 6, and it is stored in `day`, as RuleDay's Mm.w.d form expects.
            change.day = {RuleDay::Kind::MonthWeekDay, static_cast<int>(number(6, which)), month,
                          week};
        } else {
            change.day = {RuleDay::Kind::ZeroBased, static_cast<int>(number(365, which)), 0, 0};
        }
        // RFC 8536 widens POSIX's 0 to 24 hours to -167 to 167.
        change.time = accept('/') ? hours(167, which) : 2 * 3600;
        return change;
    }

private:
    std::string_view text_;
    size_t at_ = 0;
};

// The day, counted from 1970-01-01, on which the rule day falls in `year`.
int64_t ruleDayIn(const RuleDay& day, int64_t year) {
    switch (day.kind) {
    case RuleDay::Kind::Julian:
        // Day 60 and later skip 29 February.
        return daysFromCivil(year, 1, 1) + day.day - 1 + (isLeapYear(year) && day.day >= 60);
    case RuleDay::Kind::ZeroBased:
        return daysFromCivil(year, 1, 1) + day.day;
    case RuleDay::Kind::MonthWeekDay: {
        const int64_t first = daysFromCivil(year, day.month, 1);
        // The +7 keeps the dividend from going negative before %. With weekday(first) 6 and d 0,
        // (0-6+7)%7 = 1 gives the month's first Sunday on its 2nd; week 5 adds 28 more days,
        // reaching the 30th.
        int64_t found = first + (day.day - weekday(first) + 7) % 7 + 7 * (day.week - 1);
        const int64_t length = monthLength(year, day.month);
        // Week 5 means the last such weekday: the 30th fits a 31-day month, but in a 28-day month
        // the same steps pass its end and come back 7 days.
        while (found >= first + length)
            found -= 7;
        return found;
    }
    }
    return 0;
}

} // namespace

bool PosixRule::dstAllYear() const {
    // Requires a start of J1 or day 0 at 00:00 and an end of J365 at 24:00 plus the saving. With
    // standard offset 0 and utOffset 3600, the end time must be 90000.
    return dst && dst->start.day.kind != RuleDay::Kind::MonthWeekDay &&
           dst->start.day.day == (dst->start.day.kind == RuleDay::Kind::Julian ? 1 : 0) &&
           dst->start.time == 0 && dst->end.day.kind == RuleDay::Kind::Julian &&
           dst->end.day.day == 365 && dst->end.time == 86400 + dst->utOffset - standardOffset;
}

PosixRule parsePosixRule(std::string_view text) {
    Parser parser(text);
    PosixRule rule{};
    parser.name("standard time");
    // POSIX counts offsets west of UTC; ICU and this rule east.
    rule.standardOffset = -parser.hours(24, "the standard time offset");
    if (parser.atEnd())
        return rule;
    parser.name("daylight saving time");
    DaylightSavingTime dst{};
    // A daylight name without its own offset gets one hour more than standard time, so "EST5EDT"
    // gives -14400.
    dst.utOffset = rule.standardOffset + 3600;
    // A ',' straight after the name means no offset was given, so the default stays.
    if (!parser.atEnd() && parser.peek() != ',')
        dst.utOffset = -parser.hours(24, "the daylight saving time offset");
    if (!parser.accept(','))
        parser.fail("names daylight saving time without a rule for it");
    dst.start = parser.change("the start of daylight saving time");
    if (!parser.accept(','))
        parser.fail("has no end of daylight saving time");
    dst.end = parser.change("the end of daylight saving time");
    if (!parser.atEnd())
        parser.fail("has text after its rule");
    rule.dst = dst;
    return rule;
}

std::vector<RuleTransition> ruleTransitionsInYear(const PosixRule& rule, int64_t year) {
    // Returns no changes when daylight saving time is in effect all year, so callers see no
    // transitions for such a rule.
    if (!rule.dst || rule.dstAllYear())
        return {};
    const DaylightSavingTime& dst = *rule.dst;
    // Each time is local time in the time in effect before the change.
    std::vector<RuleTransition> changes = {
        {ruleDayIn(dst.start.day, year) * secondsPerDay + dst.start.time - rule.standardOffset,
         true},
        {ruleDayIn(dst.end.day, year) * secondsPerDay + dst.end.time - dst.utOffset, false}};
    // When the end's day comes before the start's within the year, as in the southern hemisphere,
    // the swap keeps the pair in time order.
    if (changes[1].at < changes[0].at)
        std::swap(changes[0], changes[1]);
    return changes;
}

std::vector<RuleTransition> ruleTransitions(const PosixRule& rule, int64_t from, int64_t until) {
    std::vector<RuleTransition> found;
    // An empty or reversed span yields no changes.
    if (from >= until)
        return found;
    // A change of one year may fall up to a week into the next or the previous one.
    for (int64_t year = yearOf(from) - 1; year <= yearOf(until) + 1; ++year) {
        for (const RuleTransition& change : ruleTransitionsInYear(rule, year)) {
            if (change.at >= from && change.at < until)
                found.push_back(change);
        }
    }
    // Each year's pair is ordered, but times of up to 167 hours can push one year's change past
    // the next year's, so the merged list is sorted again.
    std::sort(found.begin(), found.end(),
              [](const RuleTransition& a, const RuleTransition& b) { return a.at < b.at; });
    return found;
}

bool ruleIsDstAt(const PosixRule& rule, int64_t at) {
    if (!rule.dst)
        return false;
    if (rule.dstAllYear())
        return true;
    // The last change before `at`, looked for over the year before it.
    const std::vector<RuleTransition> before =
        ruleTransitions(rule, at - 400 * secondsPerDay, at + 1);
    return !before.empty() && before.back().toDst;
}

} // namespace zov::zones
