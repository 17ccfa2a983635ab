#pragma once

// A zone's rule for the years after its transition table, as ICU holds it: the arguments of ICU's
// SimpleTimeZone, which knows daylight saving time only as a positive saving.

#include "PosixRule.h"

#include <array>
#include <cstdint>
#include <optional>

namespace zov::zones {

struct IcuRule {
    // SimpleTimeZone's arguments after the raw offset: startMonth (0 January), startDay,
    // startDayOfWeek, startTime (seconds), startTimeMode (0 wall, 1 standard, 2 UTC), endMonth,
    // endDay, endDayOfWeek, endTime, endTimeMode, dstSavings (seconds).
    std::array<int32_t, 11> parameters;
    int32_t rawOffset; // seconds east of UTC
    // Whether the POSIX rule's daylight saving time is ICU's standard time: a rule with a
    // negative saving (tz's Europe/Dublin in winter) becomes, as ICU expects, one whose period
    // with the lower offset is standard time and whose other period saves the difference.
    bool swapped;

    int32_t savings() const { return parameters[10]; }
    // Whether ICU counts `at` as daylight saving time under this rule.
    bool isDstAt(const PosixRule& rule, int64_t at) const {
        return ruleIsDstAt(rule, at) != swapped;
    }
};

// The ICU rule that gives exactly the POSIX rule's offsets, and calls the same periods daylight
// saving time (after the swap above), from 1 January of `fromYear` on; none when SimpleTimeZone
// cannot express it (a change whose shifted day leaves its month or crosses 29 February, for
// example) or when the rule has no daylight saving time. Each rule found is checked against ICU's
// own SimpleTimeZone over 400 years, a whole cycle of the calendar.
std::optional<IcuRule> icuRuleFor(const PosixRule& rule, int64_t fromYear);

} // namespace zov::zones
