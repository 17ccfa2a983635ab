#pragma once

// The library's one thread, which owns every runner process of the host.
//
// It starts every runner (a runner's parent-death signal follows the thread that started it, and
// this one lives as long as the host), reaps every one through its process descriptor, samples
// the memory of those the host watches itself, drains and judges the end of those whose call
// returned at its final line, and keeps the pools' stocks of waiting runners full: one poll set
// over every runner's process descriptor and pipes, with the timers of the watch, of runners
// that linger after their final line, and of paused stocks. A call's conversation is not its
// business: that runs on the caller's thread (Exchange), with the runner lent to it.
//
// One per process, made at first use. A host that forks gets a new one in the child at its first
// use there: the parent's runners are not the child's.

#include "PoolStock.h"
#include "Runner.h"
#include "Template.h"
#include "UniqueFd.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zov::client {

class Supervisor {
public:
    using Clock = std::chrono::steady_clock;

    // This process's supervisor.
    static Supervisor& ofThisProcess();

    // Starts a runner with `settings`, lent to the caller (with `streams`, the caller's
    // descriptors for its standard streams: input, output, error). Throws std::system_error when
    // it cannot be started, and std::logic_error on the supervisor's own thread (from an onExit
    // callback), which must not wait for itself.
    std::shared_ptr<Runner> start(const RunnerSettings& settings, const int* streams = nullptr);

    // A runner forked from the template for `settings`, lent to the caller, as start() makes
    // one. A template is kept for every key that a stock needs; without one standing, `wait`
    // waits for one (starting it when none is wanted yet, and throwing std::system_error when
    // it cannot stand), and otherwise none is returned, for the caller to start a runner cold.
    std::shared_ptr<Runner> startFromTemplate(const RunnerSettings& settings, const int* streams,
                                              bool wait);

    // Waits until the runner has been reaped; how it ended.
    RunnerEnd waitForEnd(const Runner& runner);
    // Whether it has been reaped, without waiting.
    bool hasEnded(const Runner& runner);
    // Runs `use` with the runner's process number while that surely still names the runner (it
    // has not been reaped); false, without running it, when it has been.
    bool withLivePid(const Runner& runner, const std::function<void(pid_t)>& use);

    // Takes back a runner lent to a call that returned at its final line (`expectedStatus` 0
    // after a result, 1 after an error): its output is drained and its end judged here, and it is
    // killed when it has not ended `grace` after the handover. The future and `onExit` (called on
    // this thread) get how it ended.
    std::shared_future<RunnerExit> endInBackground(std::shared_ptr<Runner> runner,
                                                   int expectedStatus, Clock::time_point callStart,
                                                   std::function<void(const RunnerExit&)> onExit,
                                                   std::chrono::milliseconds grace);

    // Stocks: registered when made, filled here, emptied when they go. A stock that forks from a
    // template keeps one standing for its key.
    void addStock(PoolStock* stock);
    void removeStock(PoolStock& stock);
    // A live waiting runner of the stock, now lent to the caller, or none.
    std::shared_ptr<Runner> takeWaiting(PoolStock& stock, bool forCall);
    void callReturned(PoolStock& stock);
    std::vector<pid_t> waitingRunners(const PoolStock& stock);

private:
    Supervisor();

    // A task for this thread, which the caller waits for.
    struct Task {
        const std::function<void()>* run;
        std::exception_ptr failure;
        bool done = false;
    };
    void runOnThread(const std::function<void()>& task);
    void wake();

    [[noreturn]] void serve();
    void runTasks(std::unique_lock<std::mutex>& lock);
    void restock(std::unique_lock<std::mutex>& lock);
    // Templates, under the lock and on this thread only.
    struct TemplateNeed {
        Template::Key key;
        size_t stocks = 0;     // the stocks that fork from it
        size_t waiters = 0;    // callers that wait for one to stand
        unsigned failures = 0; // templates in a row that never stood, and why the last did not
        std::string lastFailure;
        Clock::time_point notBefore{}; // no new one before then, after failures
    };
    TemplateNeed& needTemplate(const Template::Key& key);
    Template* standingTemplate(const Template::Key& key);
    bool templateStarting(const Template::Key& key) const;
    void keepTemplates();
    void templateGone(const Template& gone);
    // A template for the need that never stood: another is started only after a while.
    void failed(TemplateNeed& need, const std::string& why);
    // A runner forked from the standing template for the key, on this thread; none when there
    // is none, or it refused or failed.
    std::shared_ptr<Runner> forkRunner(const Template::Key& key, const RunnerSettings& settings,
                                       const int* streams);
    void reap(Runner& runner, std::vector<std::function<void()>>& afterwards);
    void drainAfterFinalLine(Runner& runner);
    void finishEnding(Runner& runner, std::vector<std::function<void()>>& afterwards);

    std::mutex mutex_;
    std::condition_variable changed_;                  // a runner reaped, a task done
    std::vector<std::shared_ptr<Runner>> runners_;     // every runner not yet reaped
    std::vector<PoolStock*> stocks_;                   // registered by each while it lives
    std::vector<std::shared_ptr<Template>> templates_; // until reaped
    std::vector<TemplateNeed> templateNeeds_;
    unsigned long templateEvents_ = 0; // counts templates that stood or went
    std::deque<Task*> tasks_;
    Clock::time_point nextSample_{};
    UniqueFd wake_; // an eventfd that interrupts the poll
    std::thread::id thread_;
};

} // namespace zov::client
