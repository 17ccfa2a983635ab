#pragma once

// How a runner ended, and what that end says is wrong.

#include "ChildProcess.h"
#include "RunnerMemory.h"

#include <cstddef>
#include <string>

namespace zov::client {

// What the supervisor learns when it reaps a runner.
struct RunnerEnd {
    // Its wait status, or -1 when the host ignores SIGCHLD (or reaped it elsewhere) and the
    // kernel reaped it.
    int waitStatus = -1;
    // Whether it ran out of memory, and whose memory it was.
    MemoryVerdict memory = MemoryVerdict::WithinLimit;
    // What it cost.
    RunnerUsage usage;
};

// What the supervisor learns of a reaped runner: its status, and what it cost by the kernel's
// count and by its memory bound's.
RunnerEnd endOf(const ChildProcess& child, const RunnerMemory::Reaped& memory);

// How a process ended, in words: "exit status 1", "signal Killed".
std::string describeWaitStatus(int status);

// What is wrong when a runner that wrote a result (expected status 0) or an error (1) ended with
// `status`; empty when nothing is, or when the status could not be learnt (-1).
std::string exitProblem(int status, int expectedStatus);

// What running out of memory did to a runner whose memory limit was `limitBytes`; empty when it
// did not.
std::string memoryProblem(MemoryVerdict verdict, size_t limitBytes);

// Output on standard output after the final line, in a call or after it.
inline constexpr const char* moreAfterFinalLine =
    "The plugin runner wrote more after its final line";

} // namespace zov::client
