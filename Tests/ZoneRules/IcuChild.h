#pragma once

// Runs test code that asks ICU about zones in a child process whose ICU reads the zone files of
// a folder: ICU takes ICU_TIMEZONE_FILES_DIR only before it first touches a zone, once per
// process, so each folder needs a fresh process. This process never touches ICU's zones itself.

#include <functional>
#include <string>

namespace zov::test {

struct IcuChildRun {
    std::string output; // what the body returned
    int waitStatus = -1;

    bool exitedCleanly() const;
};

// Forks a child that sets ICU_TIMEZONE_FILES_DIR to `zoneFiles`, runs `body` and hands back the
// text it returns.
IcuChildRun runWithZoneFiles(const std::string& zoneFiles,
                             const std::function<std::string()>& body);

} // namespace zov::test
