#include "FinalRule.h"

#include "CivilTime.h"

#include <unicode/simpletz.h>

namespace zov::zones {
namespace {

// SimpleTimeZone's month lengths for its day-of-month rules (February with 29 days).
constexpr int ruleMonthLengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct EncodedChange {
    int32_t month; // 0 January
    int32_t day;
    int32_t dayOfWeek;
    int32_t time; // seconds, 0 to 24 hours
};

// The month and day of day `index` (0-based) of a year of 365 days.
std::optional<EncodedChange> dayOfCommonYear(int index, int32_t time) {
    if (index < 0 || index > 364)
        return std::nullopt;
    const CivilDate date = civilFromDays(daysFromCivil(2001, 1, 1) + index);
    return EncodedChange{date.month - 1, date.day, 0, time};
}

// One change as SimpleTimeZone's month, day, day of week and wall time. POSIX allows times from
// -167 to 167 hours, SimpleTimeZone 0 to 24: a time outside is moved into the day it falls on,
// which SimpleTimeZone expresses only when that day stays in the same month every year.
std::optional<EncodedChange> encodeChange(const RuleChange& change) {
    int32_t time = change.time;
    int shift = 0;
    if (time < 0 || time > 86400) {
        shift = static_cast<int>(floorDivide(time, 86400));
        time -= shift * 86400;
    }
    const RuleDay& day = change.day;
    switch (day.kind) {
    case RuleDay::Kind::Julian: {
        // Jn never counts 29 February: the shifted day must not cross it.
        const int shifted = day.day + shift;
        if ((day.day <= 59) != (shifted <= 59))
            return std::nullopt;
        return dayOfCommonYear(shifted - 1, time);
    }
    case RuleDay::Kind::ZeroBased: {
        // Counted with 29 February: the same date every year only before it.
        const int shifted = day.day + shift;
        if (day.day > 58 || shifted > 58)
            return std::nullopt;
        return dayOfCommonYear(shifted, time);
    }
    case RuleDay::Kind::MonthWeekDay: {
        const int32_t month = day.month - 1;
        const int32_t dayOfWeek = -(((day.day + shift) % 7 + 7) % 7 + 1);
        if (day.week == 5) {
            // The last such day: the last shifted day of the week on or before the month's
            // last day, shifted. February's length varies, and so would the shifted bound.
            const int last = ruleMonthLengths[month];
            if (shift > 0 || (shift < 0 && month == 1))
                return std::nullopt;
            return EncodedChange{month, -(last + shift), dayOfWeek, time};
        }
        // The week's days, shifted, must stay within the month in every year.
        const int first = 7 * (day.week - 1) + 1 + shift;
        if (first < 1 || first + 6 > (month == 1 ? 28 : ruleMonthLengths[month]))
            return std::nullopt;
        return EncodedChange{month, first, dayOfWeek, time};
    }
    }
    return std::nullopt;
}

// Whether ICU's SimpleTimeZone with `encoded` gives the POSIX rule's offsets and daylight saving
// time at each change of the rule, just before it, and halfway to the next, for 400 years.
bool agreesWithIcu(const PosixRule& rule, const IcuRule& encoded, int64_t fromYear) {
    UErrorCode status = U_ZERO_ERROR;
    const std::array<int32_t, 11>& p = encoded.parameters;
    const icu::SimpleTimeZone zone(
        encoded.rawOffset * 1000, icu::UnicodeString(), static_cast<int8_t>(p[0]),
        static_cast<int8_t>(p[1]), static_cast<int8_t>(p[2]), p[3] * 1000,
        static_cast<icu::SimpleTimeZone::TimeMode>(p[4]), static_cast<int8_t>(p[5]),
        static_cast<int8_t>(p[6]), static_cast<int8_t>(p[7]), p[8] * 1000,
        static_cast<icu::SimpleTimeZone::TimeMode>(p[9]), p[10] * 1000, status);
    if (U_FAILURE(status))
        return false;
    const auto agreesAt = [&](int64_t at) {
        int32_t raw = 0, dst = 0;
        UErrorCode offsetStatus = U_ZERO_ERROR;
        zone.getOffset(static_cast<UDate>(at) * 1000.0, false, raw, dst, offsetStatus);
        const bool posixDst = ruleIsDstAt(rule, at);
        const int32_t expected = posixDst ? rule.dst->utOffset : rule.standardOffset;
        return U_SUCCESS(offsetStatus) && raw + dst == expected * 1000 &&
               (dst != 0) == encoded.isDstAt(rule, at);
    };
    const int64_t from = startOfYear(fromYear);
    const std::vector<RuleTransition> changes =
        ruleTransitions(rule, from, startOfYear(fromYear + 400));
    if (changes.empty() || !agreesAt(from))
        return false;
    for (size_t i = 0; i < changes.size(); ++i) {
        const int64_t next = i + 1 < changes.size() ? changes[i + 1].at : changes[i].at + 86400;
        if (!agreesAt(changes[i].at - 1) || !agreesAt(changes[i].at) ||
            !agreesAt(changes[i].at + (next - changes[i].at) / 2))
            return false;
    }
    return true;
}

} // namespace

std::optional<IcuRule> icuRuleFor(const PosixRule& rule, int64_t fromYear) {
    if (!rule.dst || rule.dstAllYear() || rule.dst->utOffset == rule.standardOffset)
        return std::nullopt;
    const DaylightSavingTime& dst = *rule.dst;
    const bool swapped = dst.utOffset < rule.standardOffset;
    // Swapped, the POSIX end of daylight saving time starts ICU's, in the time then in effect,
    // which is ICU's standard time: wall time keeps its meaning at both changes.
    const std::optional<EncodedChange> start = encodeChange(swapped ? dst.end : dst.start);
    const std::optional<EncodedChange> end = encodeChange(swapped ? dst.start : dst.end);
    if (!start || !end)
        return std::nullopt;
    constexpr int32_t wallTime = 0;
    IcuRule encoded{
        {start->month, start->day, start->dayOfWeek, start->time, wallTime, end->month, end->day,
         end->dayOfWeek, end->time, wallTime,
         swapped ? rule.standardOffset - dst.utOffset : dst.utOffset - rule.standardOffset},
        swapped ? dst.utOffset : rule.standardOffset,
        swapped};
    if (!agreesWithIcu(rule, encoded, fromYear))
        return std::nullopt;
    return encoded;
}

} // namespace zov::zones
