// zov-run: calls one method of a plugin the way the host application does,
// answering the plugin's fetches from a file of canned replies.

#include <zov/PluginCall.h>
#include <zov/RunnerPool.h>
#include <zov/ZoneData.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <getopt.h>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::json;

// The two forms of the command line, printed by --help before the help text and by refuse when the
// command line fits neither form.
constexpr const char* usageLine =
    "usage: zov-run PLUGIN.js METHOD [INPUT_JSON] [options]\n"
    "       zov-run --connect [--memory-limit MIB] [--jit] [--runner PATH]\n";

// Printed after usageLine by --help. The 30-second default is the one main puts in callOptions.
// main sets no memory limit or runner path unless asked, so those defaults are whatever
// RunnerSettings holds when it is made. The exit statuses match main: 0 for a Result, 1 for an
// Error, and 2 from die, refuse or a Failure.
constexpr const char* help =
    "\n"
    "Calls METHOD of the plugin with INPUT_JSON (default: no input, which the\n"
    "plugin sees as {}) and prints the result as JSON text.\n"
    "\n"
    "options:\n"
    "  --replies FILE      answer fetches from FILE, a JSON object that maps each\n"
    "                      URL to the reply object the plugin gets\n"
    "  --time-limit SECS   stop the plugin after SECS seconds (default 30, 0: none)\n"
    "  --memory-limit MIB  stop the plugin when it uses more than MIB mebibytes of\n"
    "                      memory (default 1024, 0: none)\n"
    "  --jit               let the engine compile the plugin to machine code: faster\n"
    "                      for plugins that compute a lot, but the runner then has\n"
    "                      memory that is writable and executable\n"
    "  --runner PATH       the ZovPluginHost to run (default: the one that\n"
    "                      ZOV_PLUGIN_HOST names, else the one installed with\n"
    "                      the host library)\n"
    "  --verbose           show on standard error the zone data the runner reads,\n"
    "                      each fetch and its reply, and what the call cost: its\n"
    "                      times, the runner's CPU time and peak memory\n"
    "  --repeat N          make the call N times through a pool of runners forked\n"
    "                      from a template, with a pause before each call that lets\n"
    "                      its runner start; print the last outcome and the call\n"
    "                      times\n"
    "  --cold              with --repeat or --connect: start each runner as a\n"
    "                      process of its own instead of forking it from a template\n"
    "  --connect           hand zov-run's standard input, output and error to a\n"
    "                      runner forked from a template, which speaks the host\n"
    "                      channel there as ZovPluginHost does: the same lines, and\n"
    "                      the runner's exit status as zov-run's\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Exit status: 0 with a result, 1 when the plugin failed (its message and\n"
    "state are printed on standard error), 2 for any other problem.\n";

// What the call cost, on standard error: its times, and the runner's CPU time and peak memory
// once it has ended.
void showUsage(const zov::client::Outcome& outcome) {
    using zov::client::RunnerUsage;
    // The runner's timings and usage figures are read from the exit that the outcome carries, not
    // from the outcome itself.
    const zov::client::RunnerExit& exit = outcome.exit.get();
    const RunnerUsage& usage = exit.usage;
    // Turns any chrono duration into fractional milliseconds for %.2f, so 1500 µs prints as 1.50.
    const auto ms = [](auto duration) {
        return std::chrono::duration<double, std::milli>(duration).count();
    };
    // Says where the peak figure came from. None keeps "unknown", as does any value that matches
    // none of the four cases.
    const char* source = "unknown";
    switch (usage.peakSource) {
    case RunnerUsage::PeakSource::Cgroup:
        source = "its memory cgroup's peak";
        break;
    case RunnerUsage::PeakSource::Watched:
        source = "the host's samples";
        break;
    case RunnerUsage::PeakSource::ExitResourceUsage:
        source = "its largest resident set";
        break;
    case RunnerUsage::PeakSource::None:
        break;
    }
    // A zero untilFinalLine is taken to mean that no final line was read.
    if (outcome.untilFinalLine.count() > 0)
        std::fprintf(stderr, "final line after %.2f ms, ", ms(outcome.untilFinalLine));
    else
        std::fprintf(stderr, "no final line, ");
    // The peak is converted from bytes to MiB by dividing by 1 << 20, so 3145728 bytes prints as
    // 3.0.
    std::fprintf(stderr,
                 "runner ended after %.2f ms\n"
                 "runner CPU time: %.2f ms user, %.2f ms system\n"
                 "runner peak memory: %.1f MiB (%s)\n",
                 ms(exit.untilExit), ms(usage.userCpu), ms(usage.systemCpu),
                 static_cast<double>(usage.peakMemoryBytes) / (1 << 20), source);
}

// --connect: a runner on zov-run's own standard streams; its exit status as zov-run's, or 128 and
// the signal's number for a runner that a signal ended.
int handOver(const zov::client::RunnerSettings& runner, zov::client::RunnerStart start) {
    try {
        // waiting = 0 starts no runner ahead of time. The only runner is the one made for these
        // streams, forked from the template or started cold as start says.
        zov::client::RunnerPool pool({.runner = runner, .waiting = 0, .start = start});
        // The result is a wait status, so it is decoded with the wait macros below.
        const int status = pool.runWithStreams(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
        // A normal exit passes its code straight through, so a runner that exits with 1 makes
        // zov-run exit with 1.
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        // A signal gives 128 plus its number, as shells report it. For example, SIGKILL (9) gives
        // 137.
        if (WIFSIGNALED(status))
            return 128 + WTERMSIG(status);
        // A status that is neither an exit nor a signal counts as "any other problem".
        return 2;
    } catch (const std::exception& failure) {
        std::cerr << "zov-run: " << failure.what() << '\n';
        return 2;
    }
}

// For a command line that fits neither form: prints the usage to standard error and exits with
// status 2.
[[noreturn]] void refuse() {
    std::cerr << usageLine << "Try 'zov-run --help' for the options.\n";
    std::exit(2);
}

// Every problem other than a failed plugin ends here, with the status 2 that the help promises.
[[noreturn]] void die(const std::string& message) {
    std::cerr << "zov-run: " << message << '\n';
    std::exit(2);
}

// Reads the whole file as bytes; binary mode means nothing is translated. A file that cannot be
// opened ends the program through die, with errno's text.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        die("cannot read " + path + ": " + std::strerror(errno));
    std::ostringstream contents;
    // Streaming rdbuf copies the file's whole contents at once. An empty file gives an empty
    // string.
    contents << file.rdbuf();
    return contents.str();
}

// A reply object that holds only an error text, such as {"error":"..."}. The plugin receives it in
// place of a canned reply.
std::string errorReply(const std::string& text) {
    return json{{"error", text}}.dump();
}

// Answers each fetch from the replies file by the request's `url`.
class CannedReplies {
public:
    // Without a path, replies_ stays null and every lookUp answers with an error. With a path, the
    // file is read and checked here, so a bad file stops the program before any call is made.
    CannedReplies(std::optional<std::string> path, bool verbose)
        : path_(std::move(path)), verbose_(verbose) {
        if (!path_)
            return;
        // With exceptions off, invalid JSON gives a discarded value. That value is not an object,
        // so the check below refuses it.
        replies_ = json::parse(readFile(*path_), nullptr, false);
        if (!replies_.is_object())
            die(*path_ + " must hold a JSON object that maps URLs to replies");
    }

    // Called once for each fetch the plugin makes. Under --verbose, each request and its reply are
    // echoed to standard error.
    std::string answer(const std::string& request) const {
        std::string reply = lookUp(request);
        if (verbose_)
            std::cerr << "fetch: " << request << "\nreply: " << reply << '\n';
        return reply;
    }

private:
    // The request must be a JSON object whose url is a string. Anything else gets an error reply,
    // and no lookup is made.
    std::string lookUp(const std::string& request) const {
        if (!path_)
            return errorReply("zov-run has no replies file (--replies FILE)");
        const json parsed = json::parse(request, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("url") || !parsed["url"].is_string())
            return errorReply("zov-run: the fetch request has no URL");
        const std::string url = parsed["url"].get<std::string>();
        // The URL must match a key of the replies object exactly. Nothing is normalised, so the
        // same URL with a trailing slash is a different key.
        const auto reply = replies_.find(url);
        if (reply == replies_.end())
            return errorReply("zov-run: no reply for " + url + " in " + *path_);
        // Compact output. The replace handler turns any invalid UTF-8 into replacement characters
        // instead of throwing.
        return reply->dump(-1, ' ', false, json::error_handler_t::replace);
    }

    // Empty when --replies was not given. It is also quoted in the error text for a URL that has
    // no reply.
    std::optional<std::string> path_;
    bool verbose_;
    // The parsed replies file, an object that maps each URL to its reply. It stays null when there
    // is no path.
    json replies_;
};

// The zone data the runner reads, on standard error: its folder and tz release, and whether it
// was made from the machine's tz database, or why not.
void showZoneData(const zov::client::RunnerSettings& runner) {
    // Asks the library which zone data this runner would read. An empty folder is shown as ICU's
    // own data.
    const zov::client::ZoneData zones = zov::client::runnerZoneData(runner);
    std::cerr << "zone data: " << (zones.folder.empty() ? "ICU's own" : zones.folder);
    if (!zones.release.empty())
        std::cerr << " (tz " << zones.release << ")";
    // When generated is false, the library's reason is printed in place of the tz database's name.
    if (zones.generated)
        std::cerr << ", made from the machine's tz database\n";
    else
        std::cerr << ", not made from the machine's tz database: " << zones.reason << '\n';
}

// Makes the call `count` times on runners started ahead of time, as a host
// with a pool does, and reports the call times on standard error. A pause
// before each call gives the runner that will serve it time to start.
zov::client::Outcome callRepeatedly(const std::string& request,
                                    const zov::client::CallOptions& callOptions,
                                    const zov::client::RunnerSettings& runner,
                                    zov::client::RunnerStart how, long count) {
    // A pool that uses its own default for the number of waiting runners; only the runner settings
    // and start mode are given.
    zov::client::RunnerPool pool({.runner = runner, .start = how});
    std::vector<double> milliseconds;
    zov::client::Outcome outcome;
    for (long i = 0; i < count; ++i) {
        // The 100 ms pause comes before the timer starts, so it counts in no call's time.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Each time covers pool.call alone, from handing over the request to getting the outcome
        // back.
        const auto start = std::chrono::steady_clock::now();
        // Only the last outcome is kept; each call overwrites the one before.
        outcome = pool.call(request, callOptions);
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    // Sorted so that the median is the middle element. For 4 calls that is index 2, the upper of
    // the two middle times.
    std::sort(milliseconds.begin(), milliseconds.end());
    // main calls this only when repeat is at least 1, so the list is never empty and front and
    // back exist.
    std::fprintf(stderr, "%ld calls: median %.2f ms, fastest %.2f ms, slowest %.2f ms\n", count,
                 milliseconds[milliseconds.size() / 2], milliseconds.front(), milliseconds.back());
    return outcome;
}

} // namespace

// Parses the options into callOptions and runner settings. It then either hands its own streams to
// a runner (--connect), or makes one call or --repeat calls, and turns the outcome into the exit
// status.
int main(int argc, char* argv[]) {
    // The values start at 1 and stay below '?' (63). getopt_long returns '?' for an unknown
    // option, which lands in the default case.
    enum {
        Replies = 1,
        TimeLimit,
        MemoryLimit,
        Jit,
        Runner,
        Verbose,
        Repeat,
        Cold,
        Connect,
        Help,
        Version
    };
    // Long options only, since getopt_long gets no short options. The list must end with the null
    // entry.
    const option options[] = {{"replies", required_argument, nullptr, Replies},
                              {"time-limit", required_argument, nullptr, TimeLimit},
                              {"memory-limit", required_argument, nullptr, MemoryLimit},
                              {"jit", no_argument, nullptr, Jit},
                              {"runner", required_argument, nullptr, Runner},
                              {"verbose", no_argument, nullptr, Verbose},
                              {"repeat", required_argument, nullptr, Repeat},
                              {"cold", no_argument, nullptr, Cold},
                              {"connect", no_argument, nullptr, Connect},
                              {"help", no_argument, nullptr, Help},
                              {"version", no_argument, nullptr, Version},
                              {nullptr, 0, nullptr, 0}};
    std::optional<std::string> repliesPath;
    zov::client::CallOptions callOptions;
    // How the runner starts. Without --runner, the default runner is looked up as it starts: a
    // missing one is then an error.
    zov::client::RunnerSettings runner;
    // The 30-second default that the help names; --time-limit replaces it.
    callOptions.timeLimit = std::chrono::seconds(30);
    bool verbose = false;
    long repeat = 0;
    // Runners are forked from a template unless --cold is given.
    auto start = zov::client::RunnerStart::Template;
    bool connect = false;
    // getopt_long moves the operands after optind, so PLUGIN.js and METHOD may stand before the
    // options or among them.
    for (int option; (option = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (option) {
        case Replies:
            repliesPath = optarg;
            break;
        case TimeLimit: {
            char* end = nullptr;
            // Refused: an empty argument, trailing text, a negative value, or NaN, which fails
            // both comparisons. 0 passes through as a zero limit, which the help calls none.
            const double seconds = std::strtod(optarg, &end);
            // At most a year: longer is no limit in practice, and must not overflow.
            if (*optarg == '\0' || *end != '\0' || !(seconds >= 0 && seconds <= 365 * 86400.0))
                die(std::string("--time-limit takes a number of seconds, not ") + optarg);
            // Anything below a millisecond is cut off: 1.2345 seconds gives 1234 ms, and 0.0005
            // gives 0.
            callOptions.timeLimit =
                std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
            break;
        }
        case MemoryLimit: {
            char* end = nullptr;
            // errno is cleared first, so an ERANGE seen below can only come from this strtoull.
            errno = 0;
            const unsigned long long mebibytes = std::strtoull(optarg, &end, 10);
            // strtoull would accept leading space, a sign, or "-1" wrapped around to a huge value;
            // requiring a digit first refuses all of them. The SIZE_MAX >> 20 bound keeps the
            // shift below from overflowing.
            if (!std::isdigit(static_cast<unsigned char>(*optarg)) || *end != '\0' ||
                errno == ERANGE || mebibytes > (SIZE_MAX >> 20))
                die(std::string("--memory-limit takes a whole number of MiB, not ") + optarg);
            // Converts MiB to bytes: 512 << 20 is 536870912. A 0 stays 0, which the help calls no
            // limit.
            runner.memoryLimit.bytes = static_cast<size_t>(mebibytes) << 20;
            break;
        }
        case Jit:
            runner.jit = true;
            break;
        case Runner:
            // An empty path is refused at once, instead of being stored as the runner's path.
            if (*optarg == '\0')
                die("--runner takes the path of a runner");
            runner.command.path = optarg;
            break;
        case Verbose:
            verbose = true;
            break;
        case Repeat: {
            char* end = nullptr;
            // Zero, a negative count or trailing text is refused. Without the option, repeat stays
            // 0, which means a single plain call.
            repeat = std::strtol(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || repeat < 1)
                die(std::string("--repeat takes a positive number, not ") + optarg);
            break;
        }
        case Cold:
            start = zov::client::RunnerStart::Cold;
            break;
        case Connect:
            connect = true;
            break;
        // Help goes to standard output with status 0, unlike the usage that refuse prints.
        case Help:
            std::cout << usageLine << help;
            return 0;
        case Version:
            // ZOV_VERSION is a string macro, pasted into the literal when the program is compiled.
            std::cout << "zov-run " ZOV_VERSION "\n";
            return 0;
        // Unknown options and missing arguments arrive here as '?', after getopt_long has printed
        // its own message.
        default:
            refuse();
        }
    }
    // The operands are what getopt_long left from optind on: PLUGIN.js, METHOD and an optional
    // INPUT_JSON.
    const int operands = argc - optind;
    if (connect) {
        // --connect takes no operands and none of the options about a single call. Only the runner
        // settings and the start mode reach handOver.
        if (operands != 0 || repeat > 0 || repliesPath || verbose)
            refuse();
        return handOver(runner, start);
    }
    if (operands < 2 || operands > 3)
        refuse();
    // The plugin argument is a file path, and its contents are the script. A file that cannot be
    // read ends with status 2.
    const std::string script = readFile(argv[optind]);
    const std::string method = argv[optind + 1];
    std::optional<std::string> input;
    if (operands == 3)
        input = argv[optind + 2];

    std::string request;
    try {
        // requestLine rejects input that is not JSON text with invalid_argument. Any other
        // exception leaves main uncaught.
        request = zov::client::requestLine(script, method, input);
    } catch (const std::invalid_argument&) {
        die("the input is not JSON text: " + *input);
    }
    // Made after the request is built, so a bad replies file is reported only once the script and
    // input have been accepted.
    const CannedReplies replies(repliesPath, verbose);
    // The lambda captures replies by reference. It stays valid because replies lives until main
    // returns, after every call below.
    callOptions.onFetch = [&](const std::string& fetch) { return replies.answer(fetch); };

    zov::client::Outcome outcome;
    try {
        // The zone data is shown before the call and inside the try, so a failure to read it exits
        // with status 2 like a failed call.
        if (verbose)
            showZoneData(runner);
        // --repeat goes through a pool. Otherwise zov::client::call makes a single call with the
        // runner settings.
        outcome = repeat > 0 ? callRepeatedly(request, callOptions, runner, start, repeat)
                             : zov::client::call(request, callOptions, runner);
    } catch (const std::exception& failure) {
        die(failure.what());
    }
    // Usage is shown for every kind of outcome, a failed plugin's too, before the result or error
    // is printed.
    if (verbose)
        showUsage(outcome);
    // A Result prints its JSON text on standard output and gives 0. An Error prints the plugin's
    // message, and its state as JSON if there is one, and gives 1. A Failure falls through to die,
    // which gives 2.
    switch (outcome.kind) {
    case zov::client::Outcome::Kind::Result:
        std::cout << outcome.json << '\n';
        return 0;
    case zov::client::Outcome::Kind::Error:
        std::cerr << "error: " << outcome.message << '\n';
        if (!outcome.state.empty())
            std::cerr << "state: " << json(outcome.state).dump() << '\n';
        return 1;
    case zov::client::Outcome::Kind::Failure:
        break;
    }
    // Reached for a Failure, and for any kind outside the three cases.
    die(outcome.message);
}
