/*
 * Reports the ICU zone files that the runner selected by `runner` will read, and whether they are
 * up to date. It resolves the runner's folder the same way keyOf does, lets chooseZoneFiles pick a
 * folder, and reads that folder's origin file. It then checks the origin's release against both
 * the chosen release and the machine's current tz release. When they do not all match, it sets a
 * reason that explains why.
 */
#include "ZoneFiles.h"

#include <zov/RunnerLocation.h>
#include <zov/ZoneData.h>

#include <filesystem>

namespace zov::client {

ZoneData runnerZoneData(const RunnerSettings& runner) {
    const std::string path =
        runner.command.path.empty() ? defaultRunnerPath() : runner.command.path;
    // The runner finds its files from its own file, symbolic links resolved.
    std::error_code error;
    std::filesystem::path file = std::filesystem::canonical(path, error);
    if (error)
        file = std::filesystem::absolute(path, error);
    const ZoneFilesChoice choice = chooseZoneFiles(file.parent_path());

    ZoneData data;
    data.folder = choice.folder.string();
    data.release = choice.release;
    const std::optional<ZoneFilesOrigin> origin =
        choice.folder.empty() ? std::nullopt : readZoneFilesOrigin(choice.folder);
    const std::string machineRelease = origin ? tzdataRelease(origin->zoneinfo) : std::string();
    // For example, an origin of release A and a chosen release A with a machine now holding B is
    // not generated; the second branch reports it as stale.
    data.generated =
        origin && origin->release == choice.release && machineRelease == origin->release;
    if (data.generated)
        return data;
    if (!origin && choice.source == ZoneFilesSource::Generated) {
        data.reason = data.folder + " has no " + zoneFilesOriginName +
                      " file: zov-update-zones did not make it";
    } else if (origin && choice.source != ZoneFilesSource::Shipped) {
        data.reason = "made from tz " + origin->release + " of " + origin->zoneinfo.string() +
                      ", which holds " +
                      (machineRelease.empty() ? "no release" : "tz " + machineRelease) +
                      " now: run zov-update-zones";
    } else {
        data.reason = choice.whyNotGenerated;
    }
    return data;
}

} // namespace zov::client
