// Runners forked from a template: each one as alone as a runner started for its call, with
// randomness of its own and nothing of the calls before it, and the template itself replaced
// whatever befalls it.

#include "CaseName.h"
#include "RunnerChecks.h"

#include <zov/PluginCall.h>
#include <zov/RunnerPool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

namespace zov::client {
namespace {

using namespace std::chrono_literals;
using test::CaseName;

CallOptions withTimeLimit() {
    CallOptions options;
    options.timeLimit = 60s;
    return options;
}

// The template runners of this process: its children started with --template, which, unlike the
// runners they fork (of the same command line), are not confined.
std::vector<pid_t> templatesOfThisProcess() {
    std::vector<pid_t> found;
    // Scans every process. One that exits during the scan gives empty /proc files, so rfind finds
    // no ')' and it is skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (!std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        const pid_t pid = std::stoi(name);
        const std::string stat = procFile(pid, "stat");
        // The process name in stat is in parentheses and may itself hold ')' or spaces, so the
        // last ')' is searched for. For example, "123 (name) S 456 ..." gives state "S" and parent
        // 456.
        const size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(nameEnd + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        std::string commandLine = procFile(pid, "cmdline");
        // cmdline separates arguments with NULs, the last one included, so "... --template\0"
        // becomes "... --template " and the match needs the trailing space.
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        // Only live children of this test process count. "Seccomp:\t0" means no seccomp filter,
        // which excludes the forked runners; they share the command line but show mode 2.
        if (parent == ::getpid() && state != "Z" && commandLine.ends_with(" --template ") &&
            procFile(pid, "status").find("\nSeccomp:\t0\n") != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

bool isForkedFromATemplate(pid_t pid) {
    // The same command line under seccomp mode 2 (filter) is what sets a forked runner apart from
    // its template.
    return hasATemplatesCommandLine(pid) &&
           procFile(pid, "status").find("\nSeccomp:\t2\n") != std::string::npos;
}

// The one template of this process, once it stands and the pool's waiting runner is its child.
pid_t theTemplate(RunnerPool& pool) {
    // One call must first answer 1. Then polling waits until exactly one template exists and the
    // newest waiting runner (back) is forked from it. On timeout, found stays -1, which the
    // callers reject with ASSERT_GT.
    EXPECT_EQ(pool.call(requestLine("return {m() { return 1; }};", "m"), withTimeLimit()).json,
              "1");
    pid_t found = -1;
    EXPECT_TRUE(eventually([&] {
        const std::vector<pid_t> waiting = pool.waitingRunners();
        const std::vector<pid_t> templates = templatesOfThisProcess();
        found = templates.size() == 1 ? templates.front() : -1;
        return found > 0 && !waiting.empty() && isForkedFromATemplate(waiting.back());
    }));
    return found;
}

TEST(TemplateRunners, DrawRandomnessOfTheirOwn) {
    RunnerPool pool({.waiting = 2});
    const std::string request = requestLine("return {m() { return Math.random(); }};", "m");
    constexpr int calls = 10'000;
    constexpr int buckets = 20;
    std::set<std::string> seen;
    std::vector<int> counts(buckets);
    // 10,000 calls through two waiting runners. Runners that started from the same random state
    // would repeat values, which the set reports as "drawn twice".
    for (int i = 0; i < calls; ++i) {
        const Outcome outcome = pool.call(request, withTimeLimit());
        ASSERT_EQ(outcome.kind, Outcome::Kind::Result) << outcome.message;
        EXPECT_TRUE(seen.insert(outcome.json).second) << "drawn twice: " << outcome.json;
        const double value = std::stod(outcome.json);
        ASSERT_TRUE(value >= 0 && value < 1) << outcome.json;
        // A value in [0, 1) times 20 picks bucket 0 to 19. For example, 0.537 gives 10.74, which
        // is bucket 10.
        ++counts[static_cast<size_t>(value * buckets)];
    }
    // Pearson's chi-squared over the buckets, 19 degrees of freedom: a uniform source exceeds
    // 60 about once in a million runs.
    const double expected = static_cast<double>(calls) / buckets;
    double chiSquared = 0;
    for (const int count : counts)
        chiSquared += (count - expected) * (count - expected) / expected;
    EXPECT_LT(chiSquared, 60) << "first values far from uniform";
}

TEST(TemplateRunners, HaveAMathRandomThatScriptsTakeForTheBuiltIn) {
    // Everything a script can read of Math.random must come out the same from a forked runner as
    // from a cold one. That includes its name, length, source text, property descriptor, behaviour
    // under `new`, prototype, own properties, and the range and number of distinct values among
    // 1,000 draws.
    const std::string request = requestLine(R"(return {m() {
        const descriptor = Object.getOwnPropertyDescriptor(Math, 'random');
        let constructed;
        try { new Math.random(); constructed = 'constructed'; } catch (error) { constructed = error.name; }
        const values = Array.from({length: 1000}, () => Math.random());
        return [typeof Math.random, Math.random.name, Math.random.length, String(Math.random),
                Function.prototype.toString.call(Math.random), descriptor.writable,
                descriptor.enumerable, descriptor.configurable, constructed,
                Object.hasOwn(Math.random, 'prototype'),
                Object.getPrototypeOf(Math.random) === Function.prototype,
                Object.getOwnPropertyNames(Math.random).sort(),
                values.every((value) => value >= 0 && value < 1 && typeof value === 'number'),
                new Set(values).size];
    }};)",
                                            "m");
    RunnerPool pool;
    const Outcome forked = pool.call(request, withTimeLimit());
    const Outcome cold = call(request, withTimeLimit());
    ASSERT_EQ(cold.kind, Outcome::Kind::Result) << cold.message;
    EXPECT_EQ(forked.json, cold.json);
    EXPECT_EQ(forked.transcript, cold.transcript);
}

// A plugin that changes what a plugin can change, and the next call, which must not see it.
struct Change {
    const char* name;
    const char* body;
};

class ChangesOfOneCall : public testing::TestWithParam<Change> {};

// What a plugin can see of the state that the changes touch.
constexpr const char* look = R"(return {m() {
    let parsed;
    try { parsed = JSON.parse('[1]').length; } catch (error) { parsed = String(error); }
    return {
        global: typeof leftBehind,
        arrayMap: [1, 2].map((x) => x * 2).join(),
        arrayMapText: String(Array.prototype.map),
        objectProto: Object.getOwnPropertyNames(Object.prototype).sort().join(),
        stringify: JSON.stringify({a: [1, '/']}),
        parsed,
        dateFormat: new Intl.DateTimeFormat('en-US', {timeZone: 'UTC'}).format(0),
        numberFormat: (1234.5).toLocaleString('de-DE'),
        random: String(Math.random),
        randomInRange: Math.random() < 1,
        fetchBridge: typeof __sessionFetch,
        zovFetch: typeof zov.session.fetch,
        zovFrozen: Object.isFrozen(zov) && Object.isFrozen(zov.session),
        globals: Object.getOwnPropertyNames(globalThis).sort().join(),
    };
}};)";

TEST_P(ChangesOfOneCall, DoNotReachTheNext) {
    RunnerPool pool;
    const std::string lookRequest = requestLine(look, "m");
    // The pristine look, then the change, then the same look on the same pool. Equal JSON shows
    // that nothing the change did reached the runner that served the later call.
    const Outcome pristine = pool.call(lookRequest, withTimeLimit());
    ASSERT_EQ(pristine.kind, Outcome::Kind::Result) << pristine.message;
    // Each body runs before 'changed' is returned. The Json case replaces JSON.stringify, which is
    // why the existing comment allows the call to end as a plugin's error.
    const std::string change =
        std::string("return {m() {\n") + GetParam().body + "\nreturn 'changed';\n}};";
    // A call whose changes break its own result fails as a plugin's error does, and leaves its
    // runner all the same.
    const Outcome changed = pool.call(requestLine(change, "m"), withTimeLimit());
    ASSERT_NE(changed.kind, Outcome::Kind::Failure) << changed.message;
    const Outcome after = pool.call(lookRequest, withTimeLimit());
    EXPECT_EQ(after.json, pristine.json);
}

// Each case targets fields of `look`: a new global, patched Array and Object prototypes, a
// replaced JSON, Intl caches filled for another locale and time zone, a locked Math.random, the
// fetch bridge, and a heap holding 100,000 objects.
INSTANTIATE_TEST_SUITE_P(
    TemplateRunners, ChangesOfOneCall,
    testing::Values(
        Change{"AGlobal", "globalThis.leftBehind = 1;"},
        Change{"ABuiltInPrototype", "Array.prototype.map = function () { return ['patched']; };"
                                    "Object.prototype.polluted = 1;"},
        Change{"Json", "JSON.stringify = () => 'patched'; delete JSON.parse;"
                       "globalThis.JSON = {stringify: () => 'replaced'};"},
        Change{"IntlCaches",
               "for (let i = 0; i < 100; ++i) new Intl.DateTimeFormat('fr', {timeZone: "
               "'Asia/Tokyo'}).format(i);"
               "Intl.DateTimeFormat.prototype.format = () => 'patched';"
               "Number.prototype.toLocaleString = () => 'patched';"},
        Change{"MathRandom", "Math.random = () => 2; Object.defineProperty(Math, 'random', "
                             "{value: () => 3, writable: false, configurable: false});"},
        Change{"TheFetchBridge",
               "globalThis.__sessionFetch = () => 'patched'; delete globalThis.__sessionFetch;"},
        Change{"TheHeap", "globalThis.kept = Array.from({length: 100000}, (_, i) => ({i}));"}),
    CaseName());

TEST(TemplateRunners, ForkFromATemplateWithOneThread) {
    RunnerPool pool({.waiting = 2});
    const pid_t standing = theTemplate(pool);
    ASSERT_GT(standing, 0);
    // The allocator's thread is stopped while the template waits to fork.
    EXPECT_EQ(threadsOf(standing), 1);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(threadsOf(standing), 1);
}

TEST(TemplateRunners, ForkRunnersIntoTheirOwnMemoryCgroup) {
    RunnerPool pool({.waiting = 1});
    const pid_t standing = theTemplate(pool);
    ASSERT_GT(standing, 0);
    std::vector<pid_t> waiting;
    // Waits for the waiting runner to be blocked on its request before its cgroup file is read.
    ASSERT_TRUE(eventually([&] {
        waiting = pool.waitingRunners();
        return waiting.size() == 1 && waitsForItsRequest(waiting.front());
    }));
    const std::string cgroups = procFile(waiting.front(), "cgroup");
    // If the runner's /proc/PID/cgroup is identical to the template's, the runner got no cgroup of
    // its own, and the test skips instead of failing.
    if (procFile(standing, "cgroup") == cgroups)
        GTEST_SKIP() << "no memory cgroup can be made here";
    // Its own, made for it, which the template is not in.
    EXPECT_NE(cgroups.find("/zov-"), std::string::npos) << cgroups;
    EXPECT_EQ(procFile(standing, "cgroup").find("/zov-"), std::string::npos);
}

// What befalls a template, and how the pool's calls fare meanwhile and after.
struct Mishap {
    const char* name;
    int signal;
};

class TemplateMishaps : public testing::TestWithParam<Mishap> {};

TEST_P(TemplateMishaps, LeaveThePoolServing) {
    RunnerPool pool({.waiting = 1});
    const pid_t first = theTemplate(pool);
    ASSERT_GT(first, 0);
    // The signal is sent to the template itself, not to a runner.
    ASSERT_EQ(::kill(first, GetParam().signal), 0);
    // The calls go on: on waiting runners, on cold ones while no template stands, on a new
    // template's.
    for (int i = 0; i < 10; ++i) {
        const Outcome outcome = pool.call(
            requestLine("return {m(x) { return x; }};", "m", std::to_string(i)), withTimeLimit());
        EXPECT_EQ(outcome.json, std::to_string(i)) << outcome.message;
    }
    // Afterwards exactly one template must stand, and it must have another pid.
    EXPECT_TRUE(eventually([&] {
        const std::vector<pid_t> templates = templatesOfThisProcess();
        return templates.size() == 1 && templates.front() != first;
    }));
    // In the Stopped case SIGSTOP does not end the process, so isGone can only become true if the
    // pool ends and reaps the old template itself.
    EXPECT_TRUE(eventually([&] { return isGone(first); })) << "the old template was not reaped";
}

INSTANTIATE_TEST_SUITE_P(TemplateRunners, TemplateMishaps,
                         testing::Values(Mishap{"Killed", SIGKILL}, Mishap{"Stopped", SIGSTOP},
                                         Mishap{"Terminated", SIGTERM}),
                         CaseName());

TEST(TemplateRunners, AreReplacedAfterAThousandChildren) {
    RunnerPool pool({.waiting = 2});
    const pid_t first = theTemplate(pool);
    ASSERT_GT(first, 0);
    const std::string request = requestLine("return {m() { return 1; }};", "m");
    // 1,100 calls give a margin over the thousand forks in the test's name. After that, the first
    // template must be gone and exactly one other must stand.
    for (int i = 0; i < 1100; ++i)
        ASSERT_EQ(pool.call(request, withTimeLimit()).json, "1");
    EXPECT_TRUE(eventually([&] {
        const std::vector<pid_t> templates = templatesOfThisProcess();
        return templates.size() == 1 && templates.front() != first && isGone(first);
    }));
}

TEST(TemplateRunners, KeepOneTemplateForEachChoiceOfJit) {
    // The two pools differ only in jit. After three calls each there must be exactly two templates
    // in total: no template per call, and neither jit choice served by the other's template.
    RunnerPool interpreted({.runner = {.jit = false}});
    RunnerPool compiled({.runner = {.jit = true}});
    const std::string request = requestLine("return {m() { return 1; }};", "m");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(interpreted.call(request, withTimeLimit()).json, "1");
        EXPECT_EQ(compiled.call(request, withTimeLimit()).json, "1");
    }
    EXPECT_TRUE(eventually([&] { return templatesOfThisProcess().size() == 2; }));
}

} // namespace
} // namespace zov::client
