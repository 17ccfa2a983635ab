/*
 * Extends the shipped timezoneTypes with the names of the machine's tzdata. updateZoneTypes copies
 * the shipped resource and gives each listed zone that it lacks a new BCP 47 type made by newType.
 * It then makes each unknown link an alias of the canonical name that canonicalName finds by
 * following typeMap, typeAlias and the listing's links. The set `taken` holds every type and alias
 * already in use, so new types never collide with them.
 */
#include "ZoneTypes.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace zov::zones {
namespace {

// Returns null when either the part or its timezone table is missing.
const Resource* timezoneTable(const Resource& zoneTypes, const char* part) {
    const Resource* table = zoneTypes.find(part);
    return table ? table->find("timezone") : nullptr;
}

// A BCP 47 type for `zone` that no other zone has: the lower-case country code (or "zz"), then
// letters of the city's name.
std::string newType(const std::string& zone, const std::string& country,
                    std::set<std::string>& taken) {
    // For example, "Europe/Kyiv" in UA gives the prefix "ua" and the letters "kyiv", and so the
    // candidates "uakyi", "uakyv", "uakyiv", then "uakyi1" to "uakyi99".
    std::string prefix = country.empty() ? "zz" : country;
    std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    std::string letters;
    // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole name is used.
    for (const char c : zone.substr(zone.rfind('/') + 1)) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Short names are padded: "Io" becomes "iox".
    while (letters.size() < 3)
        letters += 'x';
    std::vector<std::string> candidates;
    // The first three letters, then the first two and each later letter, then more letters.
    candidates.push_back(prefix + letters.substr(0, 3));
    for (size_t i = 3; i < letters.size(); ++i)
        candidates.push_back(prefix + letters.substr(0, 2) + letters[i]);
    for (size_t length = 4; length <= std::min<size_t>(6, letters.size()); ++length)
        candidates.push_back(prefix + letters.substr(0, length));
    for (int digit = 1; digit <= 99; ++digit)
        candidates.push_back(prefix + letters.substr(0, 3) + std::to_string(digit));
    // insert claims a candidate only if it is not already taken, so checking and reserving are one
    // step.
    for (const std::string& candidate : candidates) {
        if (taken.insert(candidate).second)
            return candidate;
    }
    // Unreachable for any real listing: a hundred zones of one country with one city prefix.
    std::string fallback;
    // Counts up from "z1" under the prefix until a type is free.
    for (int n = 1; !taken.insert(fallback = prefix + "z" + std::to_string(n)).second; ++n) {
    }
    return fallback;
}

} // namespace

// Only '/' is replaced, so a name without one is its own key.
std::string zoneKey(const std::string& name) {
    std::string key = name;
    std::replace(key.begin(), key.end(), '/', ':');
    return key;
}

std::string canonicalName(const Resource& zoneTypes, const TzdataListing& listing,
                          const std::string& name) {
    std::string current = name;
    for (int step = 0; step < 8; ++step) {
        const std::string key = zoneKey(current);
        // A name in typeMap is canonical.
        if (const Resource* map = timezoneTable(zoneTypes, "typeMap"); map && map->find(key))
            return current;
        // An alias's target is returned as CLDR gives it, without following it further.
        if (const Resource* alias = timezoneTable(zoneTypes, "typeAlias")) {
            if (const Resource* target = alias->find(key))
                return target->text;
        }
        // Neither table knows the name, so one link of the listing is followed. A zone, or a name
        // the listing does not hold, is its own answer. The walk stops after eight steps.
        const std::string zone = zoneOf(listing, current);
        if (zone.empty() || zone == current)
            return current;
        current = zone;
    }
    return current;
}

Resource updateZoneTypes(const Resource& shipped, const TzdataListing& listing,
                         const std::map<std::string, std::string>& countries,
                         std::vector<std::string>& added) {
    Resource zoneTypes = shipped;
    // Both parts made first: adding one to the table after taking the other would move it.
    zoneTypes.member("typeMap").member("timezone");
    zoneTypes.member("typeAlias").member("timezone");
    // Both references are taken only once both parts exist, so neither points into a table that is
    // still changing.
    Resource& typeMap = *zoneTypes.find("typeMap")->find("timezone");
    Resource& typeAlias = *zoneTypes.find("typeAlias")->find("timezone");
    std::set<std::string> taken;
    for (const auto& [key, type] : typeMap.table)
        taken.insert(type.text);
    // Both the aliases and their types are reserved, so a new type can never equal an old alias
    // either.
    if (const Resource* aliases = zoneTypes.find("bcpTypeAlias")) {
        if (const Resource* tz = aliases->find("tz")) {
            for (const auto& [alias, type] : tz->table) {
                taken.insert(alias);
                taken.insert(type.text);
            }
        }
    }
    const auto known = [&](const std::string& name) {
        return typeMap.find(zoneKey(name)) || typeAlias.find(zoneKey(name));
    };
    // Zones first, so that the links to a new zone find it canonical.
    for (const std::string& zone : listing.zones) {
        if (known(zone))
            continue;
        const auto country = countries.find(zone);
        typeMap.set(zoneKey(zone),
                    Resource::string(
                        newType(zone, country == countries.end() ? "" : country->second, taken)));
        added.push_back(zone);
    }
    // By now every new zone is in typeMap, so a link to a new zone resolves to that zone itself.
    for (const auto& [link, target] : listing.links) {
        if (known(link))
            continue;
        typeAlias.set(zoneKey(link),
                      Resource::string(canonicalName(zoneTypes, listing, zoneOf(listing, link))));
    }
    return zoneTypes;
}

} // namespace zov::zones
