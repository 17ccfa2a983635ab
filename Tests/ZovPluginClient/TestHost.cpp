// zov-test-host: a host for tests to kill. It starts a runner, cold or from a pool, writes the
// runner's process ID on a line of its own, then calls a plugin method that never returns, with
// no time limit.
//
//   zov-test-host cold|pooled|forked   (started cold, a pool's cold-started runner, a template's
//                                      child)
//
// Or, in a runner's place, it shows on standard error what it was started with: its blocked and
// ignored signals as /proc shows them (what an exec keeps of a signal's handling), and its open
// descriptors.
//
//   zov-test-host inherited

#include "Exchange.h"
#include "PoolStock.h"
#include "Supervisor.h"

#include <zov/PluginCall.h>
#include <zov/RunnerPool.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <string>

namespace {

int showInherited() {
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("SigBlk") || line.starts_with("SigIgn"))
                std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    DIR* descriptors = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(descriptors)) {
        if (entry->d_name[0] != '.' && std::stoi(entry->d_name) != ::dirfd(descriptors))
            std::fprintf(stderr, "fd %s\n", entry->d_name);
    }
    ::closedir(descriptors);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    using namespace zov::client;
    if (argc == 2 && std::strcmp(argv[1], "inherited") == 0)
        return showInherited();
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "cold" && mode != "pooled" && mode != "forked") {
        std::fprintf(stderr, "usage: zov-test-host cold|pooled|forked|inherited\n");
        return 2;
    }
    std::optional<PoolStock> pool;
    std::optional<RunnerProcess> runner;
    if (mode == "pooled") {
        pool.emplace(RunnerSettings{}, 1, RunnerStart::Cold);
        runner.emplace(pool->take());
    } else if (mode == "forked") {
        runner.emplace(Supervisor::ofThisProcess().startFromTemplate({}, nullptr, true));
    } else {
        runner.emplace(RunnerProcess::start());
    }
    std::printf("%d\n", runner->pid());
    std::fflush(stdout);
    const Outcome outcome =
        call(std::move(*runner), requestLine("return {m() { for (;;) {} }};", "m"), CallOptions{});
    std::fprintf(stderr, "the call ended: %s\n", outcome.message.c_str());
    return 1;
}
