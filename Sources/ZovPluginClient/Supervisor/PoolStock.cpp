#include "PoolStock.h"

#include "Exchange.h"
#include "RunnerProcess.h"
#include "Supervisor.h"

#include <unistd.h>

namespace zov::client {

PoolStock::PoolStock(RunnerSettings chosen, size_t waiting)
    : settings(std::move(chosen)), target(waiting), owner_(::getpid()) {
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
    return held < target ? target - held : 0;
}

RunnerProcess PoolStock::take() {
    Supervisor& supervisor = Supervisor::ofThisProcess();
    if (std::shared_ptr<Runner> runner = supervisor.takeWaiting(*this, false))
        return RunnerProcess(std::move(runner));
    return RunnerProcess::start(settings);
}

Outcome PoolStock::call(std::string_view request, const CallOptions& options) {
    Supervisor& supervisor = Supervisor::ofThisProcess();
    std::shared_ptr<Runner> taken = supervisor.takeWaiting(*this, true);
    if (!taken)
        return client::call(RunnerProcess::start(settings), request, options);
    // However the call ends.
    struct ReplaceAfterward {
        Supervisor& supervisor;
        PoolStock& stock;
        ~ReplaceAfterward() { supervisor.callReturned(stock); }
    } replaceAfterward{supervisor, *this};
    return client::call(RunnerProcess(std::move(taken)), request, options);
}

std::vector<pid_t> PoolStock::waitingRunners() const {
    if (isForeign())
        return {};
    return Supervisor::ofThisProcess().waitingRunners(*this);
}

} // namespace zov::client
