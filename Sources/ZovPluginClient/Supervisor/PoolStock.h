#pragma once

// The runners that one pool keeps waiting, and when it wants more.

#include "Runner.h"
#include "Template.h"

#include <zov/PluginCall.h>
#include <zov/RunnerPool.h>
#include <zov/RunnerSettings.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zov::client {

class RunnerProcess;

class PoolStock {
public:
    using Clock = std::chrono::steady_clock;

    // After a start that failed, or a runner that died while it waited, the stock waits this long
    // before it starts the next: a broken runner must not make the pool start runners in a loop.
    // Calls meanwhile start runners themselves, and report their failures.
    static constexpr auto pause = std::chrono::milliseconds(100);

    // A stock of `waiting` runners started with `settings` as `start` says, registered with this
    // process's supervisor, which starts the first at once.
    PoolStock(RunnerSettings settings, size_t waiting, RunnerStart start = RunnerStart::Template);
    // The supervisor stops starting runners for it, and kills and reaps those still waiting.
    ~PoolStock();
    PoolStock(const PoolStock&) = delete;
    PoolStock& operator=(const PoolStock&) = delete;

    // A runner that has never been given a request: a waiting one, or one started now when none
    // waits (forked from the template when it stands, else cold). Its replacement starts at once.
    // Throws std::system_error when no runner can be started.
    RunnerProcess take();
    // One call on such a runner; its replacement starts only once the call has returned, so that
    // an engine starting up does not compete with it.
    Outcome call(std::string_view request, const CallOptions& options);

    // The processes of the runners waiting now, oldest first.
    std::vector<pid_t> waitingRunners() const;

    // Whether this stock was made by another process: one that forked this one, whose runners
    // are none of this process's business.
    bool isForeign() const;

    // A runner of the stock's kind with the caller's descriptors for its standard streams
    // (RunnerPool::runWithStreams), waiting for the template to stand when the stock forks from
    // one; the runner's wait status once it has ended.
    int runWithStreams(int input, int output, int errors);

    const RunnerSettings settings;
    const size_t target;
    const RunnerStart start;

private:
    friend class Supervisor;

    // A runner started now: forked from the template when one stands, else cold.
    RunnerProcess startNow();

    // How many more runners it wants, and whether it waits before it starts the next.
    size_t wanted() const;
    bool isPaused(Clock::time_point now) const { return now < pausedUntil_; }

    // The rest belongs to the supervisor, under its mutex.
    std::deque<std::shared_ptr<Runner>> waiting_; // oldest first
    size_t takenByCalls_ = 0; // runners taken by calls that have not returned: not replaced yet
    Clock::time_point pausedUntil_{};
    bool closed_ = false;
    bool restocking_ = false; // the supervisor starts a runner for it, without the lock
    std::optional<Template::Key> templateKey_; // the template it forks from, when it does
    const pid_t owner_;
};

} // namespace zov::client
