#pragma once

// zoneinfo64, ICU's resource of zone rules: every name, the zone or link it is, the rules that
// take over after the zones' tables, each name's region and the tz release.

#include "IcuZone.h"
#include "Resource.h"
#include "Tzdata.h"

#include <map>
#include <string>

namespace zov::zones {

struct ZoneInfoSources {
    const TzdataListing& listing;
    // The machine's zones, converted.
    const std::map<std::string, IcuZone>& zones;
    // Each zone's country, from zone.tab.
    const std::map<std::string, std::string>& countries;
    // The zoneinfo64 shipped with the runtime: the names it has that the machine's tzdata
    // lacks (ICU's own, such as "ACT" and "SystemV/AST4") are kept from it, and so are the
    // regions ICU gives the names both have.
    const Resource& shipped;
};

// The zoneinfo64 resource of the machine's zones and links and the shipped names they lack.
// Throws ZoneDataError when the shipped resource lacks its Names, Zones, Regions or Rules.
Resource buildZoneInfo(const ZoneInfoSources& sources);

} // namespace zov::zones
