#pragma once

// A runner lent to one call: the caller's handle on a process that the supervisor owns.

#include "Runner.h"

#include <zov/PluginCall.h>
#include <zov/RunnerSettings.h>

#include <chrono>
#include <future>
#include <memory>
#include <sys/types.h>

namespace zov::client {

class RunnerProcess {
public:
    using Clock = std::chrono::steady_clock;

    // How long a runner may take to end after its final line before it is killed.
    static constexpr auto endGrace = std::chrono::seconds(5);

    // Starts a runner with `settings`, on the supervisor's thread: it creates its engine,
    // confines itself and then waits for its request line, and it ends when the host does, even
    // when the host is killed. Its environment is the host's without the JSC_* variables that
    // tune the engine. Throws std::system_error when it cannot be started.
    static RunnerProcess start(const RunnerSettings& settings = {});

    // A runner that the supervisor lends to the caller.
    explicit RunnerProcess(std::shared_ptr<Runner> runner);
    RunnerProcess(RunnerProcess&&) noexcept = default;
    RunnerProcess& operator=(RunnerProcess&& other) noexcept;
    // A runner still lent is killed, and its end awaited.
    ~RunnerProcess();

    pid_t pid() const { return runner_->pid(); }
    // A descriptor that polls readable once the process has ended.
    int processFd() const { return runner_->processFd(); }
    // Our ends of the runner's standard input, output and error; -1 once closed.
    int input() const { return runner_->input.get(); }
    int output() const { return runner_->output.get(); }
    int errors() const { return runner_->errors.get(); }
    void closeInput() { runner_->input.reset(); }
    void closeOutput() { runner_->output.reset(); }
    void closeErrors() { runner_->errors.reset(); }

    // Whether the process has ended, without waiting for it.
    bool hasExited() const;
    // Waits until the process has ended and the supervisor has reaped it.
    RunnerEnd wait();
    // Ends the process at once and waits for it, as wait() does.
    RunnerEnd kill();

    // What holds the runner to its memory limit, and the limit in bytes (zero: none).
    MemoryBound memoryBound() const { return runner_->memory().bound(); }
    size_t memoryLimit() const { return runner_->memory().limit(); }

    // Lets the runner use at most `timeLimit` more CPU time, and a second to spare: the kernel
    // then kills it even when the host that should have stopped it at its time limit has died.
    // Nothing for a zero time limit.
    void limitCpuTime(std::chrono::milliseconds timeLimit);

    // Gives the runner back to the supervisor at its final line (`expectedStatus` 0 after a
    // result line, 1 after an error line): its end is drained and judged in the background, and
    // it is killed when it has not ended within endGrace. `callStart` is when the call began;
    // `onExit` is called on the supervisor's thread with what the future gets.
    std::shared_future<RunnerExit> endInBackground(int expectedStatus, Clock::time_point callStart,
                                                   std::function<void(const RunnerExit&)> onExit);

private:
    void end() noexcept;

    std::shared_ptr<Runner> runner_; // none once given back
};

} // namespace zov::client
