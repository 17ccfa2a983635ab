#include "RunnerEnd.h"

#include <cstring>
#include <sys/wait.h>

namespace zov::client {

std::string describeWaitStatus(int status) {
    if (status < 0)
        return "an unknown status";
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + strsignal(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

std::string exitProblem(int status, int expectedStatus) {
    if (status < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == expectedStatus))
        return {};
    return std::string("The plugin runner wrote ") +
           (expectedStatus == 0 ? "a result" : "an error") + " but ended with " +
           describeWaitStatus(status);
}

std::string memoryProblem(MemoryVerdict verdict, size_t limitBytes) {
    constexpr size_t mebibyte = size_t{1} << 20;
    switch (verdict) {
    case MemoryVerdict::WithinLimit:
        break;
    case MemoryVerdict::LimitExceeded:
        return "The plugin runner was stopped: memory limit of " +
               std::to_string((limitBytes + mebibyte - 1) / mebibyte) + " MiB exceeded";
    case MemoryVerdict::SystemOutOfMemory:
        return "The plugin runner was stopped by the system for want of memory, within its own "
               "limit";
    }
    return {};
}

} // namespace zov::client
