// The library's one thread: every runner, started, pooled, watched and reaped, is its business,
// and a host that forks gets one of its own in the child.

#include "RunnerChecks.h"

#include <zov/PluginCall.h>
#include <zov/RunnerPool.h>

#include <gtest/gtest.h>

#include <future>
#include <sys/wait.h>
#include <unistd.h>

namespace zov::client {
namespace {

using namespace std::chrono_literals;

CallOptions withTimeLimit() {
    CallOptions options;
    options.timeLimit = 60s;
    return options;
}

// ThreadSanitizer cannot run threads in the child of a process that has threads.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "ThreadSanitizer cannot run a forked host"
#else
#define SKIP_UNDER_THREAD_SANITIZER()
#endif

// Runs `body` in a forked child of this process and gives its exit status: 0 when the body
// returned true. The child starts with one thread, this one, whatever threads this process has.
int inForkedChild(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0)
        _exit(body() ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Supervisor, IsTheLibrarysOnlyThread) {
    SKIP_UNDER_THREAD_SANITIZER();
    const int status = inForkedChild([] {
        const int before = threadsOf(::getpid());
        std::promise<void> ended;
        CallOptions options = withTimeLimit();
        options.onExit = [&](const RunnerExit&) { ended.set_value(); };
        // A cold call, a runner the host watches itself, a pool that keeps two runners: all of
        // them served by one thread.
        const Outcome cold = call(requestLine("return {m() { return 1; }};", "m"), options);
        ended.get_future().wait();
        const Outcome watched = call(requestLine("return {m() { return 2; }};", "m"),
                                     withTimeLimit(), {.memoryLimit = {.useCgroup = false}});
        RunnerPool pool({.waiting = 2});
        const Outcome pooled =
            pool.call(requestLine("return {m() { return 3; }};", "m"), withTimeLimit());
        eventually([&] { return pool.waitingRunners().size() == 2; });
        return cold.json == "1" && watched.json == "2" &&
               watched.memoryBound == MemoryBound::Watched && pooled.json == "3" &&
               threadsOf(::getpid()) == before + 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(Supervisor, AForkedHostCallsAgainInTheChild) {
    SKIP_UNDER_THREAD_SANITIZER();
    RunnerPool pool;
    const std::string request = requestLine("return {m(x) { return x * 2; }};", "m", "21");
    ASSERT_EQ(pool.call(request, withTimeLimit()).json, "42");
    ASSERT_EQ(call(request, withTimeLimit()).json, "42");
    ASSERT_TRUE(eventually([&] { return pool.waitingRunners().size() == 1; }));
    const pid_t parentsRunner = pool.waitingRunners().front();

    const int status = inForkedChild([&] {
        // The parent's supervisor and its runners are not the child's: a cold call and the
        // pool's next call start runners of the child's own.
        const Outcome cold = call(request, withTimeLimit());
        const Outcome pooled = pool.call(request, withTimeLimit());
        return cold.json == "42" && pooled.json == "42" && cold.waitStatus() == 0 &&
               pooled.waitStatus() == 0;
    });
    EXPECT_EQ(status, 0);
    // The child left the parent's runner alone: it still waits for the parent's call.
    EXPECT_TRUE(waitsForItsRequest(parentsRunner));
    EXPECT_EQ(pool.waitingRunners(), std::vector<pid_t>{parentsRunner});
    EXPECT_EQ(pool.call(request, withTimeLimit()).json, "42");
}

} // namespace
} // namespace zov::client
