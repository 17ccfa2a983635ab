#pragma once

// metaZones, ICU's resource of metazones: the groups of zones that share names such as "Central
// European Time", and the metazone each zone belongs to over time (metazoneInfo), on which the
// zone names that plugins see depend.

#include "IcuZone.h"
#include "Resource.h"
#include "Tzdata.h"

#include <map>
#include <string>
#include <vector>

namespace zov::zones {

struct MetaZoneSources {
    const TzdataListing& listing;
    const std::map<std::string, IcuZone>& zones;       // the machine's zones, converted
    const Resource& zoneTypes;                         // timezoneTypes, with the new names
    const std::vector<std::string>& newZones;          // the zones that timezoneTypes lacked
    const std::map<std::string, std::string>& regions; // the region of each name
};

// The shipped metaZones, changed where the machine's zones no longer agree with it. A zone
// belongs to a metazone while its raw offset is that of the metazone's golden zone (the "001"
// entry of mapTimezones). A zone whose open-ended mapping stops agreeing (a zone that moves to
// another standard offset) ends it there and continues with a metazone whose golden zone has the
// zone's raw offset from then on; a new zone gets such mappings from 1970. Where several
// metazones fit, one that lists the zone's region comes first, then one whose golden zone
// observes daylight saving time as the zone does, then the zone's metazone before.
Resource updateMetaZones(const Resource& shipped, const MetaZoneSources& sources);

} // namespace zov::zones
