// The zone-file reader and the conversion to ICU's zone rules, on any bytes: a first byte that is
// even makes the rest a zone file, an odd one a POSIX TZ string. What is refused is refused with
// ZoneDataError; what is accepted keeps its promises: transitions in order, types that exist, and
// the converted zone giving the zone file's offsets at every transition and around it.

#include "CivilTime.h"
#include "FinalRule.h"
#include "FuzzCheck.h"
#include "IcuZone.h"
#include "PosixRule.h"
#include "ZoneDataError.h"
#include "ZoneFile.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

namespace {

using namespace zov::zones;
using zov::fuzz::check;

// The offset the zone file gives at `at`, as the C library reads it: type 0 before the first
// transition, the footer's rule after the last, the last transition's type without one.
int32_t fileOffsetAt(const ZoneFile& file, const std::optional<PosixRule>& rule, int64_t at) {
    const auto after =
        std::upper_bound(file.transitions.begin(), file.transitions.end(), at,
                         [](int64_t t, const Transition& transition) { return t < transition.at; });
    if (after == file.transitions.begin())
        return file.types[0].utOffset;
    if (after == file.transitions.end() && rule) {
        if (!rule->dst)
            return rule->standardOffset;
        return ruleIsDstAt(*rule, at) ? rule->dst->utOffset : rule->standardOffset;
    }
    return file.types[(after - 1)->type].utOffset;
}

void checkZoneFile(std::span<const unsigned char> bytes) {
    ZoneFile file;
    try {
        file = parseZoneFile(bytes);
    } catch (const ZoneDataError&) {
        return;
    }
    check(!file.types.empty(), "a zone file has a type");
    for (size_t i = 0; i < file.transitions.size(); ++i) {
        check(file.transitions[i].type < file.types.size(), "each transition has its type");
        check(i == 0 || file.transitions[i - 1].at < file.transitions[i].at,
              "transitions are in time order");
    }
    IcuZone zone;
    std::optional<PosixRule> rule;
    try {
        zone = convertZone(file);
        if (!file.footer.empty())
            rule = parsePosixRule(file.footer);
    } catch (const ZoneDataError&) {
        return;
    }
    check(!zone.types.empty() && zone.types.size() <= 256, "ICU holds the zone's types");
    check(zone.typeMap.size() == zone.transitions.size(), "each transition has its type");
    for (size_t i = 0; i < zone.transitions.size(); ++i) {
        check(zone.typeMap[i] < zone.types.size(), "each type exists");
        check(i == 0 || zone.transitions[i - 1] < zone.transitions[i], "transitions in order");
        const IcuOffsets before = i == 0 ? zone.types[0] : zone.types[zone.typeMap[i - 1]];
        check(zone.types[zone.typeMap[i]] != before, "each transition changes the offsets");
    }
    for (const IcuOffsets& type : zone.types)
        check(type.dst >= 0, "daylight saving never negative");
    if (zone.final) {
        check(zone.final->rule.savings() > 0, "a final rule saves time");
        check(zone.final->rule.parameters[0] >= 0 && zone.final->rule.parameters[0] < 12 &&
                  zone.final->rule.parameters[5] >= 0 && zone.final->rule.parameters[5] < 12,
              "a final rule's months exist");
    }
    // The offsets agree at each transition of the file, just before it, and at yearly points,
    // within the years the converted zone covers.
    const int64_t from = startOfYear(1800), until = startOfYear(explicitTransitionsUntilYear);
    std::vector<int64_t> instants;
    for (const Transition& transition : file.transitions) {
        instants.push_back(transition.at - 1);
        instants.push_back(transition.at);
    }
    for (int64_t year = 1900; year < 2100; year += 7)
        instants.push_back(startOfYear(year) + year * 3607 % 31536000);
    for (const int64_t at : instants) {
        if (at >= from && at < until)
            check(zone.offsetsAt(at).total() == fileOffsetAt(file, rule, at),
                  "the converted zone gives the file's offset");
    }
}

void checkPosixRule(const std::string& text) {
    PosixRule rule;
    try {
        rule = parsePosixRule(text);
    } catch (const ZoneDataError&) {
        return;
    }
    const std::vector<RuleTransition> changes =
        ruleTransitions(rule, startOfYear(2000), startOfYear(2010));
    for (size_t i = 1; i < changes.size(); ++i)
        check(changes[i - 1].at <= changes[i].at, "the rule's changes are in time order");
    if (const std::optional<IcuRule> icu = icuRuleFor(rule, 2000)) {
        check(icu->savings() > 0, "an ICU rule saves time");
        check(icu->parameters[3] >= 0 && icu->parameters[3] <= 86400 && icu->parameters[8] >= 0 &&
                  icu->parameters[8] <= 86400,
              "an ICU rule's times lie within its day");
        for (size_t i = 0; i < changes.size(); ++i) {
            // Two changes at one instant leave the state of whichever the rule lists last.
            if ((i > 0 && changes[i - 1].at == changes[i].at) ||
                (i + 1 < changes.size() && changes[i + 1].at == changes[i].at))
                continue;
            const RuleTransition& change = changes[i];
            const bool icuDst = icu->isDstAt(rule, change.at);
            check(icuDst == (change.toDst != icu->swapped), "ICU's daylight saving time is the "
                                                            "rule's, or its turned-round form");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::span<const unsigned char> rest(data + 1, size - 1);
    if (data[0] % 2 == 0)
        checkZoneFile(rest);
    else
        checkPosixRule(std::string(rest.begin(), rest.end()));
    return 0;
}
