#include "IcuZone.h"

#include "CivilTime.h"
#include "ZoneDataError.h"

#include <algorithm>
#include <limits>

namespace zov::zones {
namespace {

// A stretch of local time from `start` to the next period's start: the zone file's view, before
// the split into ICU's raw offset and daylight saving.
struct Period {
    int64_t start; // the first period starts at the dawn of time
    int32_t utOffset;
    bool isDst;
};

constexpr int64_t dawnOfTime = std::numeric_limits<int64_t>::min();
// Transitions are taken within a hundred thousand years of 1970, so that no date computed from
// them overflows; zic's files hold nothing beyond 2037, or an early start before all calendars.
constexpr int64_t earliestYear = 100000;

Period ruleState(const PosixRule& rule, int64_t at, bool dst) {
    return dst ? Period{at, rule.dst->utOffset, true} : Period{at, rule.standardOffset, false};
}

bool sameState(const Period& a, const Period& b) {
    return a.utOffset == b.utOffset && a.isDst == b.isDst;
}

// The index of the period in effect at `at`.
size_t periodAt(const std::vector<Period>& periods, int64_t at) {
    const auto after = std::upper_bound(periods.begin() + 1, periods.end(), at,
                                        [](int64_t t, const Period& p) { return t < p.start; });
    return static_cast<size_t>(after - periods.begin()) - 1;
}

// Whether the period starting at index `i` is a change that the rule makes.
bool madeByRule(const std::vector<Period>& periods, size_t i, const PosixRule& rule) {
    const std::vector<RuleTransition> changes =
        ruleTransitions(rule, periods[i].start, periods[i].start + 1);
    return !changes.empty() &&
           sameState(periods[i], ruleState(rule, periods[i].start, changes.front().toDst));
}

// The year from whose 1 January UTC the rule gives exactly what the zone file gives: after the
// last change that the rule does not make, with every change of the rule from then on in the
// table, the same state on that 1 January, and no change of the rule within two days of it (ICU
// picks the table or the rule by UTC, and by local time when it converts local time). None
// within fifty years of the file's last transition.
std::optional<int64_t> finalYearOf(const std::vector<Period>& periods, const PosixRule& rule) {
    size_t firstOfRule = periods.size();
    while (firstOfRule > 1 && madeByRule(periods, firstOfRule - 1, rule))
        --firstOfRule;
    const int64_t lastTransition = periods.size() > 1 ? periods.back().start : dawnOfTime;
    int64_t fromYear = 1900;
    if (firstOfRule > 1)
        fromYear = yearOf(periods[firstOfRule - 1].start) + 1;
    else if (periods.size() > 1)
        fromYear = yearOf(periods[1].start);
    const int64_t lastYear =
        std::max(fromYear, (periods.size() > 1 ? yearOf(lastTransition) : fromYear) + 1) + 50;
    // A rule that would have to be checked against more than a thousand years of the table is
    // written out as transitions instead.
    if (lastYear - fromYear > 1000)
        return std::nullopt;
    for (int64_t year = fromYear; year <= lastYear; ++year) {
        const int64_t start = startOfYear(year);
        if (!ruleTransitions(rule, start - 2 * secondsPerDay, start + 2 * secondsPerDay).empty())
            continue;
        if (start > lastTransition)
            return year;
        if (!sameState(periods[periodAt(periods, start)],
                       ruleState(rule, start, ruleIsDstAt(rule, start))))
            continue;
        const std::vector<RuleTransition> changes =
            ruleTransitions(rule, start, lastTransition + 1);
        const bool allInTable =
            std::all_of(changes.begin(), changes.end(), [&](const RuleTransition& change) {
                const Period& period = periods[periodAt(periods, change.at)];
                return period.start == change.at &&
                       sameState(period, ruleState(rule, change.at, change.toDst));
            });
        if (allInTable)
            return year;
    }
    return std::nullopt;
}

// Splits each period's offset into ICU's raw offset and daylight saving. A daylight saving time
// period saves the difference to the standard time next to it: the one before it, else the one
// after, the smaller of the two when both are less. One with a negative saving (tz's form for
// Europe/Dublin's winter, Morocco's Ramadan and Namibia's winters until 2017) is ICU's standard
// time instead, and the standard-time period between two such periods (or before a final rule that
// swaps them) is ICU's daylight saving time over the lower offset, the form ICU's own data has
// always had for these zones.
std::vector<IcuOffsets> splitOffsets(const std::vector<Period>& periods, bool finalSwapped) {
    const size_t count = periods.size();
    std::vector<IcuOffsets> split(count);
    std::vector<bool> negative(count, false);
    for (size_t i = 0; i < count; ++i) {
        split[i] = {periods[i].utOffset, 0};
        if (!periods[i].isDst)
            continue;
        int32_t before = 0, after = 0;
        for (size_t j = i; j-- > 0;) {
            if (!periods[j].isDst) {
                before = periods[i].utOffset - periods[j].utOffset;
                break;
            }
        }
        for (size_t j = i + 1; j < count; ++j) {
            if (!periods[j].isDst) {
                after = periods[i].utOffset - periods[j].utOffset;
                break;
            }
        }
        // Where the standard offset changed as daylight saving time started (or ended), the
        // smaller saving is the one the zone's rules made.
        const int32_t saving =
            before > 0 && after > 0 ? std::min(before, after) : (before != 0 ? before : after);
        if (saving > 0)
            split[i] = {periods[i].utOffset - saving, saving};
        negative[i] = saving < 0;
    }
    for (size_t i = 1; i < count; ++i) {
        const bool nextNegative = i + 1 < count ? negative[i + 1] : finalSwapped;
        if (!periods[i].isDst && negative[i - 1] && nextNegative &&
            periods[i].utOffset > periods[i - 1].utOffset)
            split[i] = {periods[i - 1].utOffset, periods[i].utOffset - periods[i - 1].utOffset};
    }
    return split;
}

// Adds the rule's changes from `from` (exclusive) to `until` (exclusive) to the periods.
void addRuleChanges(std::vector<Period>& periods, const PosixRule& rule, int64_t from,
                    int64_t until) {
    for (const RuleTransition& change : ruleTransitions(rule, from + 1, until))
        periods.push_back(ruleState(rule, change.at, change.toDst));
}

} // namespace

IcuZone convertZone(const ZoneFile& file) {
    std::vector<Period> periods = {{dawnOfTime, file.types.at(0).utOffset, file.types[0].isDst}};
    for (const Transition& transition : file.transitions) {
        const LocalTimeType& type = file.types.at(transition.type);
        if (transition.at < startOfYear(-earliestYear)) {
            // Before any calendar: the type it starts holds from the dawn of time.
            periods[0] = {dawnOfTime, type.utOffset, type.isDst};
            continue;
        }
        if (transition.at >= startOfYear(earliestYear))
            throw ZoneDataError("it has a transition after the year " +
                                std::to_string(earliestYear));
        periods.push_back({transition.at, type.utOffset, type.isDst});
    }
    const int64_t lastTransition = periods.size() > 1 ? periods.back().start : dawnOfTime;

    IcuZone zone;
    std::optional<PosixRule> rule;
    if (!file.footer.empty())
        rule = parsePosixRule(file.footer);
    // The footer describes the time after the last transition, which must agree with it.
    if (rule && periods.size() > 1) {
        const bool dst = rule->dstAllYear() || (rule->dst && ruleIsDstAt(*rule, lastTransition));
        if (!sameState(periods.back(), ruleState(*rule, lastTransition, dst)))
            throw ZoneDataError("its footer \"" + file.footer +
                                "\" disagrees with its last transition");
    }
    if (rule && rule->dst && !rule->dstAllYear()) {
        // The rule's changes from the last transition on; with none, from 1800 (an earlier
        // change of a rule that no transition bounds makes no difference that anyone can see).
        const int64_t ruleFrom = std::max(lastTransition, startOfYear(1800));
        const std::optional<int64_t> finalYear = finalYearOf(periods, *rule);
        std::optional<IcuRule> icuRule;
        if (finalYear)
            icuRule = icuRuleFor(*rule, *finalYear);
        if (icuRule) {
            const int64_t finalStart = startOfYear(*finalYear);
            periods.erase(std::upper_bound(periods.begin() + 1, periods.end(), finalStart - 1,
                                           [](int64_t t, const Period& p) { return t < p.start; }),
                          periods.end());
            addRuleChanges(periods, *rule, ruleFrom, finalStart);
            zone.final = IcuFinal{*icuRule, *rule, static_cast<int32_t>(*finalYear)};
        } else {
            // No rule ICU can hold: the changes themselves, far into the future.
            addRuleChanges(periods, *rule, ruleFrom, startOfYear(explicitTransitionsUntilYear));
        }
    }

    const std::vector<IcuOffsets> split =
        splitOffsets(periods, zone.final && zone.final->rule.swapped);
    zone.types.push_back(split[0]);
    for (size_t i = 1; i < periods.size(); ++i) {
        if (split[i] == split[i - 1])
            continue;
        auto type = std::find(zone.types.begin(), zone.types.end(), split[i]);
        if (type == zone.types.end()) {
            if (zone.types.size() == 256)
                throw ZoneDataError("it has more than 256 pairs of raw offset and daylight "
                                    "saving, more than ICU can hold");
            type = zone.types.insert(zone.types.end(), split[i]);
        }
        zone.transitions.push_back(periods[i].start);
        zone.typeMap.push_back(static_cast<uint8_t>(type - zone.types.begin()));
    }
    return zone;
}

IcuOffsets IcuZone::offsetsAt(int64_t at) const {
    if (final && at >= startOfYear(final->year)) {
        const bool dst = final->rule.isDstAt(final->posix, at);
        return {final->rule.rawOffset, dst ? final->rule.savings() : 0};
    }
    const auto after = std::upper_bound(transitions.begin(), transitions.end(), at);
    return after == transitions.begin()
               ? types[0]
               : types[typeMap[static_cast<size_t>(after - transitions.begin() - 1)]];
}

} // namespace zov::zones
