/*
 * Reads the tz release and the names of zones and links from tzdata.zi, rejecting malformed names,
 * names used twice, a missing release, an empty zone list and links that reach no zone. zoneOf
 * follows a link chain to its zone and relies on the listing's zones being sorted, which
 * readTzdataListing ensures before checking links. readZoneCountries maps each zone to a country
 * code from zone.tab and zone1970.tab, independent of the listing.
 */
#include "Tzdata.h"

#include "ZoneDataError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace zov::zones {
namespace {

// A zone or link name as tz forms them: ASCII letters, digits and "/_-+.", no empty component,
// no "." or ".." component.
bool isZoneName(const std::string& name) {
    // "America/Argentina/Buenos_Aires" and "Etc/GMT+5" pass; "a//b", "/a" and "a/../b" do not.
    if (name.empty() || name.front() == '/' || name.back() == '/' ||
        name.find("//") != std::string::npos)
        return false;
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("/_-+.", c))
            return false;
    }
    std::istringstream components(name);
    // The "." and ".." checks run per component, so "a.b" is allowed but "a/./b" is not.
    for (std::string component; std::getline(components, component, '/');) {
        if (component == "." || component == "..")
            return false;
    }
    return true;
}

} // namespace

TzdataListing readTzdataListing(const std::filesystem::path& zoneinfo) {
    const std::filesystem::path path = zoneinfo / "tzdata.zi";
    std::ifstream file(path);
    if (!file)
        throw ZoneDataError(path.string() + ": " + std::strerror(errno));
    TzdataListing listing;
    std::set<std::string> names;
    size_t number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        std::istringstream words(line);
        std::string kind, first, second;
        words >> kind >> first >> second;
        const auto fail = [&](const std::string& why) {
            throw ZoneDataError(path.string() + ":" + std::to_string(number) + ": " + why);
        };
        // Only the first "# version" line sets the release.
        if (kind == "#" && first == "version" && listing.release.empty()) {
            listing.release = second;
        } else if (kind == "Z") {
            if (!isZoneName(first))
                fail("\"" + first + "\" is no zone name");
            // One set holds both zone and link names, so a link named like a zone, or a zone named
            // twice, is an error.
            if (!names.insert(first).second)
                fail(first + " is named twice");
            listing.zones.push_back(first);
        } else if (kind == "L") {
            if (!isZoneName(first) || !isZoneName(second))
                fail("the link names no zone names");
            if (!names.insert(second).second)
                fail(second + " is named twice");
            // Links map the link's name to its target; the target may itself be a link.
            listing.links[second] = first;
        }
    }
    if (file.bad())
        throw ZoneDataError(path.string() + ": cannot be read");
    // A release as tz names them: the year and a letter or two ("2026f").
    const bool plainRelease =
        listing.release.size() >= 5 && listing.release.size() <= 8 &&
        std::all_of(listing.release.begin(), listing.release.begin() + 4,
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
        std::all_of(listing.release.begin() + 4, listing.release.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    if (!plainRelease)
        throw ZoneDataError(path.string() + ": names no tz release (\"# version 2026f\")");
    if (listing.zones.empty())
        throw ZoneDataError(path.string() + ": names no zone");
    // Must come before the link check, because zoneOf uses binary_search on this list.
    std::sort(listing.zones.begin(), listing.zones.end());
    for (const auto& [name, target] : listing.links) {
        if (zoneOf(listing, name).empty())
            throw ZoneDataError(path.string() + ": the link " + name + " leads to no zone (" +
                                target + ")");
    }
    return listing;
}

std::string zoneOf(const TzdataListing& listing, const std::string& name) {
    std::string current = name;
    // A chain longer than the links are many is a loop.
    for (size_t step = 0; step <= listing.links.size(); ++step) {
        const auto link = listing.links.find(current);
        if (link == listing.links.end()) {
            return std::binary_search(listing.zones.begin(), listing.zones.end(), current)
                       ? current
                       : std::string();
        }
        current = link->second;
    }
    // A loop, or a name that ends at no zone, gives the empty string, which callers treat as "no
    // zone".
    return {};
}

std::map<std::string, std::string> readZoneCountries(const std::filesystem::path& zoneinfo) {
    std::map<std::string, std::string> countries;
    // zone.tab is read first and emplace keeps the first entry, so its code wins over
    // zone1970.tab's. A file that cannot be opened adds nothing and raises no error.
    for (const char* name : {"zone.tab", "zone1970.tab"}) {
        std::ifstream file(zoneinfo / name);
        for (std::string line; std::getline(file, line);) {
            if (line.empty() || line.front() == '#')
                continue;
            std::istringstream fields(line);
            std::string codes, coordinates, zone;
            std::getline(fields, codes, '\t');
            std::getline(fields, coordinates, '\t');
            std::getline(fields, zone, '\t');
            // zone1970.tab may list several codes separated by commas; only the first is kept, and
            // entries without a two-letter upper-case code are skipped.
            const std::string code = codes.substr(0, codes.find(','));
            if (code.size() == 2 && std::isupper(static_cast<unsigned char>(code[0])) &&
                std::isupper(static_cast<unsigned char>(code[1])) && !zone.empty())
                countries.emplace(zone, code);
        }
    }
    return countries;
}

} // namespace zov::zones
