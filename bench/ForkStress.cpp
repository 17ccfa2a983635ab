/*
 * Drives count identical calls through a RunnerPool and checks that template-forked runners
 * neither hang, fail nor leak. It first waits for a waiting runner that was forked from a
 * template, then starts a watchdog thread next to the call loop. The two share the atomic counters
 * returned and ended, and the watchdog ends the process if their sum stops changing. After the
 * loop it waits until each call's runner has ended or the call failed, stops the watchdog and
 * prints latency, CPU, template, resource and failure figures. It passes with no failed call, no
 * bad runner end and, from 2000 calls on, at least one replaced template.
 */
#include "ForkStress.h"

#include "ProcessProbe.h"

#include <zov/PluginCall.h>
#include <zov/RunnerPool.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zov::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Nothing moved for this long: a call or a runner's end hangs.
constexpr auto patience = 30s;

// The first few things the run found wrong, kept to be shown (the callers count them).
class Problems {
public:
    // Only the first five notes are kept and later ones are dropped; the callers keep the full
    // counts in their own atomics.
    void note(const std::string& what) {
        const std::lock_guard lock(mutex_);
        if (first_.size() < 5)
            first_.push_back(what);
    }
    // Returns a copy taken under the lock, so the caller can print it without holding the mutex.
    std::vector<std::string> first() {
        const std::lock_guard lock(mutex_);
        return first_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> first_;
};

// Counts the entries in /proc/self/fd, and the iterator's own open directory is among them in both
// the before and the after count.
long openDescriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Turns KiB into MiB, for example 51200 KiB becomes 50.0.
double residentMebibytes() {
    return static_cast<double>(memoryOf(::getpid()).residentKiB) / 1024.0;
}

} // namespace

int runForkStress(long count) {
    // Built once and sent unchanged for every call.
    const std::string request = client::requestLine("return {m() { return {a: 1}; }};", "m");
    std::atomic<long> returned = 0, ended = 0, failedCalls = 0, badEnds = 0;
    Problems problems;
    client::CallOptions options;
    options.timeLimit = 60s;
    // Counts go into atomics because the watchdog thread reads ended while calls go on.
    options.onExit = [&](const client::RunnerExit& exit) {
        // A non-empty problem or any nonzero wait status is a bad end, and the problem text is
        // shown in preference to the status.
        if (!exit.problem.empty() || exit.waitStatus != 0) {
            ++badEnds;
            problems.note("a runner ended wrongly: " +
                          (exit.problem.empty() ? "wait status " + std::to_string(exit.waitStatus)
                                                : exit.problem));
        }
        ++ended;
    };

    std::printf("fork stress: %ld trivial calls back to back through a pool that forks its runners "
                "from a template\n",
                count);
    std::fflush(stdout);
    // The pool is asked to keep one runner waiting.
    client::RunnerPool pool({.waiting = 1});
    // Gives the pool up to 60 s to have a waiting runner that was forked from a template before
    // anything is measured.
    const bool stood = eventually(
        [&] {
            const std::vector<pid_t> waiting = pool.waitingRunners();
            return !waiting.empty() && isForkedFromTemplate(waiting.front());
        },
        60s);
    if (!stood) {
        std::printf("FAILED: no runner was forked from a template within 60 s\n");
        return 1;
    }

    // The watchdog, which also notes every template it sees and what kind of runner waits.
    std::set<std::pair<pid_t, unsigned long long>> templatesSeen;
    long waitingSampled = 0, waitingCold = 0;
    std::atomic<bool> finished = false;
    // Templates are recorded by pid and start ticks, so a new template that reuses an old pid
    // still counts as another one.
    std::thread watchdog([&] {
        long lastProgress = -1;
        auto lastMove = Clock::now();
        while (!finished) {
            for (const pid_t kept : templatesOfThisProcess()) {
                ProcessStat stat;
                if (readStat(kept, stat))
                    templatesSeen.emplace(kept, stat.startTicks);
            }
            const std::vector<pid_t> waiting = pool.waitingRunners();
            if (!waiting.empty()) {
                const std::string commandLine = procFile(waiting.front(), "cmdline");
                // A runner is sampled only when its command line could be read and it is already
                // confined; the command line is NUL-separated, so a template child's ends with
                // "--template" and a NUL.
                if (!commandLine.empty() && isConfined(waiting.front())) {
                    ++waitingSampled;
                    waitingCold += !commandLine.ends_with(std::string("--template") + '\0');
                }
            }
            // For example, if returned + ended stays at 4200 for more than 30 s, _Exit ends the
            // process at once without running destructors, so a hung pool cannot block the exit.
            const long progress = returned + ended;
            const auto now = Clock::now();
            if (progress != lastProgress) {
                lastProgress = progress;
                lastMove = now;
            } else if (now - lastMove > patience) {
                std::printf("FAILED: nothing moved for %lld s: %ld calls returned, %ld runners "
                            "ended\n",
                            static_cast<long long>(patience.count()), returned.load(),
                            ended.load());
                std::fflush(stdout);
                std::_Exit(1);
            }
            std::this_thread::sleep_for(50ms);
        }
    });

    // Baselines for the before and after figures, taken after the watchdog has started.
    const long descriptorsBefore = openDescriptors();
    const double residentBefore = residentMebibytes();
    const CpuTime cpuBefore = cpuTimeOfHostAndChildren();
    std::vector<float> callMs;
    callMs.reserve(static_cast<size_t>(count));
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
        const auto callStart = Clock::now();
        client::Outcome outcome;
        // A thrown exception becomes a failed outcome carrying its message, so the loop goes on.
        try {
            outcome = pool.call(request, options);
        } catch (const std::exception& failure) {
            outcome.message = failure.what();
        }
        callMs.push_back(
            std::chrono::duration<float, std::milli>(Clock::now() - callStart).count());
        if (!outcome.succeeded()) {
            ++failedCalls;
            problems.note("a call failed: " + outcome.message);
        }
        ++returned;
        // Prints the running rate every 10,000 calls.
        if ((i + 1) % 10'000 == 0) {
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            std::printf("  %ld calls, %.0f/s\n", i + 1, static_cast<double>(i + 1) / seconds);
            std::fflush(stdout);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Every runner of a call that returned at its final line ends; the watchdog stops a wait
    // that hangs.
    while (ended + failedCalls < count)
        std::this_thread::sleep_for(10ms);
    // CPU is measured up to the point where every runner has ended, so its exit work is included.
    const CpuUse used = cpuUsedBetween(cpuBefore, cpuTimeOfHostAndChildren());
    finished = true;
    watchdog.join();

    std::sort(callMs.begin(), callMs.end());
    // The index is q times the size, clamped to the last element; with 1000 sorted times, q = 0.99
    // gives element 990 and q = 0.5 gives element 500.
    const auto quantile = [&](double q) {
        return callMs.empty()
                   ? 0.0
                   : callMs[std::min(callMs.size() - 1, static_cast<size_t>(q * callMs.size()))];
    };
    // On the sorted times, upper_bound finds the first time above 10 ms, so this counts the calls
    // strictly over 10 ms.
    const long slow = callMs.end() - std::upper_bound(callMs.begin(), callMs.end(), 10.0f);
    // The first template seen is not a replacement, so 3 seen gives 2 replaced.
    const long replaced = std::max(0L, static_cast<long>(templatesSeen.size()) - 1);
    std::printf("forks: %ld in %.1f s, %.0f forks/s\n", count, seconds,
                static_cast<double>(count) / seconds);
    std::printf("call, until it returned: median %.2f ms, 99th percentile %.2f ms, slowest "
                "%.2f ms; %ld over 10 ms\n",
                quantile(0.5), quantile(0.99), callMs.empty() ? 0.0 : callMs.back(), slow);
    // Scales the CPU totals by 1000 / count to get a per-call figure.
    const double perCall = 1000.0 / static_cast<double>(count);
    std::printf("CPU time per call: %.2f ms, the host, its runners and templates together; of "
                "that, the host's own %.2f ms\n",
                used.total * perCall, used.host * perCall);
    std::printf("templates: %zu seen, %ld replaced (one is replaced after %d children: about %ld "
                "expected)\n",
                templatesSeen.size(), replaced, 1000, count / 1000);
    std::printf("waiting runner looked at %ld times: %ld of them started cold\n", waitingSampled,
                waitingCold);
    std::printf("host: %.1f MiB resident before, %.1f MiB after; %ld descriptors open before, %ld "
                "after; %zu children alive at the end\n",
                residentBefore, residentMebibytes(), descriptorsBefore, openDescriptors(),
                childrenOfThisProcess().size());
    std::printf("failures: %ld calls failed, %ld runners ended wrongly\n", failedCalls.load(),
                badEnds.load());
    for (const std::string& problem : problems.first())
        std::printf("  %s\n", problem.c_str());
    // Under 2000 calls no replacement may be due, as about one is expected per 1000 children.
    const bool neverReplaced = count >= 2000 && replaced == 0;
    if (neverReplaced)
        std::printf("no template was replaced\n");
    const bool passed = failedCalls == 0 && badEnds == 0 && !neverReplaced;
    std::printf("%s\n", passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}

} // namespace zov::bench
