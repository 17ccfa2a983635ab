/*
 * Picks and checks the folder of ICU zone files that a runner uses. checkZoneFolder runs
 * checkResourceFile over every name in zoneFileNames and takes the release from zoneinfo64's
 * TZVersion. chooseZoneFiles tries a folder named in the environment first, then the generated
 * folder, then the shipped one, keeping why the generated one was passed over. The other functions
 * read small text records and stamp the generated folder.
 */
#include "ZoneFiles.h"

#include <sys/stat.h>

#include "ResourceFileCheck.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zov {

std::string checkZoneFolder(const std::filesystem::path& folder, std::string& release) {
    // Stops at the first file with a problem and returns its name with the phrase, such as
    // "zoneinfo64.res is truncated"; release changes only when zoneinfo64 passes.
    for (const char* name : zoneFileNames) {
        const bool isRules = std::string_view(name) == "zoneinfo64";
        const std::string file = std::string(name) + ".res";
        const ResourceFileCheck check =
            checkResourceFile(folder / file, isRules ? "TZVersion" : nullptr);
        if (!check.problem.empty())
            return file + " " + check.problem;
        if (isRules)
            release = check.rootString;
    }
    return {};
}

std::optional<ZoneFilesOrigin> readZoneFilesOrigin(const std::filesystem::path& folder) {
    std::ifstream file(folder / zoneFilesOriginName);
    if (!file)
        return std::nullopt;
    ZoneFilesOrigin origin;
    // A later line with the same keyword replaces an earlier one; the keyword and its space (9 and
    // 8 characters) are cut off.
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("zoneinfo "))
            origin.zoneinfo = line.substr(9);
        else if (line.starts_with("release "))
            origin.release = line.substr(8);
    }
    if (origin.zoneinfo.empty() || origin.release.empty())
        return std::nullopt;
    return origin;
}

std::string tzdataRelease(const std::filesystem::path& zoneinfo) {
    // A missing file fails the first getline and gives an empty release.
    std::ifstream file(zoneinfo / "tzdata.zi");
    // The release comes first, before the data.
    for (std::string line; std::getline(file, line) && line.starts_with("#");) {
        std::istringstream words(line);
        std::string hash, keyword, release;
        words >> hash >> keyword >> release;
        if (keyword == "version")
            return release;
    }
    return {};
}

ZoneFilesChoice chooseZoneFiles(const std::filesystem::path& runnerFolder) {
    ZoneFilesChoice choice;
    // An empty variable counts as unset; a named folder is taken even when its checks fail, with
    // the release then left empty.
    if (const char* named = std::getenv(zoneFilesVariable); named && *named) {
        choice.source = ZoneFilesSource::Environment;
        choice.folder = named;
        std::string release;
        if (checkZoneFolder(choice.folder, release).empty())
            choice.release = release;
        choice.whyNotGenerated = std::string(zoneFilesVariable) + " names the folder";
        return choice;
    }
    // ZOV_RUNNER_TO_GENERATED_ZONES and ZOV_RUNNER_TO_SHIPPED_ZONES: the folders' paths relative
    // to the runner's, as they are installed.
    const std::filesystem::path generated =
        (runnerFolder / ZOV_RUNNER_TO_GENERATED_ZONES).lexically_normal();
    std::string release;
    const std::string problem = checkZoneFolder(generated, release);
    if (problem.empty()) {
        choice.source = ZoneFilesSource::Generated;
        choice.folder = generated;
        choice.release = release;
        return choice;
    }
    // Kept before the fallback; when the shipped folder fails too, the choice keeps its defaults
    // apart from this.
    choice.whyNotGenerated = generated.string() + ": " + problem;
    const std::filesystem::path shipped =
        (runnerFolder / ZOV_RUNNER_TO_SHIPPED_ZONES).lexically_normal();
    // The release from a failed generated check is overwritten, since a passing check reaches
    // zoneinfo64.
    if (checkZoneFolder(shipped, release).empty()) {
        choice.source = ZoneFilesSource::Shipped;
        choice.folder = shipped;
        choice.release = release;
    }
    return choice;
}

// Device, inode and modification time of the folder, so replacing it or changing its entries gives
// a new stamp; "none" when it cannot be stat'ed.
std::string generatedZoneFilesStamp(const std::filesystem::path& runnerFolder) {
    struct stat status {};
    if (::stat((runnerFolder / ZOV_RUNNER_TO_GENERATED_ZONES).c_str(), &status) != 0)
        return "none";
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
           std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

} // namespace zov
