#pragma once

// Which ICU zone files a runner hands ICU, shared by the runner, which chooses, and the host
// library, which reports the choice to its host (the runner never writes standard error).

#include <filesystem>
#include <optional>
#include <string>

namespace zov {

// The environment variable through which ICU takes its zone files from a folder.
constexpr const char* zoneFilesVariable = "ICU_TIMEZONE_FILES_DIR";

// The four files ICU reads zones from: the rules, the canonical names, the metazones and the
// Windows names.
constexpr const char* zoneFileNames[] = {"zoneinfo64", "timezoneTypes", "metaZones",
                                         "windowsZones"};

enum class ZoneFilesSource {
    Environment, // the folder that ICU_TIMEZONE_FILES_DIR names: a host's own choice
    Generated,   // made by zov-update-zones from the machine's tz database
    Shipped,     // installed with the runtime
    BuiltIn,     // none: ICU's own data, of tz 2022e
};

struct ZoneFilesChoice {
    ZoneFilesSource source = ZoneFilesSource::BuiltIn;
    std::filesystem::path folder; // empty for BuiltIn
    // The tz release that zoneinfo64.res names; empty when it cannot be read.
    std::string release;
    // Why the generated files are not used; empty when they are.
    std::string whyNotGenerated;
};

// The zone files of a runner in `runnerFolder`: the folder the environment names, else the
// generated files (var/lib/zov/icu-tz of the runner's prefix) when all four are there and ICU
// would accept each, else the shipped ones (share/zov/icu-tz) on the same terms, else none. A
// folder of the environment is taken as it is, even an empty one. Cheap enough for every
// runner's start: each file's header and indexes are read, and zoneinfo64's release.
ZoneFilesChoice chooseZoneFiles(const std::filesystem::path& runnerFolder);

// What tells one state of the generated zone files of a runner in `runnerFolder` from another:
// their folder's identity and time of change (zov-update-zones swaps a new folder in whole), or
// "none". A template runner, which loaded its zone files once, is replaced when it changes.
std::string generatedZoneFilesStamp(const std::filesystem::path& runnerFolder);

// The file that zov-update-zones leaves beside the four: the tz database it made them from and
// its release, as lines "zoneinfo FOLDER" and "release RELEASE" after a comment.
constexpr const char* zoneFilesOriginName = "origin";

struct ZoneFilesOrigin {
    std::filesystem::path zoneinfo;
    std::string release;
};

// The origin file of the folder, none when it has no such file.
std::optional<ZoneFilesOrigin> readZoneFilesOrigin(const std::filesystem::path& folder);

// The release that the tz database's tzdata.zi names ("# version 2026f"); empty without one.
std::string tzdataRelease(const std::filesystem::path& zoneinfo);

// What is wrong with the folder's four files as ICU would open them ("zoneinfo64.res is
// truncated"), empty when nothing is; `release` gets the release zoneinfo64.res names.
std::string checkZoneFolder(const std::filesystem::path& folder, std::string& release);

} // namespace zov
