/*
 * Builds the zoneinfo64 resource from the machine's converted zones, its tzdata listing and the
 * shipped zoneinfo64. Names is the sorted union of the listed zones, the listed links and the
 * shipped names, and each name's index is its place in that union. Each Zones entry is one of
 * three things: the integer index of the zone a link leads to, a table that zoneResource makes
 * from the machine's IcuZone, or the shipped table copied for a name the machine lacks. RuleNames
 * gives each final rule a name, reusing a shipped rule's name where the parameters match. The
 * links lists are added last, once every link is known.
 */
#include "ZoneInfo.h"

#include "ZoneDataError.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>

namespace zov::zones {
namespace {

// A missing part and a part of the wrong kind both throw with the part's key.
const Resource& shippedPart(const Resource& shipped, const std::string& key, Resource::Kind kind) {
    const Resource* part = shipped.find(key);
    if (!part || part->kind != kind)
        throw ZoneDataError("the shipped zoneinfo64 has no " + key);
    return *part;
}

// The final rules by their parameters: the shipped rule's name where one has the same, else a
// name made from the first zone that uses it, unlike every shipped name.
class RuleNames {
public:
    // Every shipped rule name is reserved, whatever its shape, so a made name never clashes with
    // one. Only 11-int vectors can match parameters.
    explicit RuleNames(const Resource& shippedRules) {
        for (const auto& [name, rule] : shippedRules.table) {
            reserved_.insert(name);
            if (rule.kind == Resource::Kind::IntVector && rule.numbers.size() == 11)
                shipped_.emplace(rule.numbers, name);
        }
    }

    // Shipped rules are looked up first, then the rules made so far, so two zones with the same
    // parameters share one rule. A new name is the zone name cut to 56 characters, with every
    // character that is not a letter or digit turned into '_'. For example,
    // "America/Port-au-Prince" gives "America_Port_au_Prince", then "_2", "_3" and so on are tried
    // until the name is free.
    std::string nameFor(const std::array<int32_t, 11>& parameters, const std::string& zone) {
        const std::vector<int32_t> key(parameters.begin(), parameters.end());
        if (const auto found = shipped_.find(key); found != shipped_.end())
            return found->second;
        if (const auto found = made_.find(key); found != made_.end())
            return found->second;
        std::string base;
        for (const char c : zone.substr(0, 56))
            base += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        std::string name = base;
        for (int suffix = 2; reserved_.contains(name); ++suffix)
            name = base + "_" + std::to_string(suffix);
        reserved_.insert(name);
        made_.emplace(key, name);
        return name;
    }

private:
    std::map<std::vector<int32_t>, std::string> shipped_;
    std::map<std::vector<int32_t>, std::string> made_;
    std::set<std::string> reserved_;
};

// A transition time as two ints, the high and the low 32 bits.
void addPair(std::vector<int32_t>& pairs, int64_t at) {
    // The high word comes from an arithmetic shift, so its sign is kept. For example, 2^32 + 5
    // gives (1, 5), and -1 gives (-1, -1).
    pairs.push_back(static_cast<int32_t>(at >> 32));
    pairs.push_back(static_cast<int32_t>(static_cast<uint32_t>(at & 0xFFFFFFFF)));
}

Resource zoneResource(const IcuZone& zone, const std::string& ruleName) {
    Resource table = Resource::emptyTable();
    std::vector<int32_t> pre32, trans, post32;
    // Each time goes to one of three lists by whether it fits in an int32: before that range,
    // within it, or after it. A list that stays empty is left out of the table.
    for (const int64_t at : zone.transitions) {
        if (at < std::numeric_limits<int32_t>::min())
            addPair(pre32, at);
        else if (at > std::numeric_limits<int32_t>::max())
            addPair(post32, at);
        else
            trans.push_back(static_cast<int32_t>(at));
    }
    if (!pre32.empty())
        table.set("transPre32", Resource::intVector(pre32));
    if (!trans.empty())
        table.set("trans", Resource::intVector(trans));
    if (!post32.empty())
        table.set("transPost32", Resource::intVector(post32));
    std::vector<int32_t> offsets;
    // typeOffsets holds two ints per type, raw then dst, so type i is at 2i and 2i+1.
    for (const IcuOffsets& type : zone.types) {
        offsets.push_back(type.raw);
        offsets.push_back(type.dst);
    }
    table.set("typeOffsets", Resource::intVector(offsets));
    if (!zone.typeMap.empty())
        table.set("typeMap", Resource::binary(zone.typeMap));
    // The final fields are written only for a zone with a final rule; otherwise ruleName is empty
    // and goes unused.
    if (zone.final) {
        table.set("finalRule", Resource::string(ruleName));
        table.set("finalRaw", Resource::integer(zone.final->rule.rawOffset));
        table.set("finalYear", Resource::integer(zone.final->year));
    }
    return table;
}

} // namespace

Resource buildZoneInfo(const ZoneInfoSources& sources) {
    const Resource& shippedNames = shippedPart(sources.shipped, "Names", Resource::Kind::Array);
    const Resource& shippedZones = shippedPart(sources.shipped, "Zones", Resource::Kind::Array);
    const Resource& shippedRegions = shippedPart(sources.shipped, "Regions", Resource::Kind::Array);
    const Resource& shippedRules = shippedPart(sources.shipped, "Rules", Resource::Kind::Table);
    // Names, Zones and Regions are matched by position, so they must all have the same length.
    if (shippedZones.array.size() != shippedNames.array.size() ||
        shippedRegions.array.size() != shippedNames.array.size())
        throw ZoneDataError("the shipped zoneinfo64's Names, Zones and Regions differ in length");
    std::map<std::string, size_t> shippedIndex;
    for (size_t i = 0; i < shippedNames.array.size(); ++i)
        shippedIndex.emplace(shippedNames.array[i].text, i);

    const TzdataListing& listing = sources.listing;
    // The set sorts the names and removes duplicates, so a name that is both listed and shipped
    // appears once.
    std::set<std::string> nameSet(listing.zones.begin(), listing.zones.end());
    for (const auto& [name, target] : listing.links)
        nameSet.insert(name);
    for (const auto& [name, index] : shippedIndex)
        nameSet.insert(name);
    const std::vector<std::string> names(nameSet.begin(), nameSet.end());
    std::map<std::string, int32_t> indexOf;
    for (size_t i = 0; i < names.size(); ++i)
        indexOf.emplace(names[i], static_cast<int32_t>(i));

    // The zone that each name stands for, as a name of the new data: a shipped name the
    // machine lacks keeps its shipped target, by name.
    const auto machineHas = [&](const std::string& name) { return !zoneOf(listing, name).empty(); };
    // A name the machine holds resolves through its listing. A shipped-only entry that is not an
    // Int is a zone of its own. An Int entry is a shipped link: its target is resolved through the
    // machine if the machine holds it, and otherwise the target must be a shipped zone table,
    // since a chain of shipped links is rejected.
    const auto zoneFor = [&](const std::string& name) -> std::string {
        if (machineHas(name))
            return zoneOf(listing, name);
        // A name the machine lacks is in nameSet only because it is shipped, so at() finds it.
        const Resource& entry = shippedZones.array[shippedIndex.at(name)];
        if (entry.kind != Resource::Kind::Int)
            return name;
        if (entry.number < 0 || static_cast<size_t>(entry.number) >= shippedNames.array.size())
            throw ZoneDataError("the shipped zoneinfo64 links " + name + " to no name");
        const std::string& target = shippedNames.array[static_cast<size_t>(entry.number)].text;
        if (machineHas(target))
            return zoneOf(listing, target);
        if (shippedZones.array[static_cast<size_t>(entry.number)].kind != Resource::Kind::Table)
            throw ZoneDataError("the shipped zoneinfo64 links " + name + " to a link");
        return target;
    };

    RuleNames ruleNames(shippedRules);
    Resource rules = Resource::emptyTable();
    Resource zones = Resource::emptyArray();
    Resource nameArray = Resource::emptyArray();
    Resource regions = Resource::emptyArray();
    std::map<int32_t, std::vector<int32_t>> linksTo;
    for (const std::string& name : names) {
        nameArray.array.push_back(Resource::string(name));
        const std::string zone = zoneFor(name);
        // A name whose zone is another name becomes a link: its entry is the target's index, and
        // the link is recorded under that target for the links lists added at the end.
        if (zone != name) {
            const int32_t target = indexOf.at(zone);
            zones.array.push_back(Resource::integer(target));
            linksTo[target].push_back(indexOf.at(name));
        } else if (machineHas(name)) {
            const IcuZone& converted = sources.zones.at(name);
            std::string ruleName;
            if (converted.final) {
                ruleName = ruleNames.nameFor(converted.final->rule.parameters, name);
                const std::array<int32_t, 11>& p = converted.final->rule.parameters;
                rules.set(ruleName, Resource::intVector(std::vector<int32_t>(p.begin(), p.end())));
            }
            zones.array.push_back(zoneResource(converted, ruleName));
        } else {
            // The shipped links list is dropped, because the links lists are rebuilt from linksTo
            // at the end. The rule that the copied zone names is carried over from the shipped
            // Rules.
            Resource copied = shippedZones.array[shippedIndex.at(name)];
            copied.table.erase(
                std::remove_if(copied.table.begin(), copied.table.end(),
                               [](const auto& entry) { return entry.first == "links"; }),
                copied.table.end());
            if (const Resource* rule = copied.find("finalRule")) {
                const Resource* shippedRule = shippedRules.find(rule->text);
                if (!shippedRule)
                    throw ZoneDataError("the shipped zoneinfo64 has no rule " + rule->text);
                rules.set(rule->text, *shippedRule);
            }
            zones.array.push_back(std::move(copied));
        }
        // The region ICU gave the name, else the country of zone.tab, of the name or of its zone.
        std::string region = "001";
        // The default "001" holds only when the name is not shipped and neither the name nor its
        // zone has a country.
        if (const auto shipped = shippedIndex.find(name); shipped != shippedIndex.end())
            region = shippedRegions.array[shipped->second].text;
        else if (const auto country = sources.countries.find(name);
                 country != sources.countries.end())
            region = country->second;
        else if (const auto zoneCountry = sources.countries.find(zone);
                 zoneCountry != sources.countries.end())
            region = zoneCountry->second;
        regions.array.push_back(Resource::string(region));
    }
    // Each zone that names link to lists them, itself among them, as ICU's own data does.
    for (auto& [target, links] : linksTo) {
        // The target's own index joins its list, which is then sorted. For example, a zone at 5
        // with links 2 and 9 gets {2, 5, 9}.
        links.push_back(target);
        std::sort(links.begin(), links.end());
        zones.array[static_cast<size_t>(target)].set("links", Resource::intVector(links));
    }

    // The resource is the five parts under one root, with the listing's release as TZVersion.
    Resource root = Resource::emptyTable();
    root.set("TZVersion", Resource::string(listing.release));
    root.set("Zones", std::move(zones));
    root.set("Names", std::move(nameArray));
    root.set("Rules", std::move(rules));
    root.set("Regions", std::move(regions));
    return root;
}

} // namespace zov::zones
