#pragma once

// What the host-side tests check about runner processes from outside.

#include "ReadSome.h"
#include "UniqueFd.h"

#include <zov/RunnerPool.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>

namespace zov::client {

// Waits (at most a minute) until `done` holds.
template <typename Condition> bool eventually(Condition done) {
    using namespace std::chrono_literals;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
        if (done())
            return true;
    }
    return done();
}

// Whether the process is blocked reading its standard input: the runner
// waiting for its request, with its engine started.
inline bool waitsForItsRequest(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    file >> number >> fd;
    return number == 0 && fd == "0x0";
}

inline bool isGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The contents of /proc/PID/NAME: empty when the process has gone, even between the file's
// opening and its reading (where a stream would throw).
inline std::string procFile(pid_t pid, const std::string& name) {
    const UniqueFd file(
        ::open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    std::string contents;
    if (file) {
        while (readSome(file.get(), contents, size_t{1} << 20) > 0) {
        }
    }
    return contents;
}

// The threads of the process: the entries of /proc/PID/task; none once it has gone.
inline int threadsOf(pid_t pid) {
    int count = 0;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = ::opendir(folder.c_str());
    while (const dirent* entry = tasks ? ::readdir(tasks) : nullptr)
        count += entry->d_name[0] != '.';
    if (tasks)
        ::closedir(tasks);
    return count;
}

// Whether the process has a template's command line: a template, or a runner it forked.
inline bool hasATemplatesCommandLine(pid_t pid) {
    return procFile(pid, "cmdline").ends_with(std::string("--template") + '\0');
}

// A way to start runners, as a test's parameter.
struct RunnerStartCase {
    const char* name;
    RunnerStart start;
};

} // namespace zov::client
