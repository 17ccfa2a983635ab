#pragma once

// The POSIX TZ string of a zone file's footer (RFC 8536, section 3.3): a standard time and
// perhaps a daylight saving time with the rule that starts and ends it every year, as the C
// library reads it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zov::zones {

// A day of the year on which daylight saving time starts or ends.
struct RuleDay {
    enum class Kind {
        Julian,       // Jn: day n (1 to 365) of a year without 29 February
        ZeroBased,    // n: day n (0 to 365), 29 February counted in leap years
        MonthWeekDay, // Mm.w.d: day d (0 Sunday) of week w (5: the last) of month m
    };
    Kind kind;
    int day;   // Jn and n: n; Mm.w.d: d
    int month; // Mm.w.d only: 1 to 12
    int week;  // Mm.w.d only: 1 to 5

    bool operator==(const RuleDay&) const = default;
};

// When a change happens: the day, and the local time of that day in the time in effect before
// the change, in seconds (from -167 to +167 hours).
struct RuleChange {
    RuleDay day;
    int32_t time;

    bool operator==(const RuleChange&) const = default;
};

struct DaylightSavingTime {
    int32_t utOffset; // seconds east of UTC
    RuleChange start;
    RuleChange end;

    bool operator==(const DaylightSavingTime&) const = default;
};

struct PosixRule {
    int32_t standardOffset; // seconds east of UTC
    std::optional<DaylightSavingTime> dst;

    bool operator==(const PosixRule&) const = default;

    // Whether daylight saving time is in effect the whole year (RFC 8536, 3.3.1: it starts on
    // 1 January at 00:00 and ends on 31 December at 24:00 plus the daylight saving).
    bool dstAllYear() const;
};

// One change of the rule: at `at` (seconds since 1970 UTC), daylight saving time starts or ends.
struct RuleTransition {
    int64_t at;
    bool toDst;
};

// The rule of `text`; throws ZoneDataError saying what is wrong when it is no TZ string, or when
// it names daylight saving time without a rule for it.
PosixRule parsePosixRule(std::string_view text);

// The rule's changes in `year` (the year in which each rule day falls), in time order; none
// without daylight saving time or when it lasts all year.
std::vector<RuleTransition> ruleTransitionsInYear(const PosixRule& rule, int64_t year);

// The rule's changes from `from` (inclusive) to `until` (exclusive), in time order.
std::vector<RuleTransition> ruleTransitions(const PosixRule& rule, int64_t from, int64_t until);

// Whether daylight saving time is in effect at `at` under the rule.
bool ruleIsDstAt(const PosixRule& rule, int64_t at);

} // namespace zov::zones
