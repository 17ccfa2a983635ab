#include "RunnerProcess.h"

#include "Supervisor.h"

#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace zov::client {

RunnerProcess RunnerProcess::start(const RunnerSettings& settings) {
    return RunnerProcess(Supervisor::ofThisProcess().start(settings));
}

RunnerProcess::RunnerProcess(std::shared_ptr<Runner> runner) : runner_(std::move(runner)) {}

RunnerProcess& RunnerProcess::operator=(RunnerProcess&& other) noexcept {
    if (this != &other) {
        end();
        runner_ = std::move(other.runner_);
    }
    return *this;
}

RunnerProcess::~RunnerProcess() {
    end();
}

void RunnerProcess::end() noexcept {
    // A copy in a forked child leaves the parent's runner alone.
    if (!runner_ || runner_->isForeign()) {
        runner_.reset();
        return;
    }
    try {
        kill();
    } catch (...) {
        // Only the supervisor's making can fail, in a process with no threads to spare: the
        // runner then dies with the host.
    }
    runner_.reset();
}

bool RunnerProcess::hasExited() const {
    pollfd ended{processFd(), POLLIN, 0};
    return ::poll(&ended, 1, 0) > 0;
}

RunnerEnd RunnerProcess::wait() {
    return Supervisor::ofThisProcess().waitForEnd(*runner_);
}

RunnerEnd RunnerProcess::kill() {
    runner_->kill();
    return wait();
}

void RunnerProcess::limitCpuTime(std::chrono::milliseconds timeLimit) {
    if (timeLimit.count() <= 0)
        return;
    Supervisor::ofThisProcess().withLivePid(*runner_, [&](pid_t pid) {
        // A pooled runner has used CPU time to start, which counts against the limit too.
        clockid_t clock;
        timespec used{};
        if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0)
            return;
        const auto seconds = static_cast<rlim_t>(
            used.tv_sec + 1 + std::chrono::ceil<std::chrono::seconds>(timeLimit).count() + 1);
        // The hard limit as low as the soft one: SIGKILL at once rather than SIGXCPU first.
        const rlimit limit{seconds, seconds};
        ::prlimit(pid, RLIMIT_CPU, &limit, nullptr);
    });
}

std::shared_future<RunnerExit>
RunnerProcess::endInBackground(int expectedStatus, Clock::time_point callStart,
                               std::function<void(const RunnerExit&)> onExit) {
    return Supervisor::ofThisProcess().endInBackground(
        std::move(runner_), expectedStatus, callStart, std::move(onExit),
        std::chrono::duration_cast<std::chrono::milliseconds>(endGrace));
}

} // namespace zov::client
