#pragma once

// Compiled tz databases made for a test: zic compiles a source in the form of tzdata.zi (which
// the database keeps, as Debian's does), beside a zone.tab, into a folder of the test's own; and
// zov-update-zones makes ICU's zone files from them.

#include "TemporaryDirectory.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace zov::test {

struct ZoneDatabaseSource {
    std::string release;       // the "# version" line's
    std::string rules;         // zic's input: R, Z and L lines
    std::string zoneTab;       // zone.tab's lines: CODE<TAB>COORDINATES<TAB>ZONE
    std::string bloat = "fat"; // zic -b: "fat" (transitions to 2037) or "slim"
};

// Compiles the source into `folder` (made if missing) with /usr/sbin/zic. Throws
// std::runtime_error with zic's messages when it fails.
void makeZoneDatabase(const std::string& folder, const ZoneDatabaseSource& source);

// What a run of zov-update-zones gave.
struct UpdateRun {
    int waitStatus = -1;
    std::string output;
    std::string errors;

    bool succeeded() const;
};

// Runs the built zov-update-zones with `arguments`, in `environment` (none: this process's).
UpdateRun runUpdateZones(const std::string& command, const std::vector<std::string>& arguments,
                         const std::optional<std::vector<std::string>>& environment = std::nullopt);

// An instant as the text of its date and time in UTC ("2026-03-29T01:00:00Z"), for a failure's
// message.
std::string utcText(time_t at);

} // namespace zov::test
