#pragma once

// What /proc tells of this process's children, read from outside the library: which of them are
// templates and which were forked from one, their memory, and the CPU time of the host and all
// its runners together.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zov::bench {

// The text of /proc/PID/FILE; empty when it cannot be read.
std::string procFile(pid_t pid, const char* file);

// A process as /proc/PID/stat gives it.
struct ProcessStat {
    char state = '?';
    pid_t parent = 0;
    double cpuSeconds = 0;           // user and system, all its threads
    unsigned long minorFaults = 0;   // page faults served without the disk: copies on write too
    unsigned long long startTicks{}; // when it started, in clock ticks after boot
};
// False when the process is gone.
bool readStat(pid_t pid, ProcessStat& stat);

// The live and not yet reaped children of this process. A template's children are this
// process's own children too (the template forks them for the host).
std::vector<pid_t> childrenOfThisProcess();

// A template: started with --template and not confined. The runners it forks have the same
// command line, and are confined.
bool isTemplate(pid_t pid);
bool isForkedFromTemplate(pid_t pid);
// Whether the runner has confined itself, the last step before it reads its request.
bool isConfined(pid_t pid);
std::vector<pid_t> templatesOfThisProcess();
// The youngest template of this process that serves runners with the JIT on or off (the library
// keeps one for each), or -1.
pid_t youngestTemplate(bool jit);

// The CPU time, in seconds, of this process and of every child it ever had: those it reaped, and
// those that live now, templates among them.
struct CpuTime {
    // This process's own, before and after it looked at its children, which is no part of what
    // is measured.
    double hostBeforeLook = 0;
    double hostAfterLook = 0;
    double children = 0; // its children's, reaped or alive
    // Of that, each template's alive now, by process and start.
    std::map<std::pair<pid_t, unsigned long long>, double> templates;
};
CpuTime cpuTimeOfHostAndChildren();

// What the host and its runners used from one reading to a later one.
struct CpuUse {
    double total = 0; // the host and all its children
    double host = 0;  // the host alone
    // The templates: all of what those that started meanwhile used, and none of what those that
    // ended meanwhile used after the first reading.
    double templates = 0;
};
CpuUse cpuUsedBetween(const CpuTime& before, const CpuTime& after);

// The minor page faults of the children that this process has reaped, all told.
unsigned long reapedChildrenMinorFaults();

// A process's memory in KiB: resident now and at its peak (VmRSS, VmHWM), its unique pages
// (USS: Private_Clean + Private_Dirty of smaps_rollup) and its proportional share (PSS).
struct ProcessMemory {
    long residentKiB = -1;
    long peakKiB = -1;
    long uniqueKiB = -1;
    long proportionalKiB = -1;
};
ProcessMemory memoryOf(pid_t pid);

// Polls `ready` every few milliseconds until it holds or `patience` has passed; whether it held.
bool eventually(const std::function<bool()>& ready,
                std::chrono::milliseconds patience = std::chrono::seconds(30));

} // namespace zov::bench
