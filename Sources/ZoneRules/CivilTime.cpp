/*
 * Converts between proleptic Gregorian dates and whole days since 1970-01-01, and from instants in
 * seconds to years, year starts and minute text. Every division of a possibly negative count goes
 * through floorDivide, so instants before 1970 fall on the right day. daysFromCivil and
 * civilFromDays are inverses that count the year from March, which puts 29 February at the year's
 * end.
 */
#include "CivilTime.h"

#include <cstdio>

namespace zov::zones {

bool isLeapYear(int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int monthLength(int64_t year, int month) {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

// Truncating division rounded down when the remainder is nonzero and the signs differ:
// floorDivide(-1, 86400) gives -1, not 0.
int64_t floorDivide(int64_t value, int64_t divisor) {
    const int64_t quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// The civil-calendar algorithms count in eras of 400 years, which repeat exactly.
int64_t daysFromCivil(int64_t year, int month, int day) {
    // January and February count as months 11 and 12 of the year before. Trace for 1970-01-01:
    // year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, giving 584388 + 135080 -
    // 719468 = 0.
    year -= month <= 2;
    const int64_t era = floorDivide(year, 400);
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

CivilDate civilFromDays(int64_t days) {
    days += 719468;
    const int64_t era = floorDivide(days, 146097);
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // Shifted months 10 and 11 are January and February, which belong to the next civil year.
    return {yearOfEra + era * 400 + (month <= 2), month, day};
}

int64_t yearOf(int64_t instant) {
    return civilFromDays(floorDivide(instant, secondsPerDay)).year;
}

int64_t startOfYear(int64_t year) {
    return daysFromCivil(year, 1, 1) * secondsPerDay;
}

int weekday(int64_t days) {
    // 1970-01-01 was a Thursday.
    return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

std::string minuteText(int64_t instant) {
    const int64_t days = floorDivide(instant, secondsPerDay);
    // Always 0 to 86399, so the hour is 0 to 23 even before 1970.
    const int64_t seconds = instant - days * secondsPerDay;
    const CivilDate date = civilFromDays(days);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02lld:%02lld",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
    return text;
}

} // namespace zov::zones
