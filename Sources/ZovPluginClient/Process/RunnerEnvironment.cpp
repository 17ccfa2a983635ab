/*
 * Builds the environment list that a runner is started with, from the host's `environ`: it drops
 * every JSC_ entry, adds JSC_useJIT=false when the JIT is off, and sets the zone-files variable to
 * the folder that chooseZoneFiles picks for the runner's resolved folder, unless the host already
 * gives it a value. That choice is cached per folder in a process-wide map, together with the
 * generated files' stamp. chooseZoneFiles runs again only when the stamp differs from the cached
 * one.
 */
#include "RunnerEnvironment.h"

#include "ZoneFiles.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

extern char** environ;

namespace zov::client {

namespace {

// The zone folder a runner in `runnerFolder` chooses, none for ICU's own data: chosen again only
// when the generated files have been made anew since.
std::optional<std::string> zoneFolderFor(const std::filesystem::path& runnerFolder) {
    struct Chosen {
        std::string stamp;
        std::optional<std::string> folder;
    };
    static std::mutex mutex;
    static std::map<std::filesystem::path, Chosen> chosen; // guarded by mutex
    // The stamp is read before the lock is taken, so the lock covers only the map lookup and the
    // choice.
    const std::string stamp = generatedZoneFilesStamp(runnerFolder);
    const std::lock_guard lock(mutex);
    const auto known = chosen.find(runnerFolder);
    // A cached entry counts only while its stamp matches. After the generated files are remade,
    // the new stamp falls through to a fresh choice, and insert_or_assign replaces the stale
    // entry.
    if (known != chosen.end() && known->second.stamp == stamp)
        return known->second.folder;
    const ZoneFilesChoice choice = chooseZoneFiles(runnerFolder);
    std::optional<std::string> folder;
    // Any other source leaves the folder empty, and that none is cached too, so the runner gets no
    // variable from here.
    if (choice.source == ZoneFilesSource::Generated || choice.source == ZoneFilesSource::Shipped)
        folder = choice.folder.string();
    chosen.insert_or_assign(runnerFolder, Chosen{stamp, folder});
    return folder;
}

} // namespace

std::vector<std::string> runnerEnvironment(bool jit, const std::string& runnerPath) {
    std::vector<std::string> environment;
    bool zoneFilesNamed = false;
    const std::string zoneFilesPrefix = std::string(zoneFilesVariable) + "=";
    // The null test covers an `environ` that holds no list at all.
    for (char** variable = environ; variable && *variable; ++variable) {
        const std::string_view entry(*variable);
        if (entry.starts_with("JSC_"))
            continue;
        // An entry with an empty value, such as "NAME=", does not count as named. Such an entry is
        // erased below and replaced by the chosen folder.
        zoneFilesNamed = zoneFilesNamed || (entry.starts_with(zoneFilesPrefix) &&
                                            entry.size() > zoneFilesPrefix.size());
        environment.emplace_back(entry);
    }
    if (!jit)
        environment.emplace_back("JSC_useJIT=false");
    if (!zoneFilesNamed) {
        // The runner's folder as the runner sees it: its own file, symbolic links resolved.
        std::error_code error;
        const std::filesystem::path runner = std::filesystem::canonical(runnerPath, error);
        // A runner path that cannot be resolved adds no zone variable.
        if (!error) {
            if (const std::optional<std::string> folder = zoneFolderFor(runner.parent_path())) {
                std::erase_if(environment, [&](const std::string& entry) {
                    return entry.starts_with(zoneFilesPrefix);
                });
                environment.push_back(zoneFilesPrefix + *folder);
            }
        }
    }
    return environment;
}

} // namespace zov::client
