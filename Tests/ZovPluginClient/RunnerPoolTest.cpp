// Runners started ahead of time serve calls exactly as cold ones do.

#include "CaseName.h"
#include "Exchange.h"
#include "PoolStock.h"
#include "RunnerChecks.h"

#include <zov/RunnerPool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace zov::client {
namespace {

using namespace std::chrono_literals;

// Gives every test here the same base options: the fetch handler passed in (empty by default), a
// time limit of 60 s and a transcriptBytes of 1 << 20, which is 1,048,576.
CallOptions withFetches(FetchHandler onFetch = {}) {
    CallOptions callOptions;
    callOptions.onFetch = std::move(onFetch);
    callOptions.timeLimit = 60s;
    callOptions.transcriptBytes = 1 << 20;
    return callOptions;
}

// The pool fills in the background, so this polls. A runner counts only when it shows syscall 0 on
// fd 0x0 in /proc/PID/syscall, which is what waitsForItsRequest reads. So three pids that exist
// but are still starting do not pass.
TEST(RunnerPool, KeepsTheConfiguredNumberOfRunnersWaitingForTheirRequest) {
    RunnerPool pool({.waiting = 3});
    ASSERT_TRUE(eventually([&] {
        const std::vector<pid_t> pids = pool.waitingRunners();
        return pids.size() == 3 && std::all_of(pids.begin(), pids.end(), waitsForItsRequest);
    }));
}

TEST(RunnerPool, ACallMatchesAColdCallLineForLine) {
    RunnerPool pool;
    // The plugin returns a non-ASCII character and a slash next to the fetched reply, so the way
    // each runner encodes its answer is compared too.
    const std::string plugin =
        "return {m(input) { const r = zov.session.fetch('u/' + input);"
        " if (r.fail) throw {state: {why: r.fail}}; return [r, '\\u00e9/']; }};";
    // There is one round per fetch reply: a plain object, a `fail` reply that the plugin rethrows
    // as a thrown state, and an `error` reply. In each round the pooled call must match a cold
    // client::call in transcript, wait status and kind, and must not be a Failure.
    for (const char* reply : {R"({"ok":1})", R"({"fail":"no"})", R"({"error":"denied"})"}) {
        const std::string request = requestLine(plugin, "m", "7");
        // The handler ignores the requested name and gives both calls the same reply for this
        // round.
        const auto answer = [&](const std::string&) { return std::optional<std::string>(reply); };
        const Outcome cold = client::call(request, withFetches(answer));
        const Outcome warm = pool.call(request, withFetches(answer));
        EXPECT_EQ(warm.transcript, cold.transcript) << reply;
        EXPECT_EQ(warm.waitStatus(), cold.waitStatus()) << reply;
        EXPECT_EQ(warm.kind, cold.kind) << reply;
        EXPECT_NE(warm.kind, Outcome::Kind::Failure) << warm.message;
    }
}

TEST(RunnerPool, NeverHandsOutARunnerTwice) {
    // Six takes from a stock built with 2, so most runners taken are replacements. A pid inserted
    // twice would mean one runner was handed out twice.
    PoolStock pool({}, 2);
    std::set<pid_t> seen;
    for (int i = 0; i < 6; ++i) {
        RunnerProcess runner = pool.take();
        EXPECT_TRUE(seen.insert(runner.pid()).second);
        EXPECT_FALSE(runner.hasExited());
        // Each taken runner is used up by its own call. The answer 1 shows it was still able to
        // serve, not merely alive.
        const Outcome outcome = client::call(
            std::move(runner), requestLine("return {m() { return 1; }};", "m"), withFetches());
        EXPECT_EQ(outcome.json, "1") << outcome.message;
    }
}

TEST(RunnerPool, ReplacesARunnerThatDiedWhileWaiting) {
    RunnerPool pool({.waiting = 2});
    ASSERT_TRUE(eventually([&] { return pool.waitingRunners().size() == 2; }));
    const pid_t victim = pool.waitingRunners().front();
    // The victim is killed while it waits. The pool must bring the count back to two without that
    // pid.
    ASSERT_EQ(::kill(victim, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] {
        const std::vector<pid_t> pids = pool.waitingRunners();
        return pids.size() == 2 && std::find(pids.begin(), pids.end(), victim) == pids.end();
    }));
    // Reaped, not left as a zombie.
    EXPECT_TRUE(eventually([&] { return isGone(victim); }));
    // Shows that the refilled pool still serves.
    const Outcome outcome =
        pool.call(requestLine("return {m() { return 2; }};", "m"), withFetches());
    EXPECT_EQ(outcome.json, "2") << outcome.message;
}

// The pids are read while the pool lives and checked right after its scope ends, without polling.
// So the destructor must have reaped both runners by the time it returns, because an unreaped
// zombie still answers kill(pid, 0).
TEST(RunnerPool, StopsAndReapsItsWaitingRunnersWhenItGoes) {
    std::vector<pid_t> pids;
    {
        RunnerPool pool({.waiting = 2});
        ASSERT_TRUE(eventually([&] { return pool.waitingRunners().size() == 2; }));
        pids = pool.waitingRunners();
    }
    for (const pid_t pid : pids)
        EXPECT_TRUE(isGone(pid)) << pid;
}

TEST(RunnerPool, AppliesTheCallersTimeLimit) {
    RunnerPool pool;
    CallOptions callOptions = withFetches();
    callOptions.timeLimit = 300ms;
    // The plugin loops forever, so only the caller's 300 ms can end it, long before the 60 s that
    // withFetches sets. The outcome must be a Failure with timedOut set.
    const Outcome outcome =
        pool.call(requestLine("return {m() { for (;;) {} }};", "m"), callOptions);
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failure);
    EXPECT_TRUE(outcome.timedOut);
}

class CallersAtOnce : public testing::TestWithParam<RunnerStartCase> {};

// Eight threads share two waiting runners: each call gets its own runner and its own answer.
TEST_P(CallersAtOnce, EachGetTheirOwnAnswer) {
    RunnerPool pool({.waiting = 2, .start = GetParam().start});
    std::vector<std::thread> callers;
    std::atomic<int> correct = 0;
    for (int thread = 0; thread < 8; ++thread) {
        callers.emplace_back([&, thread] {
            for (int i = 0; i < 20; ++i) {
                // The value is unique across all threads: for example, thread 3's call 7 sends
                // 3007. An answer that went to the wrong caller would not match.
                const int value = thread * 1000 + i;
                const Outcome outcome = pool.call(
                    requestLine("return {m(x) { return x; }};", "m", std::to_string(value)),
                    withFetches());
                correct += outcome.json == std::to_string(value);
            }
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    // 8 threads × 20 calls = 160.
    EXPECT_EQ(correct, 160);
}

INSTANTIATE_TEST_SUITE_P(RunnerPool, CallersAtOnce,
                         testing::Values(RunnerStartCase{"ForkedFromATemplate",
                                                         RunnerStart::Template},
                                         RunnerStartCase{"StartedCold", RunnerStart::Cold}),
                         test::CaseName());

TEST(RunnerPool, ReportsARunnerThatCannotBeStarted) {
    // The command cannot be executed, so take() must throw std::system_error. The failed start
    // must leave nothing counted as waiting.
    PoolStock pool({.command = {"/nonexistent/ZovPluginHost"}}, 1);
    EXPECT_THROW(pool.take(), std::system_error);
    EXPECT_TRUE(pool.waitingRunners().empty());
}

} // namespace
} // namespace zov::client
