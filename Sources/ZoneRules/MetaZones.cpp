#include "MetaZones.h"

#include "CivilTime.h"
#include "ZoneTypes.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <tuple>

namespace zov::zones {
namespace {

constexpr const char* openEnd = "9999-12-31 23:59";
constexpr const char* metazoneStart = "1970-01-01 00:00";

// How far the mappings look: the changes of rules past it are written out as transitions no
// further (explicitTransitionsUntilYear), and what holds there holds for ever.
const int64_t horizon = startOfYear(explicitTransitionsUntilYear);
const int64_t epoch = 0;

// "YYYY-MM-DD HH:MM" as seconds since 1970 UTC; none when the text has another form.
std::optional<int64_t> parseMinute(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%c", &year, &month, &day, &hour, &minute,
                    &end) != 5 ||
        month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    return daysFromCivil(year, month, day) * secondsPerDay + hour * 3600 + minute * 60;
}

// The instants from `from` (exclusive) to `until` (exclusive) where the zone's raw offset
// changes: at a transition of its table, or where its final rule takes over (whose raw offset
// never changes).
std::vector<int64_t> rawChanges(const IcuZone& zone, int64_t from, int64_t until) {
    std::vector<int64_t> changes;
    const auto consider = [&](int64_t at) {
        if (at > from && at < until && zone.offsetsAt(at).raw != zone.offsetsAt(at - 1).raw)
            changes.push_back(at);
    };
    for (const int64_t at : zone.transitions)
        consider(at);
    if (zone.final)
        consider(startOfYear(zone.final->year));
    return changes;
}

// Whether the zone has daylight saving time at some point from `from` to `until`: in its table,
// or under its final rule, which always has some.
bool observesDst(const IcuZone& zone, int64_t from, int64_t until) {
    if (zone.offsetsAt(from).dst != 0)
        return true;
    if (zone.final && startOfYear(zone.final->year) < until)
        return true;
    return std::any_of(zone.transitions.begin(), zone.transitions.end(), [&](int64_t at) {
        return at > from && at < until && zone.offsetsAt(at).dst != 0;
    });
}

class MetaZoneChooser {
public:
    MetaZoneChooser(const Resource& metaZones, const MetaZoneSources& sources) : sources_(sources) {
        const Resource* mapTimezones = metaZones.find("mapTimezones");
        if (!mapTimezones)
            return;
        for (const auto& [metazone, regions] : mapTimezones->table) {
            const Resource* golden = regions.find("001");
            if (!golden || golden->kind != Resource::Kind::String)
                continue;
            const IcuZone* zone = zoneData(golden->text);
            if (!zone)
                continue;
            Candidate candidate{metazone, zone, {}};
            for (const auto& [region, name] : regions.table)
                candidate.regions.push_back(region);
            candidates_.push_back(std::move(candidate));
        }
    }

    // The converted zone that a name stands for, or null.
    const IcuZone* zoneData(const std::string& name) const {
        const std::string zone = zoneOf(sources_.listing, name);
        const auto found = sources_.zones.find(zone);
        return found == sources_.zones.end() ? nullptr : &found->second;
    }

    const IcuZone* goldenZone(const std::string& metazone) const {
        for (const Candidate& candidate : candidates_) {
            if (candidate.metazone == metazone)
                return candidate.golden;
        }
        return nullptr;
    }

    // Mappings for `zone`, of region `region`, from `from` on, one for each stretch of its raw
    // offset that some metazone's golden zone shares, each stretch's metazone chosen as the
    // class's comment says; `previous` is the metazone before `from`.
    std::vector<Resource> mappingsFrom(const IcuZone& zone, const std::string& region, int64_t from,
                                       std::string previous) const {
        std::vector<int64_t> bounds = {from};
        for (const int64_t at : rawChanges(zone, from, horizon))
            bounds.push_back(at);
        bounds.push_back(horizon);
        std::vector<Resource> mappings;
        for (size_t i = 0; i + 1 < bounds.size(); ++i) {
            const int64_t start = bounds[i], end = bounds[i + 1];
            const Candidate* chosen = choose(zone, region, start, end, previous);
            if (!chosen) {
                previous.clear();
                continue;
            }
            const std::string endText = end == horizon ? openEnd : minuteText(end);
            if (!mappings.empty() && chosen->metazone == previous &&
                mappings.back().array[2].text == minuteText(start)) {
                mappings.back().array[2] = Resource::string(endText);
            } else {
                Resource mapping = Resource::emptyArray();
                mapping.array = {
                    Resource::string(chosen->metazone),
                    Resource::string(start == epoch ? metazoneStart : minuteText(start)),
                    Resource::string(endText)};
                mappings.push_back(std::move(mapping));
            }
            previous = chosen->metazone;
        }
        return mappings;
    }

private:
    struct Candidate {
        std::string metazone;
        const IcuZone* golden;
        std::vector<std::string> regions;
    };

    const Candidate* choose(const IcuZone& zone, const std::string& region, int64_t start,
                            int64_t end, const std::string& previous) const {
        const int32_t raw = zone.offsetsAt(start).raw;
        const bool zoneDst = observesDst(zone, start, end);
        const Candidate* best = nullptr;
        std::tuple<bool, bool, bool, std::string> bestRank;
        for (const Candidate& candidate : candidates_) {
            if (candidate.golden->offsetsAt(start).raw != raw ||
                !rawChanges(*candidate.golden, start, end).empty())
                continue;
            const bool listsRegion = std::find(candidate.regions.begin(), candidate.regions.end(),
                                               region) != candidate.regions.end();
            // Lower ranks first: false before true.
            const std::tuple<bool, bool, bool, std::string> rank = {
                !listsRegion, observesDst(*candidate.golden, start, end) != zoneDst,
                candidate.metazone != previous, candidate.metazone};
            if (!best || rank < bestRank) {
                best = &candidate;
                bestRank = rank;
            }
        }
        return best;
    }

    const MetaZoneSources& sources_;
    std::vector<Candidate> candidates_;
};

std::string regionOf(const MetaZoneSources& sources, const std::string& name) {
    const auto found = sources.regions.find(name);
    return found == sources.regions.end() ? "001" : found->second;
}

// The start of the stretch, up to the horizon, over which the two zones' raw offsets have differed
// since they last agreed after `from`; none when they agree at the horizon or never agreed.
std::optional<int64_t> disagreementStart(const IcuZone& zone, const IcuZone& golden, int64_t from) {
    std::vector<int64_t> points = {from};
    for (const IcuZone* z : {&zone, &golden}) {
        for (const int64_t at : rawChanges(*z, from, horizon))
            points.push_back(at);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    const auto agree = [&](int64_t at) {
        return zone.offsetsAt(at).raw == golden.offsetsAt(at).raw;
    };
    if (agree(points.back()))
        return std::nullopt;
    for (size_t i = points.size() - 1; i-- > 0;) {
        if (agree(points[i]))
            return points[i + 1];
    }
    return std::nullopt;
}

} // namespace

Resource updateMetaZones(const Resource& shipped, const MetaZoneSources& sources) {
    Resource metaZones = shipped;
    const MetaZoneChooser chooser(shipped, sources);
    Resource& info = metaZones.member("metazoneInfo");
    // Each canonical zone once, under its canonical name.
    std::vector<std::string> canonical;
    for (const std::string& zone : sources.listing.zones)
        canonical.push_back(canonicalName(sources.zoneTypes, sources.listing, zone));
    std::sort(canonical.begin(), canonical.end());
    canonical.erase(std::unique(canonical.begin(), canonical.end()), canonical.end());

    for (const std::string& name : canonical) {
        const IcuZone* zone = chooser.zoneData(name);
        if (!zone)
            continue;
        Resource* mappings = info.find(zoneKey(name));
        if (!mappings) {
            if (std::find(sources.newZones.begin(), sources.newZones.end(), name) ==
                sources.newZones.end())
                continue;
            std::vector<Resource> made =
                chooser.mappingsFrom(*zone, regionOf(sources, name), epoch, "");
            if (made.empty())
                continue;
            Resource entry = Resource::emptyArray();
            entry.array = std::move(made);
            info.set(zoneKey(name), std::move(entry));
            continue;
        }
        if (mappings->kind != Resource::Kind::Array || mappings->array.empty())
            continue;
        Resource& last = mappings->array.back();
        if (last.kind != Resource::Kind::Array || last.array.empty() ||
            (last.array.size() == 3 && last.array[2].text != openEnd))
            continue;
        const std::string metazone = last.array[0].text;
        const IcuZone* golden = chooser.goldenZone(metazone);
        const std::optional<int64_t> from =
            last.array.size() == 3 ? parseMinute(last.array[1].text) : epoch;
        if (!golden || !from)
            continue;
        const std::optional<int64_t> stop = disagreementStart(*zone, *golden, *from);
        if (!stop)
            continue;
        last.array = {Resource::string(metazone),
                      Resource::string(last.array.size() == 3 ? last.array[1].text : metazoneStart),
                      Resource::string(minuteText(*stop))};
        for (Resource& mapping :
             chooser.mappingsFrom(*zone, regionOf(sources, name), *stop, metazone))
            mappings->array.push_back(std::move(mapping));
    }
    return metaZones;
}

} // namespace zov::zones
