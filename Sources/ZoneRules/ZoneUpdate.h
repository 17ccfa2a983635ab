#pragma once

// The whole update: ICU's four zone resources made from a folder of compiled zone files and the
// shipped resources, checked, and put in place of the output folder at once.

#include <cstddef>
#include <filesystem>
#include <string>

namespace zov::zones {

struct ZoneUpdateOptions {
    std::filesystem::path zoneinfo; // the compiled tz database: /usr/share/zoneinfo
    std::filesystem::path output;   // the folder the four files go to, replaced as a whole
    std::filesystem::path base;     // the shipped files: names, metazones, Windows names
    std::string genrb = "genrb";    // ICU's resource compiler, looked up in PATH without a slash
};

struct ZoneUpdateSummary {
    std::string release;
    size_t zones = 0; // the machine's
    size_t links = 0; // the machine's
    size_t names = 0; // all of zoneinfo64, the shipped names the machine lacks among them
};

// Makes the four files into a temporary folder beside the output, checks that ICU opens each
// and reads the release from zoneinfo64, then swaps the folder with the output (a reader sees
// the old folder or the new one, never a mixture) and removes the old one. Throws ZoneDataError
// saying what failed; the output is then as it was.
ZoneUpdateSummary updateZoneData(const ZoneUpdateOptions& options);

} // namespace zov::zones
