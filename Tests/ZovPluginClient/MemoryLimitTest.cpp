// A runner that needs more memory than its limit is killed, its call a failure that says so;
// one that stays under its limit is left alone; nothing of the runner is left behind.

#include "CaseName.h"
#include "Exchange.h"
#include "RunnerChecks.h"

#include <zov/PluginCall.h>
#include <zov/RunnerPool.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zov::client {
namespace {

using namespace std::chrono_literals;
using test::CaseName;
namespace fs = std::filesystem;

// 256 << 20 is 268435456 bytes, 256 MiB. The bomb test expects the message to read "256 MiB", so a
// change here needs a matching change to that expected text.
constexpr size_t limit = size_t{256} << 20;

// Only MemoryBound::Cgroup asks for a cgroup. Any other bound gets the same byte limit with
// useCgroup false.
MemoryLimit limitFor(MemoryBound bound) {
    return {.bytes = limit, .useCgroup = bound == MemoryBound::Cgroup};
}

// 120 s is far more than filling 256 MiB takes. A bomb therefore ends by the memory limit, and the
// tests can expect timedOut to stay false.
CallOptions options() {
    CallOptions callOptions;
    callOptions.timeLimit = 120s;
    return callOptions;
}

RunnerSettings runnerFor(MemoryBound bound) {
    return {.memoryLimit = limitFor(bound)};
}

// The memory cgroup directory of process `pid`, as /proc shows its path, under the usual mount
// points of v2 and of v1's memory hierarchy; none when it is in none of them.
std::optional<fs::path> memoryCgroupOf(pid_t pid) {
    // Each line of /proc/<pid>/cgroup reads "id:controllers:path", and v2's single line has empty
    // controllers. For example, "0::/a/zov-1-2-1" gives controllers "" and path "/a/zov-1-2-1",
    // and with root "/sys/fs/cgroup" that becomes "/sys/fs/cgroup/a/zov-1-2-1".
    std::istringstream lines(procFile(pid, "cgroup"));
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        // Roots are tried in order, and the first that holds the path as a cgroup (it has
        // cgroup.procs) wins. The root path "/" is refused, and the leaf must start with "zov-",
        // so only a runner's own cgroup is returned, never the enclosing host's.
        for (const char* root :
             {"/sys/fs/cgroup/memory", "/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
            if ((controllers.empty() || controllers.find("memory") != std::string::npos) &&
                fs::exists(fs::path(root + path) / "cgroup.procs") && path != "/" &&
                fs::path(path).filename().string().starts_with("zov-"))
                return fs::path(root + path);
        }
    }
    return std::nullopt;
}

// The start time of process `pid`, the 22nd field of its stat.
std::string startTime(pid_t pid) {
    const std::string stat = procFile(pid, "stat");
    // The second stat field is the command name in parentheses, and it may itself hold spaces or
    // ')'. Parsing from two past the last ')' skips ") " and starts at field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // The loop reads fields 3 to 22 and keeps the last one read. That is the 22nd field, or an
    // earlier one if stat runs short.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

// Skips a test of cgroups where the host can make none.
#define SKIP_WITHOUT_CGROUPS(bound)                                                                \
    if ((bound) == MemoryBound::Cgroup &&                                                          \
        RunnerProcess::start(runnerFor(bound)).memoryBound() != MemoryBound::Cgroup)               \
    GTEST_SKIP() << "no memory cgroup can be made here"

struct Bomb {
    const char* name;
    std::string body; // the method's body: it grows something without end
};

// The name is the test case's name: the bomb's name with a suffix for its bound.
struct BombUnderBound {
    std::string name;
    Bomb bomb;
    MemoryBound bound;
};

class MemoryBombs : public testing::TestWithParam<BombUnderBound> {};

TEST_P(MemoryBombs, EndAsMemoryLimitExceeded) {
    SKIP_WITHOUT_CGROUPS(GetParam().bound);
    const Outcome outcome = call(requestLine("return {m() {" + GetParam().bomb.body + "}};", "m"),
                                 options(), runnerFor(GetParam().bound));
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failure);
    EXPECT_TRUE(outcome.memoryLimitExceeded);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.memoryBound, GetParam().bound);
    EXPECT_EQ(outcome.memoryLimitBytes, limit);
    EXPECT_EQ(outcome.message, "The plugin runner was stopped: memory limit of 256 MiB exceeded");
    // A limit breach ends the runner with SIGKILL under either bound.
    EXPECT_TRUE(WIFSIGNALED(outcome.waitStatus()) && WTERMSIG(outcome.waitStatus()) == SIGKILL);
}

// Each bomb is paired with both bounds, so 3 bombs give 6 cases, e.g. "ArrayInCgroup" and
// "ArrayWatched".
std::vector<BombUnderBound> bombsUnderEachBound() {
    const Bomb bombs[] = {
        {"Array", "const a = []; for (let i = 0;; ++i) a.push(new Array(1 << 16).fill(i));"},
        {"String", "const a = []; for (let i = 0;; ++i) a.push(('' + i).padEnd(1 << 20, 'x'));"},
        {"TypedArrays", "const a = []; for (;;) a.push(new Float64Array(1 << 17).fill(1));"},
    };
    std::vector<BombUnderBound> rows;
    for (const Bomb& bomb : bombs) {
        rows.push_back({std::string(bomb.name) + "InCgroup", bomb, MemoryBound::Cgroup});
        rows.push_back({std::string(bomb.name) + "Watched", bomb, MemoryBound::Watched});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(PluginCall, MemoryBombs, testing::ValuesIn(bombsUnderEachBound()),
                         CaseName());

struct Bound {
    const char* name;
    MemoryBound bound;
};

class MemoryBounds : public testing::TestWithParam<Bound> {};

// The method allocates 64 arrays of 1 << 20 bytes, 64 MiB in all, a quarter of the limit, and
// returns 64.
TEST_P(MemoryBounds, LeaveACallUnderTheLimitAlone) {
    SKIP_WITHOUT_CGROUPS(GetParam().bound);
    // About 64 MiB, held until the method returns.
    const Outcome outcome = call(requestLine("return {m() { const a = [];"
                                             " for (let i = 0; i < 64; ++i)"
                                             " a.push(new Uint8Array(1 << 20).fill(i));"
                                             " return a.length; }};",
                                             "m"),
                                 options(), runnerFor(GetParam().bound));
    EXPECT_EQ(outcome.json, "64") << outcome.message;
    EXPECT_FALSE(outcome.memoryLimitExceeded);
    EXPECT_EQ(outcome.memoryBound, GetParam().bound);
}

// Each round kills a runner by its memory limit, then needs the pool's next runner to answer 41 +
// 1 = 42 under the same bound. The second round checks that the replacement is itself bounded and
// replaced in turn.
TEST_P(MemoryBounds, KeepThePoolServing) {
    SKIP_WITHOUT_CGROUPS(GetParam().bound);
    RunnerPool pool({.runner = runnerFor(GetParam().bound)});
    const std::string bomb = requestLine(
        "return {m() { const a = []; for (;;) a.push(new Array(1 << 16).fill(0)); }};", "m");
    const std::string ordinary = requestLine("return {m(x) { return x + 1; }};", "m", "41");
    for (int round = 0; round < 2; ++round) {
        const Outcome exceeded = pool.call(bomb, options());
        EXPECT_TRUE(exceeded.memoryLimitExceeded) << exceeded.message;
        const Outcome served = pool.call(ordinary, options());
        EXPECT_EQ(served.json, "42") << served.message;
        EXPECT_FALSE(served.memoryLimitExceeded);
        EXPECT_EQ(served.memoryBound, GetParam().bound);
    }
}

INSTANTIATE_TEST_SUITE_P(PluginCall, MemoryBounds,
                         testing::Values(Bound{"Cgroup", MemoryBound::Cgroup},
                                         Bound{"Watched", MemoryBound::Watched}),
                         CaseName());

TEST(MemoryLimit, ARunnersCgroupGoesWithIt) {
    RunnerProcess runner = RunnerProcess::start(runnerFor(MemoryBound::Cgroup));
    if (runner.memoryBound() != MemoryBound::Cgroup)
        GTEST_SKIP() << "no memory cgroup can be made here";
    const std::optional<fs::path> cgroup = memoryCgroupOf(runner.pid());
    ASSERT_TRUE(cgroup);
    EXPECT_TRUE(fs::exists(*cgroup));
    runner.kill();
    // The runner's cgroup directory must be gone once kill returns.
    EXPECT_FALSE(fs::exists(*cgroup));
}

// Cgroup names are built here as "zov-<pid>-<start time>-<n>". The test expects a new runner's
// start to remove the entry of a pid that has ended, and the entry whose pid is ours but whose
// start time is not. It expects the one matching both our pid and our start time to stay.
TEST(MemoryLimit, TheCgroupsOfEndedHostsAreRemoved) {
    RunnerProcess first = RunnerProcess::start(runnerFor(MemoryBound::Cgroup));
    if (first.memoryBound() != MemoryBound::Cgroup)
        GTEST_SKIP() << "no memory cgroup can be made here";
    const fs::path parent = memoryCgroupOf(first.pid())->parent_path();
    // A host that has ended: a child of ours, reaped.
    const pid_t ended = ::fork();
    if (ended == 0)
        _exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string ownStart = startTime(::getpid());
    const fs::path stale = parent / ("zov-" + std::to_string(ended) + "-" + ownStart + "-1");
    const fs::path reusedNumber = parent / ("zov-" + std::to_string(::getpid()) + "-1-1");
    const fs::path live =
        parent / ("zov-" + std::to_string(::getpid()) + "-" + ownStart + "-999999");
    // In a cgroup file system, mkdir makes a cgroup. Asserting here means the checks below judge
    // cgroups that did exist.
    for (const fs::path& cgroup : {stale, reusedNumber, live})
        ASSERT_EQ(::mkdir(cgroup.c_str(), 0755), 0) << cgroup;

    RunnerProcess second = RunnerProcess::start(runnerFor(MemoryBound::Cgroup));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(reusedNumber));
    EXPECT_TRUE(fs::exists(live));
    ::rmdir(live.c_str());
}

// A runner killed for want of memory under an enclosing cgroup's limit, not its own: a cgroup of
// the test's own under the host's, with a limit far below the runner's.
TEST(MemoryLimit, AnEnclosingLimitIsNotTheCallsOwn) {
    // This runner serves only to find the host's cgroup, the parent of its own, and is then
    // killed.
    RunnerProcess probe = RunnerProcess::start(runnerFor(MemoryBound::Cgroup));
    if (probe.memoryBound() != MemoryBound::Cgroup)
        GTEST_SKIP() << "no memory cgroup can be made here";
    const fs::path host = memoryCgroupOf(probe.pid())->parent_path();
    probe.kill();
    // The pid in the name keeps concurrent test processes from sharing one enclosing cgroup.
    const fs::path enclosing = host / ("zov-test-enclosing-" + std::to_string(::getpid()));
    ASSERT_EQ(::mkdir(enclosing.c_str(), 0755), 0) << enclosing;
    // memory.max exists only under v2. Otherwise the v1 files are used. 128 << 20 is 128 MiB, half
    // the runner's 256 MiB, so the enclosing limit is reached first. Swap is limited too, so that
    // memory cannot spill into swap instead.
    const bool unified = fs::exists(enclosing / "memory.max");
    std::ofstream(enclosing / (unified ? "memory.max" : "memory.limit_in_bytes")) << (128 << 20);
    if (!unified)
        std::ofstream(enclosing / "memory.memsw.limit_in_bytes") << (128 << 20);
    else
        std::ofstream(enclosing / "memory.swap.max") << 0;

    // cgroupParent places the runner's own cgroup under the enclosing one, not under the host's.
    const Outcome outcome = call(
        requestLine("return {m() { const a = []; for (;;) a.push(new Array(1 << 16).fill(0)); }};",
                    "m"),
        options(), {.memoryLimit = {.bytes = limit, .cgroupParent = enclosing}});
    ::rmdir(enclosing.c_str());
    // Without a cgroup under the enclosing one, the runner would not be bound by its limit, and
    // the checks below would mean nothing.
    if (outcome.memoryBound != MemoryBound::Cgroup)
        GTEST_SKIP() << "the enclosing cgroup could not hold a runner's cgroup";
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failure);
    // The runner's own 256 MiB was never reached. The message tells this system kill apart from
    // the limit being exceeded.
    EXPECT_FALSE(outcome.memoryLimitExceeded);
    EXPECT_EQ(outcome.message,
              "The plugin runner was stopped by the system for want of memory, within its own "
              "limit");
}

struct Parent {
    const char* name;
    std::string path;
};

class UnusableParents : public testing::TestWithParam<Parent> {};

// Each parent cannot hold a runner's memory cgroup: a path that does not exist, a directory
// outside any cgroup file system, and a v1 hierarchy without the memory controller. The call still
// succeeds, with its memory watched instead.
TEST_P(UnusableParents, LeaveTheRunnerToTheWatch) {
    const Outcome outcome =
        call(requestLine("return {m() { return 5; }};", "m"), options(),
             {.memoryLimit = {.bytes = limit, .cgroupParent = GetParam().path}});
    EXPECT_EQ(outcome.json, "5") << outcome.message;
    EXPECT_EQ(outcome.memoryBound, MemoryBound::Watched);
}

INSTANTIATE_TEST_SUITE_P(
    MemoryLimit, UnusableParents,
    testing::Values(Parent{"Missing", "/nonexistent/cgroup"}, Parent{"NotACgroup", "/tmp"},
                    Parent{"WithoutTheMemoryController", "/sys/fs/cgroup/pids"}),
    CaseName());

// A limit of 0 bytes sets no bound at all, and the outcome reports 0 as its limit.
TEST(MemoryLimit, ZeroIsNoLimit) {
    const Outcome outcome = call(requestLine("return {m() { return 6; }};", "m"), options(),
                                 {.memoryLimit = {.bytes = 0}});
    EXPECT_EQ(outcome.json, "6") << outcome.message;
    EXPECT_EQ(outcome.memoryBound, MemoryBound::None);
    EXPECT_EQ(outcome.memoryLimitBytes, 0u);
}

} // namespace
} // namespace zov::client
