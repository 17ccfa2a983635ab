/*
 * Sets up and drives the programs a test needs: it writes a tz source and a zone.tab into a folder
 * and compiles them with zic, runs zov-update-zones and keeps its output, errors and wait status,
 * and formats instants as UTC text. Both runs read a child's pipes to their end before waiting for
 * it.
 */
#include "ZoneDatabase.h"

#include "SpawnedChild.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>

namespace zov::test {

bool UpdateRun::succeeded() const {
    // A child killed by a signal counts as failed, as does any nonzero exit.
    return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

void makeZoneDatabase(const std::string& folder, const ZoneDatabaseSource& source) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/tzdata.zi") << "# version " << source.release << '\n' << source.rules;
    std::ofstream(folder + "/zone.tab") << "# zone.tab of a test\n" << source.zoneTab;
    SpawnedChild zic =
        spawnChild({"/usr/sbin/zic", "-b", source.bloat, "-d", folder, folder + "/tzdata.zi"});
    // Draining the pipes first keeps zic from stalling on a full pipe while this process waits for
    // it.
    zic.pipes.readToEnd();
    const int status = zic.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("zic failed: " + zic.pipes.errors);
}

UpdateRun runUpdateZones(const std::string& command, const std::vector<std::string>& arguments,
                         const std::optional<std::vector<std::string>>& environment) {
    std::vector<std::string> commandLine = {command};
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    SpawnedChild update = spawnChild(commandLine, environment);
    update.pipes.readToEnd();
    UpdateRun run;
    run.waitStatus = update.wait();
    run.output = update.pipes.output;
    run.errors = update.pipes.errors;
    return run;
}

std::string utcText(time_t at) {
    tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace zov::test
