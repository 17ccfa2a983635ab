#include "PoolStock.h"

#include <zov/RunnerPool.h>

namespace zov::client {

// The pool's stock of runners, as the supervisor keeps it.
class RunnerPool::Stock : public PoolStock {
public:
    using PoolStock::PoolStock;
};

RunnerPool::RunnerPool(Options options)
    : stock_(std::make_shared<Stock>(std::move(options.runner), options.waiting, options.start)) {}

RunnerPool::~RunnerPool() = default;

std::vector<pid_t> RunnerPool::waitingRunners() const {
    return stock_->waitingRunners();
}

Outcome RunnerPool::call(std::string_view request, const CallOptions& options) {
    // A forked child starts a stock of its own: the parent's runners are not its children.
    if (stock_->isForeign())
        stock_ = std::make_shared<Stock>(stock_->settings, stock_->target, stock_->start);
    return stock_->call(request, options);
}

int RunnerPool::runWithStreams(int input, int output, int errors) {
    if (stock_->isForeign())
        stock_ = std::make_shared<Stock>(stock_->settings, stock_->target, stock_->start);
    return stock_->runWithStreams(input, output, errors);
}

} // namespace zov::client
