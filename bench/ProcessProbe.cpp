/*
 * Reads the text files under /proc for this process's children in order to sort them into
 * templates and runners forked from a template, to measure their memory, and to total the CPU time
 * of the host and its children. Every reader goes through procFile. readStat parses the stat line,
 * and childrenOfThisProcess keeps the numeric /proc entries whose parent is this process. A
 * template is told by how its command line ends, by its Seccomp mode and by its age.
 * cpuTimeOfHostAndChildren takes a consistent snapshot, and cpuUsedBetween subtracts two such
 * snapshots.
 */
#include "ProcessProbe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace zov::bench {

std::string procFile(pid_t pid, const char* file) {
    // Binary mode keeps the NUL separators of cmdline and environ, which startedAsTemplate and
    // youngestTemplate search for.
    std::ifstream stream("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

bool readStat(pid_t pid, ProcessStat& stat) {
    const std::string text = procFile(pid, "stat");
    // After the command name, which may hold anything, in parentheses.
    const size_t nameEnd = text.rfind(')');
    // The +2 skips ") " so that the stream starts at the state field; there must be at least one
    // character after it.
    if (nameEnd == std::string::npos || nameEnd + 2 >= text.size())
        return false;
    std::istringstream fields(text.substr(nameEnd + 2));
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
    // cutime cstime priority nice num_threads itrealvalue starttime
    std::string skip;
    unsigned long long user = 0, system = 0;
    fields >> stat.state >> stat.parent;
    // Five skips pass pgrp, session, tty_nr, tpgid and flags, which lands on minflt; three more
    // pass cminflt, majflt and cmajflt; six more pass cutime through itrealvalue.
    for (int i = 0; i < 5; ++i)
        fields >> skip;
    fields >> stat.minorFaults;
    for (int i = 0; i < 3; ++i)
        fields >> skip;
    fields >> user >> system;
    for (int i = 0; i < 6; ++i)
        fields >> skip;
    fields >> stat.startTicks;
    // A short or truncated line, for example from a process that ended mid-read, fails here and
    // may leave stat partly filled.
    if (!fields)
        return false;
    // utime and stime count clock ticks, so 250 ticks at 100 per second give 2.5 seconds.
    static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    stat.cpuSeconds = static_cast<double>(user + system) / ticks;
    return true;
}

std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return children;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        // Only all-digit names are processes; entries such as self are skipped.
        if (!std::all_of(entry->d_name, entry->d_name + std::strlen(entry->d_name), ::isdigit))
            continue;
        const pid_t pid = std::atoi(entry->d_name);
        ProcessStat stat;
        // A process that ended after readdir listed it has an empty stat and is dropped.
        if (readStat(pid, stat) && stat.parent == self)
            children.push_back(pid);
    }
    ::closedir(proc);
    return children;
}

namespace {

bool startedAsTemplate(pid_t pid) {
    // Each argument in cmdline ends in a NUL, so a last argument of --template shows as
    // "--template\0".
    return procFile(pid, "cmdline").ends_with(std::string("--template") + '\0');
}

} // namespace

bool isConfined(pid_t pid) {
    // The newlines on both sides make the whole status line match, mode 2 (a seccomp filter) and
    // no other value.
    return procFile(pid, "status").find("\nSeccomp:\t2\n") != std::string::npos;
}

// A runner just forked from a template is not confined yet either, for a millisecond or so: a
// template is older.
bool isTemplate(pid_t pid) {
    ProcessStat stat;
    // A template is still unconfined (Seccomp 0). An unreadable stat counts as not a template.
    if (!startedAsTemplate(pid) || !readStat(pid, stat) ||
        procFile(pid, "status").find("\nSeccomp:\t0\n") == std::string::npos)
        return false;
    static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    // The age is uptime less start ticks over ticks per second. With uptime 5000.30 and start
    // 499990 at 100 per second, the age is 0.40, so the process is a template. A runner forked 2
    // ms ago fails the test. If /proc/uptime can't be read, uptime stays 0 and the test fails.
    return uptime - static_cast<double>(stat.startTicks) / ticks >= 0.1;
}

bool isForkedFromTemplate(pid_t pid) {
    // A forked runner keeps its template's command line, so that ending together with confinement
    // marks it.
    return startedAsTemplate(pid) && isConfined(pid);
}

std::vector<pid_t> templatesOfThisProcess() {
    std::vector<pid_t> templates;
    for (const pid_t child : childrenOfThisProcess()) {
        ProcessStat stat;
        // Zombies, which have ended but are not reaped, are left out.
        if (readStat(child, stat) && stat.state != 'Z' && isTemplate(child))
            templates.push_back(child);
    }
    return templates;
}

pid_t youngestTemplate(bool jit) {
    pid_t youngest = -1;
    unsigned long long startedLast = 0;
    for (const pid_t kept : templatesOfThisProcess()) {
        // The library turns the JIT off in a runner's environment.
        const std::string environment = '\0' + procFile(kept, "environ");
        const bool interprets =
            environment.find('\0' + std::string("JSC_useJIT=false") + '\0') != std::string::npos;
        ProcessStat stat;
        // interprets != jit picks templates whose runners match the asked setting. Because the
        // test is >=, the later-listed of two equal start times wins. A start of 0 lets any
        // template be taken.
        if (interprets != jit && readStat(kept, stat) && stat.startTicks >= startedLast) {
            youngest = kept;
            startedLast = stat.startTicks;
        }
    }
    return youngest;
}

namespace {

double seconds(const timeval& time) {
    // 2 s and 500000 µs give 2.5.
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double usageSeconds(int who) {
    // Zeroed, so a failing getrusage reads as 0.
    rusage usage{};
    ::getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

CpuTime cpuTimeOfHostAndChildren() {
    // A child reaped between the look at the live ones and the reaped ones' total would count
    // twice: then the reading is taken again.
    for (;;) {
        // Read before the scan, so the scan's own cost falls between hostBeforeLook and
        // hostAfterLook.
        const double hostBeforeLook = usageSeconds(RUSAGE_SELF);
        std::vector<std::pair<pid_t, ProcessStat>> live;
        for (const pid_t child : childrenOfThisProcess()) {
            ProcessStat stat;
            if (readStat(child, stat))
                live.emplace_back(child, stat);
        }
        CpuTime time;
        // RUSAGE_CHILDREN covers only reaped children; the live ones are added from their stat
        // below.
        time.children = usageSeconds(RUSAGE_CHILDREN);
        time.hostBeforeLook = hostBeforeLook;
        bool stillThere = true;
        for (const auto& [pid, stat] : live) {
            ProcessStat again;
            // A child that is gone, or whose pid now has a different start, may have been reaped
            // after the scan. Its time would then be both in children and in stat, so the whole
            // reading repeats.
            stillThere = stillThere && readStat(pid, again) && again.startTicks == stat.startTicks;
            time.children += stat.cpuSeconds;
            if (isTemplate(pid))
                time.templates[{pid, stat.startTicks}] = stat.cpuSeconds;
        }
        if (stillThere) {
            time.hostAfterLook = usageSeconds(RUSAGE_SELF);
            return time;
        }
    }
}

CpuUse cpuUsedBetween(const CpuTime& before, const CpuTime& after) {
    CpuUse use;
    // Taking the later reading's before-look value and the earlier one's after-look value leaves
    // out both scans' own cost.
    use.host = after.hostBeforeLook - before.hostAfterLook;
    use.total = use.host + after.children - before.children;
    for (const auto& [kept, seconds] : after.templates) {
        const auto found = before.templates.find(kept);
        // Before {A: 1.0} and after {A: 1.4, B: 0.3} give 0.4 + 0.3 = 0.7. A template that is gone
        // by the later reading adds nothing.
        use.templates += seconds - (found == before.templates.end() ? 0 : found->second);
    }
    return use;
}

unsigned long reapedChildrenMinorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<unsigned long>(usage.ru_minflt);
}

ProcessMemory memoryOf(pid_t pid) {
    ProcessMemory memory;
    const auto field = [](const std::string& text, const char* name) {
        // The name is searched with a newline in front, so "\nPss:" can't match Pss_Anon:. atol
        // skips the tab and spaces and stops at " kB", so "\nVmRSS:\t  12345 kB" gives 12345. An
        // absent field gives -1.
        const size_t found = text.find(std::string("\n") + name);
        return found == std::string::npos ? -1L
                                          : std::atol(text.c_str() + found + 1 + std::strlen(name));
    };
    // The leading newline lets the first line match as well.
    const std::string status = "\n" + procFile(pid, "status");
    memory.residentKiB = field(status, "VmRSS:");
    memory.peakKiB = field(status, "VmHWM:");
    const std::string rollup = "\n" + procFile(pid, "smaps_rollup");
    const long clean = field(rollup, "Private_Clean:");
    const long dirty = field(rollup, "Private_Dirty:");
    // The unique size stays -1 unless both parts were found.
    if (clean >= 0 && dirty >= 0)
        memory.uniqueKiB = clean + dirty;
    memory.proportionalKiB = field(rollup, "Pss:");
    return memory;
}

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds patience) {
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    // ready is tried before the clock, so a condition that already holds returns true at once,
    // even with zero patience. Between tries the loop sleeps 5 ms.
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace zov::bench
