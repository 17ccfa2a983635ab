#pragma once

// timezoneTypes, ICU's resource of canonical zone names: the BCP 47 type of each canonical zone
// (typeMap) and the canonical zone of every other name (typeAlias), as CLDR has them.

#include "Resource.h"
#include "Tzdata.h"

#include <map>
#include <string>
#include <vector>

namespace zov::zones {

// The shipped timezoneTypes with every name of the machine's tzdata that it lacks: a zone
// becomes canonical, with a BCP 47 type of its own (its country's code and three letters of its
// city, made unique); a link an alias of its zone's canonical name. The zones added are put in
// `added`.
Resource updateZoneTypes(const Resource& shipped, const TzdataListing& listing,
                         const std::map<std::string, std::string>& countries,
                         std::vector<std::string>& added);

// The canonical name, as CLDR has it, of a name of the machine's tzdata or of `zoneTypes`.
std::string canonicalName(const Resource& zoneTypes, const TzdataListing& listing,
                          const std::string& name);

// A zone name as the key of ICU's zone resources: "America:New_York".
std::string zoneKey(const std::string& name);

} // namespace zov::zones
