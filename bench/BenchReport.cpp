/*
 * Gathers the benchmark library's runs into named measurements and writes them as a Markdown
 * report. Collector::ReportRuns files each run under its function name in measurements_: the
 * median aggregate gives the time and counters, the stddev aggregate the spread, and each plain
 * iteration run adds one to the count of runs. It then passes the runs on to the console reporter.
 * writeReport reads the map through Report, where a benchmark that is missing or failed yields NaN
 * for numbers and a reason for times. It builds sections from the cold call to process start, ends
 * with a table of targets each marked met or not met, and writes the text to the path in one go.
 */
#include "BenchReport.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <thread>

namespace zov::bench {

// Called by the benchmark library with each batch of runs. Only the median and stddev aggregates
// and plain iteration runs are kept; other aggregates, such as the mean, are ignored here.
void Collector::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // operator[] creates the entry the first time a name is seen, so the name is known even
        // when every one of its runs failed.
        Measurement& measurement = measurements_[run.run_name.function_name];
        // A failed run overwrites the error message and is then skipped, so medianMs and the other
        // figures keep whatever they held.
        if (run.error_occurred) {
            measurement.error = run.error_message;
            continue;
        }
        // Converts the adjusted real time to milliseconds. For example, 2500 µs gives 2500 × 1e-6
        // / 1e-3 = 2.5.
        const double ms = run.GetAdjustedRealTime() *
                          benchmark::GetTimeUnitMultiplier(run.time_unit) /
                          benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond);
        if (run.aggregate_name == "median") {
            measurement.medianMs = ms;
            // Counters are taken from the median aggregate only, each replacing any earlier
            // counter of the same name.
            for (const auto& [name, counter] : run.counters)
                measurement.counters[name] = counter.value;
        } else if (run.aggregate_name == "stddev") {
            measurement.stddevMs = ms;
        } else if (run.run_type == Run::RT_Iteration) {
            ++measurement.runs;
        }
    }
    // The console still shows the runs as it would without the collector.
    ConsoleReporter::ReportRuns(runs);
}

namespace {

// For a line such as "model name\t: X", returns the text after ": ". A matching line with no colon
// is returned whole. An unreadable file or no match gives "unknown".
std::string firstLineStartingWith(const char* path, const std::string& prefix) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with(prefix)) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

// Runs the command through the shell and keeps everything it prints, then cuts trailing newlines
// and spaces. A command that prints nothing, or cannot be started, gives "not found".
std::string commandOutput(const char* command) {
    std::string output;
    if (FILE* pipe = ::popen(command, "r")) {
        char buffer[256];
        // fgets reads at most 255 bytes at a time, so a longer line arrives in pieces that are
        // joined back together.
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    return output.empty() ? "not found" : output;
}

// Fixed-point text with the given number of decimals. NaN prints as nan, which is how a missing
// figure shows in the tables.
std::string format(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A read-only view of the measurements that holds only a reference, so the map must outlive it;
// writeReport's argument does.
class Report {
public:
    explicit Report(const std::map<std::string, Measurement>& measurements)
        : measurements_(measurements) {}

    // Null for a name that was never measured or that failed, so every number taken through it
    // becomes NaN.
    const Measurement* find(const std::string& name) const {
        const auto found = measurements_.find(name);
        return found == measurements_.end() || !found->second.error.empty() ? nullptr
                                                                            : &found->second;
    }
    // NaN when the benchmark is missing or failed. The NaN carries through any ratio made from it,
    // and ratio prints that as n/a.
    double median(const std::string& name) const {
        const Measurement* measurement = find(name);
        return measurement ? measurement->medianMs : NAN;
    }
    // NaN also when the benchmark ran but did not report this counter.
    double counter(const std::string& name, const std::string& counterName) const {
        const Measurement* measurement = find(name);
        if (!measurement)
            return NAN;
        const auto found = measurement->counters.find(counterName);
        return found == measurement->counters.end() ? NAN : found->second;
    }
    // "median ± stddev ms (n runs)", or why it is missing.
    std::string time(const std::string& name) const {
        // Looks the name up directly rather than through find, to tell "never measured" apart from
        // "failed".
        const auto found = measurements_.find(name);
        if (found == measurements_.end())
            return "not measured";
        if (!found->second.error.empty())
            return "failed: " + found->second.error;
        // For example, a median of 1.234, a stddev of 0.05 and 20 runs give "1.23 ± 0.05 ms (20
        // runs)".
        return format(found->second.medianMs, 2) + " ± " + format(found->second.stddevMs, 2) +
               " ms (" + std::to_string(found->second.runs) + " runs)";
    }

private:
    const std::map<std::string, Measurement>& measurements_;
};

// A NaN, coming from any missing operand, shows as n/a. Other values get two decimals and an x:
// 12.3456 gives 12.35x.
std::string ratio(double value) {
    return std::isnan(value) ? "n/a" : format(value, 2) + "x";
}

// Any comparison with NaN is false, so a target whose measured figure is NaN reads as not met.
std::string verdict(bool met) {
    return met ? "met" : "**not met**";
}

} // namespace

// smoke adds a warning at the top. A non-empty commands adds a table of whole-process timings to
// section 1. Every figure is looked up by benchmark name, so a benchmark that was not run shows as
// not measured, nan or n/a instead of stopping the report.
void writeReport(const std::string& path, bool smoke,
                 const std::map<std::string, Measurement>& measurements,
                 const std::vector<CommandTiming>& commands) {
    const Report report(measurements);
    std::ostringstream out;
    // The kernel's name and release, for the machine table.
    utsname system{};
    ::uname(&system);
    char date[64];
    const std::time_t now = std::time(nullptr);
    // The date is taken from gmtime, so the UTC in the format holds.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));

    out << "# Benchmark results\n\n";
    if (smoke)
        out << "**Smoke run with tiny sizes: these numbers only show that the suite works.**\n\n";
    out << "Written by `zov-bench` (`bench/run.sh`) on " << date << ".\n\n"
        << "| Machine | |\n|---|---|\n"
        << "| CPU | " << firstLineStartingWith("/proc/cpuinfo", "model name") << " |\n"
        << "| Cores | " << std::thread::hardware_concurrency() << " |\n"
        << "| Memory | " << firstLineStartingWith("/proc/meminfo", "MemTotal") << " |\n"
        << "| Kernel | " << system.sysname << ' ' << system.release << " |\n"
        << "| JavaScriptCore | " << ZOV_JSC_VERSION << " |\n"
        << "| Node.js | " << commandOutput("node --version 2>/dev/null") << " |\n\n"
        << "Times are medians over repeated runs, with their standard deviation; ratios are "
           "taken between medians of this run.\n\n";

    // The floors and the cold runner's median are kept as numbers for the differences below and
    // for the targets.
    const double processFloor = report.median("cold/process floor");
    const double engineFloor = report.median("cold/engine floor");
    const double cold = report.median("cold/runner");
    const double node = report.median("cold/Node.js vm peer");
    out << "## 1. Cold call\n\nThe host starts the program, writes a trivial request (a method "
           "that returns a small object), reads the result line and reaps the process.\n\n"
        << "| Program | Time | vs engine floor |\n|---|---|---|\n";
    // Each row divides its own median by the engine floor, so the engine floor's row reads 1.00x.
    for (const auto& [label, name] :
         {std::pair{"process floor (a native program that answers at once)", "cold/process floor"},
          std::pair{"engine floor (context, warm-up, one expression; no confinement, no "
                    "protocol)",
                    "cold/engine floor"},
          std::pair{"**ZovPluginHost**", "cold/runner"},
          std::pair{"Node.js `vm` peer (`bench/node-peer.js`)", "cold/Node.js vm peer"}})
        out << "| " << label << " | " << report.time(name) << " | "
            << ratio(report.median(name) / engineFloor) << " |\n";
    // Differences of medians: a cold call of 12.5 ms over an engine floor of 11.0 ms gives 1.50
    // ms. If either side is missing, the difference prints as nan.
    out << "\nThe runner's cost over the engine floor (confinement, request, protocol): "
        << format(cold - engineFloor, 2) << " ms; of that, the confinement (timed alone, in a "
        << "fresh process each time): " << report.time("cold/confinement")
        << ". Over the process floor: " << format(cold - processFloor, 2) << " ms.\n\n";
    // The whole table and the sentence before it are left out when there are no command timings.
    if (!commands.empty()) {
        out << "The same commands as whole processes timed by hyperfine (shell start "
               "subtracted), stdin from a file:\n\n| Command | Time |\n|---|---|\n";
        // These timings come from the caller as given, with a median, stddev and run count of
        // their own, not from measurements_.
        for (const CommandTiming& command : commands)
            out << "| " << command.name << " | " << format(command.medianMs, 2) << " ± "
                << format(command.stddevMs, 2) << " ms (" << command.runs << " runs) |\n";
        out << '\n';
    }

    // warm, templateWarm and onDemand are used again in the cold/warm ratios and in the targets.
    const double warm = report.median("warm/runner");
    const double templateWarm = report.median("warm/template child");
    const double onDemand = report.median("warm/forked on demand");
    // The reaped times and page faults are counters of each benchmark. Page faults are printed
    // with no decimals. The forked-on-demand rows leave the page-fault column empty.
    out << "## 2. Warm call\n\nThe same call on a runner that a pool started ahead of time, "
           "timed from the request's first byte to the result line: a runner started cold (a "
           "pool with `RunnerStart::Cold`), and one forked from the pool's template (the "
           "default). Then a call that finds no runner waiting (a pool with `waiting = 0` whose "
           "template stands): its runner is forked when the call comes, and it is timed as its "
           "caller sees it, from the call to its return.\n\n"
        << "| Runner | Time | request → runner reaped | page faults, request → end |\n"
           "|---|---|---|---|\n"
        << "| started cold, waiting | " << report.time("warm/runner") << " | "
        << format(report.counter("warm/runner", "until reaped ms"), 2) << " ms | "
        << format(report.counter("warm/runner", "page faults"), 0) << " |\n"
        << "| forked from the template, waiting | " << report.time("warm/template child") << " | "
        << format(report.counter("warm/template child", "until reaped ms"), 2) << " ms | "
        << format(report.counter("warm/template child", "page faults"), 0) << " |\n"
        << "| forked on demand, call → return | " << report.time("warm/forked on demand") << " | "
        << format(report.counter("warm/forked on demand", "until reaped ms"), 2) << " ms | |\n"
        << "| forked on demand, its memory watched (no cgroup), call → return | "
        << report.time("warm/forked on demand, watched") << " | "
        << format(report.counter("warm/forked on demand, watched", "until reaped ms"), 2)
        << " ms | |\n\n"
        << "The page faults are the runner's minor faults from its request to its end: a runner "
           "forked from the template copies each page of the template's that it writes to.\n\n"
        << "Of the call forked on demand, request → result line: "
        << format(report.counter("warm/forked on demand", "request to result ms"), 2)
        << " ms; the rest is the fork and moving the new runner into a memory cgroup of its own, "
           "which the same call without a cgroup (`MemoryLimit::useCgroup = false`, the host "
           "watches the runner's memory instead) shows apart.\n\n"
        << "| Measure | Value |\n|---|---|\n"
        << "| cold / warm (started cold) | " << ratio(cold / warm) << " |\n"
        << "| cold / warm (forked) | " << ratio(cold / templateWarm) << " |\n"
        << "| Node.js peer (cold) / warm (started cold) | " << ratio(node / warm) << " |\n\n";

    // Both are counters in microseconds per round trip, not medians.
    const double fetch = report.counter("fetch/runner", "us per round trip");
    const double pingPong = report.counter("fetch/pipe ping-pong", "us per round trip");
    // The ratio is fetch over ping-pong, so 2.00x means a fetch takes twice as long as a bare pipe
    // round trip.
    out << "## 3. Fetch round trip\n\nA plugin makes fetches in a row and the host answers "
           "each at once, beside two processes passing one line back and forth over pipes.\n\n"
        << "| Measure | Per round trip |\n|---|---|\n"
        << "| plugin fetch through the runner and the client | " << format(fetch, 1) << " µs |\n"
        << "| native pipe ping-pong (`bench-process-floor --echo`) | " << format(pingPong, 1)
        << " µs |\n"
        << "| ratio | " << ratio(fetch / pingPong) << " |\n\n";

    // Rates are in MB/s, where higher is better. The ratios below are rate over the floor's rate,
    // unlike the time ratios.
    const double floorRate = report.counter("payload/engine floor", "MB/s");
    const double inputRate = report.counter("payload/input returned as result", "MB/s");
    const double replyRate = report.counter("payload/fetch reply", "MB/s");
    out << "## 4. Payload throughput\n\nA large string in `input` returned as the result, and "
           "the same string in a fetch reply, end to end; beside the engine's own "
           "`JSON.parse` plus `JSON.stringify` of the same text in one context.\n\n"
        << "| Path | Time | MB/s | vs engine floor |\n|---|---|---|---|\n";
    // The engine floor's own row divides its rate by itself and reads 1.00x.
    for (const auto& [label, name, rate] :
         {std::tuple{"input returned as result", "payload/input returned as result", inputRate},
          std::tuple{"fetch reply", "payload/fetch reply", replyRate},
          std::tuple{"engine floor (JSON.parse + JSON.stringify)", "payload/engine floor",
                     floorRate}})
        out << "| " << label << " | " << report.time(name) << " | " << format(rate, 1) << " | "
            << ratio(rate / floorRate) << " |\n";

    // These memory figures are counters, in MiB. The two payload multiples are already peak RSS
    // divided by payload size.
    const double trivialRss = report.counter("cold/runner", "peak RSS MiB");
    const double floorRss = report.counter("cold/engine floor", "peak RSS MiB");
    const double idleRss = report.counter("warm/runner", "idle RSS MiB");
    const double payloadRss = report.counter("payload/input returned as result", "peak RSS MiB");
    const double payloadMultiple =
        report.counter("payload/input returned as result", "peak RSS / payload");
    const double replyMultiple = report.counter("payload/fetch reply", "peak RSS / payload");
    // ratio only formats the multiples: a multiple of 3.5 prints as 3.50x.
    out << "\n## 5. Memory\n\n| Process | Resident memory |\n|---|---|\n"
        << "| runner, trivial call (peak) | " << format(trivialRss, 1) << " MiB ("
        << ratio(trivialRss / floorRss) << " the engine floor) |\n"
        << "| engine floor (peak) | " << format(floorRss, 1) << " MiB |\n"
        << "| idle pooled runner | " << format(idleRss, 1) << " MiB |\n"
        << "| runner, payload returned as result (peak) | " << format(payloadRss, 1) << " MiB ("
        << ratio(payloadMultiple) << " the payload) |\n"
        << "| runner, payload in a fetch reply (peak) | "
        << format(report.counter("payload/fetch reply", "peak RSS MiB"), 1) << " MiB ("
        << ratio(replyMultiple) << " the payload) |\n";
    out << "\nWaiting runners and the template they are forked from, read from /proc while they "
           "wait: resident (VmRSS) and peak (VmHWM) memory, the unique pages that a process holds "
           "alone (USS: Private_Clean + Private_Dirty of smaps_rollup) and its proportional share "
           "(PSS).\n\n"
        << "| Process | RSS | Peak | USS | PSS |\n|---|---|---|---|---|\n";
    // Each process gets the same four counters, in the order of the header's columns.
    for (const auto& [label, name] :
         {std::pair{"template", "memory/template"},
          std::pair{"waiting runner forked from the template", "memory/template child"},
          std::pair{"waiting runner started cold", "memory/cold runner"}}) {
        out << "| " << label;
        for (const char* counter : {"RSS MiB", "peak MiB", "USS MiB", "PSS MiB"})
            out << " | " << format(report.counter(name, counter), 1) << " MiB";
        out << " |\n";
    }
    // coldUnique over childUnique is how many times more memory of its own a cold runner holds.
    // For example, 30 MiB over 3 MiB gives 10.00x.
    const double childUnique = report.counter("memory/template child", "USS MiB");
    const double coldUnique = report.counter("memory/cold runner", "USS MiB");
    out << "\nWhat a waiting runner adds beyond the template: " << format(childUnique, 1)
        << " MiB of its own, where a waiting runner started cold holds " << format(coldUnique, 1)
        << " MiB of its own (" << ratio(coldUnique / childUnique) << ").\n";

    out << "\n## 6. The engine's JIT\n\nRunners interpret by default (no memory that is "
           "writable and executable); the same measurements with the JIT on, and a plugin that "
           "computes (a loop of "
        << "hashing steps, then rows built and written as JSON).\n\n"
        << "| Measure | JIT off (default) | JIT on | off / on |\n|---|---|---|---|\n";
    // The ratio is off over on, so a figure above 1x means the JIT was faster.
    for (const auto& [label, off, on] :
         {std::tuple{"cold call", "cold/runner", "jit/cold runner"},
          std::tuple{"warm call", "warm/runner", "jit/warm runner"},
          std::tuple{"payload returned as result", "payload/input returned as result",
                     "jit/payload input returned as result"},
          std::tuple{"plugin that computes", "compute/interpreter", "compute/jit"}})
        out << "| " << label << " | " << report.time(off) << " | " << report.time(on) << " | "
            << ratio(report.median(off) / report.median(on)) << " |\n";
    // The fetch row is built by hand, because its figures are counters in microseconds, not
    // medians.
    const double fetchJit = report.counter("jit/fetch runner", "us per round trip");
    out << "| fetch round trip | " << format(fetch, 1) << " µs | " << format(fetchJit, 1)
        << " µs | " << ratio(fetch / fetchJit) << " |\n"
        << "| runner, trivial call (peak) | " << format(trivialRss, 1) << " MiB | "
        << format(report.counter("jit/cold runner", "peak RSS MiB"), 1) << " MiB | |\n";

    out << "\nPlugins that compute (`bench/Workloads.cpp`), through the runner and in the engine "
           "alone. Through the runner: a pool whose template interprets beside a pool whose "
           "template compiles (each pool has a template of its own), timed from the request's "
           "first byte to the result line, so the input's way in and the plugin's compilation "
           "are in it. The engine alone: the same plugin and method on the same text, without "
           "confinement or protocol, in a process of zov-bench's own for each run (whether the "
           "engine compiles is settled for a process when its first context is made), with the "
           "options the runner gives the engine (no concurrent compilation or collection, no "
           "WebAssembly) and with the engine's own defaults; the method's call alone is "
           "timed.\n\n"
        << "| Workload | Where | Interpreter | JIT | interpreter / JIT |\n|---|---|---|---|---|\n";
    // Names are built as workload/<name>/<way>, <mode>: the sha256 workload in the runner with the
    // JIT is "workload/sha256/runner, JIT".
    for (const auto& [label, name] :
         {std::pair{"SHA-256 written in JavaScript", "sha256"},
          std::pair{"a chain of regular expressions over a log", "regexChain"},
          std::pair{"JSON.parse + JSON.stringify", "json"}}) {
        const std::string prefix = std::string("workload/") + name + "/";
        // The input size is taken from the runner's interpreter run and labels only the workload's
        // first row.
        const std::string size =
            format(report.counter(prefix + "runner, interpreter", "input KiB"), 0) + " KiB";
        for (const auto& [where, way] :
             {std::pair{"runner", "runner"},
              std::pair{"engine alone, the runner's options", "engine"},
              std::pair{"engine alone, its defaults", "engine defaults"}}) {
            const std::string off = prefix + way + ", interpreter";
            const std::string on = prefix + way + ", JIT";
            // Only the runner row carries the workload's label, so its three rows read as one
            // group under it.
            out << "| "
                << (std::string_view(way) == "runner" ? label + std::string(" of ") + size
                                                      : std::string())
                << " | " << where << " | " << report.time(off) << " | " << report.time(on) << " | "
                << ratio(report.median(off) / report.median(on)) << " |\n";
        }
    }

    // Both second-caller medians are set against the idle warm call. The refill-on figure also
    // meets its 1.5x target at the end.
    const double underLoad = report.median("load/warm, second caller, refill on");
    const double heldOff = report.median("load/warm, second caller, refill held off");
    out << "\n## 7. Calls under load\n\nA call returns at its final line; the runner is reaped "
           "in the background. A cold call as its caller sees it:\n\n"
        << "| Measure | Value |\n|---|---|\n"
        << "| request → call returned | " << report.time("load/cold call returns") << " |\n"
        << "| request → runner reaped | "
        << format(report.counter("load/cold call returns", "until reaped ms"), 2) << " ms |\n\n"
        << "The warm call of section 2 while a second caller makes calls back to back (a plugin "
           "that computes for 50 ms): through a pool of its own, which starts a replacement "
           "runner after each of them, and on runners all started beforehand, so that none "
           "starts meanwhile.\n\n"
        << "| Warm call | Time | vs idle |\n|---|---|---|\n"
        << "| idle (section 2) | " << report.time("warm/runner") << " | 1.00x |\n"
        << "| second caller, its refill on | " << report.time("load/warm, second caller, refill on")
        << " | " << ratio(underLoad / warm) << " |\n"
        << "| second caller, no runner starting | "
        << report.time("load/warm, second caller, refill held off") << " | "
        << ratio(heldOff / warm) << " |\n\n"
        << "Trivial calls back to back from one and from two callers: cold (`client::call`), "
           "through a pool whose runners start cold, and through a pool that forks them from its "
           "template (the default), each pool keeping one runner waiting per caller. The CPU time "
           "is the host's and its runners' together, templates included: the host's own and its "
           "reaped children's (getrusage), and that of its children alive (/proc), from a pool "
           "that stands to one that has replaced every runner taken.\n\n"
        << "| Calls | Calls/s | calls/s vs cold | CPU per call | of it, the host's | of it, the "
           "template's |\n|---|---|---|---|---|---|\n";
    // Each group of callers is compared with the plain cold calls of the same number of callers,
    // so each group's cold row reads 1.00x.
    for (const char* callers : {"1 caller", "2 callers"}) {
        const double coldRate =
            report.counter(std::string("throughput/cold, ") + callers, "calls/s");
        for (const char* kind : {"cold", "cold pool", "template pool"}) {
            const std::string name = std::string("throughput/") + kind + ", " + callers;
            const double rate = report.counter(name, "calls/s");
            // Only the template pool's row shows a template CPU figure; the other rows leave that
            // column empty.
            out << "| " << kind << ", " << callers << " | " << format(rate, 1) << " | "
                << ratio(rate / coldRate) << " | "
                << format(report.counter(name, "CPU ms per call"), 2) << " ms | "
                << format(report.counter(name, "host CPU ms per call"), 2) << " ms | "
                << (std::string_view(kind) == "template pool"
                        ? format(report.counter(name, "template CPU ms per call"), 2) + " ms"
                        : std::string())
                << " |\n";
        }
    }
    out << "\nThe host's own part of section 4's payload, each way: the request line built "
           "around the input, and a result line read from `cat`, checked and decoded.\n\n"
        << "| Path | Time | MB/s |\n|---|---|---|\n";
    // Both rows are host-side payload costs, shown with their time and MB/s counter.
    for (const auto& [label, name] :
         {std::pair{"request line built", "payload/host builds the request line"},
          std::pair{"result line read and decoded", "payload/host reads the result line"}})
        out << "| " << label << " | " << report.time(name) << " | "
            << format(report.counter(name, "MB/s"), 1) << " |\n";

    // Every start is compared with posix_spawn, so posix_spawn's own row reads 1.00x.
    const double spawn = report.median("start/posix_spawn");
    out << "\n## 8. Starting a process\n\nThe start of `bench-process-floor` alone, until "
           "the call that starts it returns: posix_spawn with the pipes and signal settings "
           "the library used to give it, and the library's launcher (on its supervisor "
           "thread, with the parent-death signal), without and with a memory cgroup of its own.\n\n"
        << "| Start | Time | vs posix_spawn | start to reaped |\n|---|---|---|---|\n";
    // A missing "until reaped ms" counter is written as "not measured" instead of nan ms.
    for (const auto& [label, name] :
         {std::pair{"posix_spawn", "start/posix_spawn"}, std::pair{"launcher", "start/launcher"},
          std::pair{"launcher with a memory cgroup", "start/launcher with memory limit"}})
        out << "| " << label << " | " << report.time(name) << " | "
            << ratio(report.median(name) / spawn) << " | "
            << (std::isnan(report.counter(name, "until reaped ms"))
                    ? std::string("not measured")
                    : format(report.counter(name, "until reaped ms"), 2) + " ms")
            << " |\n";

    // The thresholds are fixed here. Each line shows the figure it checks beside its verdict.
    out << "\n## Targets\n\n| Target | Measured | |\n|---|---|---|\n"
        << "| warm call under 3 ms | " << format(warm, 2) << " ms | " << verdict(warm < 3) << " |\n"
        << "| warm call more than 10x faster than cold | " << ratio(cold / warm) << " | "
        << verdict(cold / warm > 10) << " |\n"
        << "| warm call more than 20x faster than the Node.js peer | " << ratio(node / warm)
        << " | " << verdict(node / warm > 20) << " |\n"
        << "| cold call within 1.10x of the engine floor | " << ratio(cold / engineFloor) << " | "
        << verdict(cold / engineFloor <= 1.10) << " |\n"
        << "| confinement under 1 ms | " << format(report.median("cold/confinement"), 2) << " ms | "
        << verdict(report.median("cold/confinement") < 1) << " |\n"
        << "| fetch round trip within 2x of the pipe ping-pong | " << ratio(fetch / pingPong)
        << " | " << verdict(fetch / pingPong <= 2) << " |\n"
        << "| payloads at half the engine floor's throughput or more | "
        << ratio(std::min(inputRate, replyRate) / floorRate) << " | "
        << verdict(std::min(inputRate, replyRate) / floorRate >= 0.5) << " |\n"
        << "| warm call under load within 1.5x of the idle warm call | " << ratio(underLoad / warm)
        << " | " << verdict(underLoad / warm <= 1.5) << " |\n"
        << "| payload peak memory under 6x the payload | "
        << ratio(std::max(payloadMultiple, replyMultiple)) << " | "
        << verdict(std::max(payloadMultiple, replyMultiple) < 6) << " |\n";
    // The speed-up is template pool calls/s over cold calls/s for the same number of callers. For
    // example, 800 over 100 gives 8.00x, which meets the 5x target.
    for (const char* callers : {"1 caller", "2 callers"}) {
        const double speedUp =
            report.counter(std::string("throughput/template pool, ") + callers, "calls/s") /
            report.counter(std::string("throughput/cold, ") + callers, "calls/s");
        out << "| template pool at 5x the cold calls/s or more, " << callers << " (aim: 8x) | "
            << ratio(speedUp) << " | " << verdict(speedUp >= 5) << " |\n";
    }
    // The one-caller and two-caller CPU per call are compared, and the larger of the two is held
    // to the 2.5 ms target.
    const double templateCpu =
        std::max(report.counter("throughput/template pool, 1 caller", "CPU ms per call"),
                 report.counter("throughput/template pool, 2 callers", "CPU ms per call"));
    out << "| CPU per trivial call through the template pool, host and runner, 2.5 ms or less | "
        << format(templateCpu, 2) << " ms | " << verdict(templateCpu <= 2.5) << " |\n"
        << "| call with no runner waiting (forked on demand) 3 ms or less | " << format(onDemand, 2)
        << " ms | " << verdict(onDemand <= 3) << " |\n"
        << "| warm call on a forked runner no slower than on one started cold (within 1.10x) | "
        << ratio(templateWarm / warm) << " | " << verdict(templateWarm / warm <= 1.10) << " |\n";

    // A temporary ofstream opens the file, writes the whole text and closes in one statement,
    // replacing any earlier content.
    std::ofstream(path) << out.str();
}

} // namespace zov::bench
