// The rule that takes over after a zone's table, as ICU's SimpleTimeZone arguments: the POSIX
// changes moved into the day they fall on, negative savings turned round, and none for what
// SimpleTimeZone cannot express.

#include "FinalRule.h"
#include "CaseName.h"
#include "PosixRule.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace zov::zones {
namespace {

struct RuleCase {
    const char* name;
    const char* posix;
    int fromYear;
    // SimpleTimeZone's arguments, then the raw offset and whether the rule was turned round.
    std::optional<std::array<int32_t, 11>> parameters;
    int32_t rawOffset = 0;
    bool swapped = false;
};

class IcuRuleFor : public ::testing::TestWithParam<RuleCase> {};

TEST_P(IcuRuleFor, ExpressesThePosixRuleOrNothing) {
    const RuleCase& test = GetParam();
    const std::optional<IcuRule> rule = icuRuleFor(parsePosixRule(test.posix), test.fromYear);
    ASSERT_EQ(rule.has_value(), test.parameters.has_value());
    if (!rule)
        return;
    EXPECT_EQ(rule->parameters, *test.parameters);
    EXPECT_EQ(rule->rawOffset, test.rawOffset);
    EXPECT_EQ(rule->swapped, test.swapped);
}

using Parameters = std::array<int32_t, 11>;

INSTANTIATE_TEST_SUITE_P(
    Rules, IcuRuleFor,
    ::testing::Values(
        // Second Sunday of March: the first Sunday on or after the 8th.
        RuleCase{"UnitedStates", "EST5EDT,M3.2.0,M11.1.0", 2007,
                 Parameters{2, 8, -1, 7200, 0, 10, 1, -1, 7200, 0, 3600}, -18000, false},
        // Southern hemisphere: daylight saving time over the new year.
        RuleCase{"Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3", 2008,
                 Parameters{9, 1, -1, 7200, 0, 3, 1, -1, 10800, 0, 3600}, 36000, false},
        // 26:00 on the fourth Thursday: 02:00 on the Friday on or after the 23rd.
        RuleCase{"Jerusalem", "IST-2IDT,M3.4.4/26,M10.5.0", 2013,
                 Parameters{2, 23, -6, 7200, 0, 9, -31, -1, 7200, 0, 3600}, 7200, false},
        // -1:00 on the last Sunday: 23:00 on the last Saturday on or before the 30th.
        RuleCase{"Nuuk", "<-02>2<-01>,M3.5.0/-1,M10.5.0/0", 2024,
                 Parameters{2, -30, -7, 82800, 0, 9, -31, -1, 0, 0, 3600}, -7200, false},
        // 24:00 stays on its day, which SimpleTimeZone allows.
        RuleCase{"Cairo", "EET-2EEST,M4.5.5/0,M10.5.4/24", 2024,
                 Parameters{3, -30, -6, 0, 0, 9, -31, -5, 86400, 0, 3600}, 7200, false},
        // A negative saving in winter: standard time in winter, saving an hour in summer.
        RuleCase{"Dublin", "IST-1GMT0,M10.5.0,M3.5.0/1", 1997,
                 Parameters{2, -31, -1, 3600, 0, 9, -31, -1, 7200, 0, 3600}, 0, true},
        // Julian days, which skip 29 February: 1 March and 27 October every year.
        RuleCase{"JulianDays", "XXX3YYY,J60,J300", 2020,
                 Parameters{2, 1, 0, 7200, 0, 9, 27, 0, 7200, 0, 3600}, -10800, false},
        // Moved past the end of March in some years, within it in others.
        RuleCase{"PastTheMonth", "<+03>-3<+04>,M3.5.0/25,M10.5.0", 2021, std::nullopt},
        // A Julian day moved across 29 February.
        RuleCase{"AcrossFebruary29", "XXX3YYY,J59/26,J300", 2020, std::nullopt},
        // A day counted with 29 February, which falls on other dates in leap years.
        RuleCase{"ZeroBasedDay", "XXX3YYY,100,200", 2020, std::nullopt},
        RuleCase{"NoDaylightSavingTime", "CET-1", 2020, std::nullopt},
        RuleCase{"DaylightSavingTimeAllYear", "EST5EDT,0/0,J365/25", 2020, std::nullopt}),
    test::CaseName());

} // namespace
} // namespace zov::zones
