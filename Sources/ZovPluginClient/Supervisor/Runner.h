#pragma once

// One runner process as the supervisor keeps it, from its start to its end.

#include "ChildProcess.h"
#include "RunnerEnd.h"
#include "RunnerMemory.h"
#include "UniqueFd.h"

#include <zov/PluginCall.h>
#include <zov/RunnerSettings.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace zov::client {

class PoolStock;
class Supervisor;
class Template;

class Runner {
public:
    using Clock = std::chrono::steady_clock;

    // Where a runner is in its life. The state says who may use its streams; the supervisor's
    // mutex guards it.
    enum class State {
        Waiting, // started ahead of time, in a pool's stock: nobody uses its streams
        Lent,    // in a call: only the caller's thread uses its streams
        Ending,  // its call returned at the final line: the supervisor drains its streams and
                 // judges its end
        Reaped,  // ended, and reaped by the supervisor: its end is known
    };

    // Starts a runner with `settings`: its pipes (or with `streams` the caller's descriptors,
    // input, output and error, for its standard streams), its memory bound, the process. Called
    // on the supervisor's thread only, since a runner's parent-death signal follows the thread
    // that started it. Throws std::system_error.
    static std::shared_ptr<Runner> launch(const RunnerSettings& settings,
                                          const int* streams = nullptr);
    // Forks a runner from a template that stands, with the memory bound that `settings` asks
    // for: the template's child is the host's. Its standard streams are pipes to the host, or
    // with `streams` the caller's own descriptors (input, output, error), of which the runner gets
    // copies. On the supervisor's thread only. None when the template refused or failed.
    static std::shared_ptr<Runner> fork(Template& from, const RunnerSettings& settings,
                                        const int* streams = nullptr);

    Runner(ChildProcess child, std::unique_ptr<RunnerMemory> memory, UniqueFd inputEnd,
           UniqueFd outputEnd, UniqueFd errorsEnd);
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    pid_t pid() const { return child_.pid(); }
    // Polls readable once the runner has ended; open as long as this object lives.
    int processFd() const { return child_.processFd(); }
    const RunnerMemory& memory() const { return *memory_; }
    // Sends SIGKILL, unless the runner has been reaped: any thread, any state.
    void kill() const { child_.kill(); }
    // Whether this is a forked child's copy of a runner of the process that forked it.
    bool isForeign() const { return !child_.isOwnedHere(); }

    // The host's ends of the runner's standard input, output and error; closed (-1) by whoever
    // holds the runner in its state, never while another may use them.
    UniqueFd input;
    UniqueFd output;
    UniqueFd errors;

private:
    friend class Supervisor;

    // What the supervisor keeps of a runner whose call returned at its final line.
    struct Ending {
        int expectedStatus;          // 0 after a result line, 1 after an error line
        Clock::time_point callStart; // when its call began
        Clock::time_point deadline;  // killed if it has not ended by then
        std::chrono::milliseconds grace;
        std::function<void(const RunnerExit&)> onExit;
        std::promise<RunnerExit> promise;
        RunnerExit exit; // its problem and standard error, as they are learnt
    };

    // The rest belongs to the supervisor, under its mutex.
    ChildProcess child_;
    std::unique_ptr<RunnerMemory> memory_;
    State state_ = State::Lent;
    PoolStock* stock_ = nullptr; // the stock it waits in
    std::optional<RunnerEnd> end_;
    std::optional<Ending> ending_;
};

} // namespace zov::client
