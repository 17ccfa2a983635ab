/*
 * Forks a child that sets ICU's zone folder, runs the body and writes its text into a pipe; the
 * parent reads until end of file, then reaps the child.
 */
#include "IcuChild.h"

#include "UniqueFd.h"
#include "WriteAll.h"

#include <cerrno>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace zov::test {

bool IcuChildRun::exitedCleanly() const {
    return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

IcuChildRun runWithZoneFiles(const std::string& zoneFiles,
                             const std::function<std::string()>& body) {
    Pipe pipe = makePipe();
    const pid_t pid = ::fork();
    if (pid == 0) {
        pipe.read.reset();
        ::setenv("ICU_TIMEZONE_FILES_DIR", zoneFiles.c_str(), 1);
        const std::string output = body();
        ::_exit(writeAll(pipe.write.get(), output) == 0 ? 0 : 1);
    }
    // If this write end stayed open, the read below would never see end of file.
    pipe.write.reset();
    IcuChildRun run;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe.read.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        run.output.append(buffer, static_cast<size_t>(got));
    }
    // If fork failed, pid is -1: nothing is waited for, and waitStatus stays -1.
    while (pid > 0 && ::waitpid(pid, &run.waitStatus, 0) < 0 && errno == EINTR) {
    }
    return run;
}

} // namespace zov::test
