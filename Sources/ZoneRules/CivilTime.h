#pragma once

// Dates of the proleptic Gregorian calendar and instants in seconds since 1970 UTC, as tz and ICU
// count them (no leap seconds).

#include <cstdint>
#include <string>

namespace zov::zones {

constexpr int64_t secondsPerDay = 86400;

bool isLeapYear(int64_t year);
// The days of `month` (1 to 12) of `year`.
int monthLength(int64_t year, int month);
// Days since 1970-01-01 of the date; `month` 1 to 12, `day` 1 to 31.
int64_t daysFromCivil(int64_t year, int month, int day);

struct CivilDate {
    int64_t year;
    int month; // 1 to 12
    int day;   // 1 to 31
};
CivilDate civilFromDays(int64_t days);

// Days and seconds rounded towards minus infinity.
int64_t floorDivide(int64_t value, int64_t divisor);

// The year, in UTC, of the instant.
int64_t yearOf(int64_t instant);
// The instant 1 January of `year`, 00:00 UTC.
int64_t startOfYear(int64_t year);
// The day of the week of the days since 1970: 0 for Sunday to 6 for Saturday.
int weekday(int64_t days);

// "YYYY-MM-DD HH:MM" in UTC, the form of ICU's metazone mappings (seconds dropped).
std::string minuteText(int64_t instant);

} // namespace zov::zones
