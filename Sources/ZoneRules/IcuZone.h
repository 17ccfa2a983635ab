#pragma once

// A zone as ICU's zoneinfo64 holds it, converted from a compiled zone file: a table of
// transitions between (raw offset, daylight saving) pairs, and perhaps a rule that takes over from
// 1 January of a final year.

#include "FinalRule.h"
#include "PosixRule.h"
#include "ZoneFile.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zov::zones {

struct IcuOffsets {
    int32_t raw; // standard offset, seconds east of UTC
    int32_t dst; // daylight saving, seconds; 0 in standard time

    int32_t total() const { return raw + dst; }
    bool operator==(const IcuOffsets&) const = default;
};

struct IcuFinal {
    IcuRule rule;
    PosixRule posix; // the rule it was made from, to evaluate it
    int32_t year;    // ICU uses the rule from 1 January of this year, 00:00 UTC
};

struct IcuZone {
    // types[0] holds before the first transition.
    std::vector<IcuOffsets> types;
    // In time order, each into a type other than the one before it.
    std::vector<int64_t> transitions;
    std::vector<uint8_t> typeMap; // the type of each transition
    std::optional<IcuFinal> final;

    // The offsets ICU gives at `at`.
    IcuOffsets offsetsAt(int64_t at) const;
};

// Where a zone whose rule SimpleTimeZone cannot express gets its transitions written out instead:
// until 1 January of this year.
constexpr int64_t explicitTransitionsUntilYear = 2200;

// The zone of `file`, whose offsets ICU gives exactly as the C library gives the file's. Throws
// ZoneDataError when the file's footer is no TZ string, disagrees with its last transition, or
// when the zone has more types than ICU can hold.
IcuZone convertZone(const ZoneFile& file);

} // namespace zov::zones
