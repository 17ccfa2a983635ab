/*
 * Turns a reaped runner into a RunnerEnd and puts its faults into words. endOf joins the
 * ChildProcess's wait status and rusage with the memory bound's verdict and peak. The three
 * message functions return an empty string when nothing is wrong.
 */
#include "RunnerEnd.h"

#include <cstring>
#include <sys/wait.h>

namespace zov::client {

RunnerEnd endOf(const ChildProcess& child, const RunnerMemory::Reaped& memory) {
    RunnerEnd end{child.status(), memory.verdict, {}};
    RunnerUsage& usage = end.usage;
    usage.peakMemoryBytes = memory.peakBytes;
    usage.peakSource = memory.peakSource;
    if (const std::optional<rusage>& counted = child.resourceUsage()) {
        const auto micro = [](const timeval& time) {
            // For example, tv_sec 2 and tv_usec 500000 give 2,500,000 microseconds.
            return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
        };
        usage.userCpu = micro(counted->ru_utime);
        usage.systemCpu = micro(counted->ru_stime);
        if (usage.peakSource == RunnerUsage::PeakSource::None) {
            // Used only when the memory bound gave no peak. With ru_maxrss counted in KiB, 20480
            // becomes 20,971,520 bytes.
            usage.peakMemoryBytes = static_cast<size_t>(counted->ru_maxrss) * 1024; // KiB
            usage.peakSource = RunnerUsage::PeakSource::ExitResourceUsage;
        }
    }
    return end;
}

std::string describeWaitStatus(int status) {
    if (status < 0)
        return "an unknown status";
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + strsignal(WTERMSIG(status));
    // A status that is neither an exit nor a signal is shown as its raw number.
    return "wait status " + std::to_string(status);
}

std::string exitProblem(int status, int expectedStatus) {
    // Expecting 1 after an error line, an exit status of 1 gives no problem. An exit status of 0
    // instead gives "…wrote an error but ended with exit status 0".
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
