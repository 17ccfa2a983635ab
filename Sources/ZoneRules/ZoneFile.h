#pragma once

// A compiled zone file, in the TZif format of RFC 8536 that zic writes: the zone's transitions,
// its local time types, and the footer's POSIX TZ string for the times after the last transition.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace zov::zones {

struct LocalTimeType {
    int32_t utOffset; // seconds east of UTC
    bool isDst;
    std::string abbreviation;

    bool operator==(const LocalTimeType&) const = default;
};

struct Transition {
    int64_t at;   // seconds since 1970 UTC
    uint8_t type; // index into ZoneFile::types
};

struct ZoneFile {
    int version = 1;
    // In time order; none may hold a time that an earlier one holds.
    std::vector<Transition> transitions;
    // At least one; types[0] holds before the first transition.
    std::vector<LocalTimeType> types;
    // The POSIX TZ string for the times after the last transition; empty when the file has none
    // (version 1) or an empty one: then the last transition's type holds for ever.
    std::string footer;
};

// The zone file in `bytes`, the 64-bit data of version 2 and later, the 32-bit data of version 1.
// Throws ZoneDataError, saying what is wrong, for bytes that are not such a file, or that hold
// leap seconds (the files under right/), which ICU does not count.
ZoneFile parseZoneFile(std::span<const unsigned char> bytes);

// The zone file at `path`; its errors name the path.
ZoneFile readZoneFile(const std::filesystem::path& path);

} // namespace zov::zones
