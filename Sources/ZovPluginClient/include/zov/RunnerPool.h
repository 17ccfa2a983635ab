#pragma once

// Runners started ahead of time, so that a call does not wait for the engine
// to start: each runner creates its context, confines itself and then waits
// for its request.

#include <zov/PluginCall.h>
#include <zov/PluginClientExport.h>
#include <zov/RunnerSettings.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zov::client {

// How a pool starts its runners.
enum class RunnerStart {
    // Forked from a template: a runner process of the library's that has started its engine
    // once and forks a fresh runner for each call, each one confined and alone exactly as a cold
    // runner is. Until the template stands (and when it cannot), runners start cold.
    Template,
    // Each one a new process that starts its engine itself.
    Cold,
};

class ZOV_PLUGIN_CLIENT_EXPORT RunnerPool {
public:
    struct Options {
        // How every runner of the pool is started: settled before any call, so the pool's and
        // not the call's.
        RunnerSettings runner = {};
        // How many started runners wait for a call.
        size_t waiting = 1;
        RunnerStart start = RunnerStart::Template;
    };

    // Starts the first runners in the background at once.
    explicit RunnerPool(Options options);
    RunnerPool() : RunnerPool(Options{}) {}
    // Stops starting runners, and kills and reaps those still waiting.
    ~RunnerPool();
    RunnerPool(const RunnerPool&) = delete;
    RunnerPool& operator=(const RunnerPool&) = delete;

    // The processes of the runners waiting now, oldest first.
    std::vector<pid_t> waitingRunners() const;

    // One call, exactly as a cold call would make it, on a runner that has
    // never been given a request: a waiting one, or one started now when none
    // waits. The replacement starts once the call has returned, so that an
    // engine starting up does not compete with the call for the processor.
    // Throws std::system_error when no runner can be started.
    Outcome call(std::string_view request, const CallOptions& options);

    // A runner as the pool starts them (forked from its template, waiting for the template to
    // stand, or cold), given copies of `input`, `output` and `errors` for its standard streams
    // instead of pipes to this library: the caller speaks the host channel itself, as to a runner
    // program it started. Waits for the runner's end and returns its wait status. The runner is
    // held to its memory limit; no time limit applies. Throws std::system_error when no runner
    // can be started.
    int runWithStreams(int input, int output, int errors);

private:
    // The pool's runners, kept by the library's supervisor: nothing of them is part of this
    // interface.
    class Stock;
    std::shared_ptr<Stock> stock_;
};

} // namespace zov::client
