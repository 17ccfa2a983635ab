#pragma once

// What a compiled tz database folder (/usr/share/zoneinfo) says besides its zone files: the
// release, the names of its zones and links (tzdata.zi), and the country of each zone (zone.tab,
// zone1970.tab).

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zov::zones {

struct TzdataListing {
    std::string release;                      // "# version 2026f"
    std::vector<std::string> zones;           // "Z NAME ...", sorted
    std::map<std::string, std::string> links; // "L TARGET NAME": NAME to TARGET
};

// The listing of `tzdata.zi` in the folder. Throws ZoneDataError, naming the file, when it is
// missing, names no release or no zone, or has a link to no name it holds.
TzdataListing readTzdataListing(const std::filesystem::path& zoneinfo);

// The zone that `name` stands for: itself for a zone, the zone a link (or a chain of links)
// leads to; empty for a name the listing does not hold.
std::string zoneOf(const TzdataListing& listing, const std::string& name);

// The country code (ISO 3166, two letters) of each zone that zone.tab places in a country, else
// the first that zone1970.tab names; a file that is missing places nothing.
std::map<std::string, std::string> readZoneCountries(const std::filesystem::path& zoneinfo);

} // namespace zov::zones
