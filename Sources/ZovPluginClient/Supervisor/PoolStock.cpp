/*
 * Keeps one pool's stock of runners, tied to the process that made it. The constructor records its
 * pid and registers with that process's supervisor, and only that process unregisters it. take()
 * and call() first ask the supervisor for a waiting runner and otherwise start one now. call()
 * passes true to takeWaiting and reports callReturned once the call is over.
 */
#include "PoolStock.h"

#include "Exchange.h"
#include "RunnerProcess.h"
#include "Supervisor.h"

#include <unistd.h>

namespace zov::client {

PoolStock::PoolStock(RunnerSettings chosen, size_t waiting, RunnerStart how)
    : settings(std::move(chosen)), target(waiting), start(how), owner_(::getpid()) {
    Supervisor::ofThisProcess().addStock(this);
}

PoolStock::~PoolStock() {
    // In a forked child the parent's runners are left alone: the child's supervisor does not
    // know this stock, and closing the child's copies of their descriptors is all that happens.
    if (!isForeign())
        Supervisor::ofThisProcess().removeStock(*this);
}

bool PoolStock::isForeign() const {
    return owner_ != ::getpid();
}

size_t PoolStock::wanted() const {
    const size_t held = waiting_.size() + takenByCalls_;
    // Unsigned, so a surplus is clamped rather than wrapped. With target 3, one waiting and one in
    // a call, it wants 1; with four held, it wants 0.
    return held < target ? target - held : 0;
}

RunnerProcess PoolStock::startNow() {
    // A template fork that yields none falls through to a cold start, which throws
    // std::system_error when that fails too.
    if (start == RunnerStart::Template) {
        if (std::shared_ptr<Runner> forked =
                Supervisor::ofThisProcess().startFromTemplate(settings, nullptr, false))
            return RunnerProcess(std::move(forked));
    }
    return RunnerProcess::start(settings);
}

RunnerProcess PoolStock::take() {
    Supervisor& supervisor = Supervisor::ofThisProcess();
    if (std::shared_ptr<Runner> runner = supervisor.takeWaiting(*this, false))
        return RunnerProcess(std::move(runner));
    return startNow();
}

int PoolStock::runWithStreams(int input, int output, int errors) {
    const int streams[3] = {input, output, errors};
    Supervisor& supervisor = Supervisor::ofThisProcess();
    // The true lets the template path wait for a template that is not standing yet.
    RunnerProcess runner(start == RunnerStart::Template
                             ? supervisor.startFromTemplate(settings, streams, true)
                             : supervisor.start(settings, streams));
    return runner.wait().waitStatus;
}

Outcome PoolStock::call(std::string_view request, const CallOptions& options) {
    Supervisor& supervisor = Supervisor::ofThisProcess();
    std::shared_ptr<Runner> taken = supervisor.takeWaiting(*this, true);
    // Without a waiting runner, no callReturned notice follows.
    if (!taken)
        return client::call(startNow(), request, options);
    // However the call ends.
    struct ReplaceAfterward {
        Supervisor& supervisor;
        PoolStock& stock;
        ~ReplaceAfterward() { supervisor.callReturned(stock); }
    } replaceAfterward{supervisor, *this};
    return client::call(RunnerProcess(std::move(taken)), request, options);
}

std::vector<pid_t> PoolStock::waitingRunners() const {
    // A forked child's supervisor does not know this stock.
    if (isForeign())
        return {};
    return Supervisor::ofThisProcess().waitingRunners(*this);
}

} // namespace zov::client
