#include "Supervisor.h"

#include "ReadSome.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace zov::client {

namespace {

// What standard error may hand on to RunnerExit::errorOutput after the final line; the rest is
// read and dropped.
constexpr size_t keptErrorOutput = size_t{64} << 10;

// The process's supervisor and the lock that guards its making. A forked child forgets both: the
// parent's supervisor has no thread in it, and the lock may have been held by a thread that the
// child does not have either.
struct Instance {
    std::mutex making;
    Supervisor* supervisor = nullptr;
};

Instance& instance() {
    static Instance* const made = new Instance;
    return *made;
}

void forgetInForkedChild() {
    Instance& forgotten = instance();
    new (&forgotten.making) std::mutex;
    forgotten.supervisor = nullptr;
}

// Milliseconds until `at` for poll: -1 for never, 0 for a time past.
int pollTimeout(Supervisor::Clock::time_point at) {
    if (at == Supervisor::Clock::time_point::max())
        return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(at - Supervisor::Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

bool pollsReadable(int fd) {
    pollfd target{fd, POLLIN, 0};
    return ::poll(&target, 1, 0) > 0;
}

} // namespace

Supervisor& Supervisor::ofThisProcess() {
    static const int forgetting = ::pthread_atfork(nullptr, nullptr, forgetInForkedChild);
    (void)forgetting;
    Instance& current = instance();
    const std::lock_guard lock(current.making);
    if (!current.supervisor)
        current.supervisor = new Supervisor; // serves until the process ends
    return *current.supervisor;
}

Supervisor::Supervisor() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    // Every signal blocked before the thread exists, so that no signal handler of the host ever
    // runs on it, nor in a child between its start and its exec.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread thread([this] { serve(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    thread_ = thread.get_id();
    thread.detach();
}

void Supervisor::wake() {
    const uint64_t one = 1;
    // A full counter wakes the poll all the same.
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void Supervisor::runOnThread(const std::function<void()>& task) {
    Task queued{&task, nullptr, false};
    std::unique_lock lock(mutex_);
    tasks_.push_back(&queued);
    wake();
    changed_.wait(lock, [&] { return queued.done; });
    if (queued.failure)
        std::rethrow_exception(queued.failure);
}

void Supervisor::runTasks(std::unique_lock<std::mutex>& lock) {
    while (!tasks_.empty()) {
        Task* task = tasks_.front();
        tasks_.pop_front();
        lock.unlock();
        try {
            (*task->run)();
        } catch (...) {
            task->failure = std::current_exception();
        }
        lock.lock();
        task->done = true;
        changed_.notify_all();
    }
}

namespace {

void refuseOnOwnThread(std::thread::id own) {
    if (std::this_thread::get_id() == own)
        throw std::logic_error("A plugin call cannot be made from the library's own thread (from "
                               "an onExit callback): make it from a thread of the host's");
}

} // namespace

std::shared_ptr<Runner> Supervisor::start(const RunnerSettings& settings, const int* streams) {
    refuseOnOwnThread(thread_);
    std::shared_ptr<Runner> runner;
    runOnThread([&] {
        runner = Runner::launch(settings, streams);
        const std::lock_guard lock(mutex_);
        runners_.push_back(runner);
    });
    return runner;
}

std::shared_ptr<Runner> Supervisor::startFromTemplate(const RunnerSettings& settings,
                                                      const int* streams, bool wait) {
    refuseOnOwnThread(thread_);
    const Template::Key key = Template::keyOf(settings);
    std::shared_ptr<Runner> runner;
    unsigned long events = 0;
    unsigned failures = 0;
    runOnThread([&] {
        const std::lock_guard lock(mutex_);
        runner = forkRunner(key, settings, streams);
        if (runner) {
            runners_.push_back(runner);
            return;
        }
        TemplateNeed& need = needTemplate(key);
        need.waiters += wait;
        events = templateEvents_;
        failures = need.failures;
    });
    if (runner || !wait)
        return runner;

    // However the wait ends, this caller waits no more.
    struct Waiting {
        Supervisor& supervisor;
        const Template::Key& key;
        ~Waiting() {
            const std::lock_guard lock(supervisor.mutex_);
            --supervisor.needTemplate(key).waiters;
        }
    } waiting{*this, key};
    const auto deadline = Clock::now() + Template::startTimeout;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake(); // one is started at the next turn of the loop, if none is
            if (!changed_.wait_until(lock, deadline, [&] { return templateEvents_ != events; }))
                throw std::system_error(std::make_error_code(std::errc::timed_out),
                                        "No template runner stood for " + key.path);
            const TemplateNeed& need = needTemplate(key);
            // One that went without ever standing ends the wait: the next will not do better.
            if (need.failures > failures)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again),
                    need.lastFailure);
            events = templateEvents_;
        }
        runOnThread([&] {
            const std::lock_guard lock(mutex_);
            runner = forkRunner(key, settings, streams);
            if (runner)
                runners_.push_back(runner);
        });
        if (runner)
            return runner;
    }
}

Supervisor::TemplateNeed& Supervisor::needTemplate(const Template::Key& key) {
    for (TemplateNeed& need : templateNeeds_) {
        if (need.key == key)
            return need;
    }
    TemplateNeed need;
    need.key = key;
    templateNeeds_.push_back(std::move(need));
    return templateNeeds_.back();
}

Template* Supervisor::standingTemplate(const Template::Key& key) {
    // The freshest one that stands: an old one serves only until its replacement stands.
    Template* standing = nullptr;
    for (const std::shared_ptr<Template>& candidate : templates_) {
        if (candidate->key() == key && candidate->state() == Template::State::Ready &&
            (!standing || candidate->started() > standing->started()))
            standing = candidate.get();
    }
    return standing;
}

bool Supervisor::templateStarting(const Template::Key& key) const {
    return std::any_of(templates_.begin(), templates_.end(), [&](const auto& candidate) {
        return candidate->key() == key && candidate->state() == Template::State::Starting;
    });
}

std::shared_ptr<Runner> Supervisor::forkRunner(const Template::Key& key,
                                               const RunnerSettings& settings, const int* streams) {
    Template* from = standingTemplate(key);
    if (!from)
        return nullptr;
    std::shared_ptr<Runner> runner = Runner::fork(*from, settings, streams);
    if (from->state() == Template::State::Gone)
        ++templateEvents_; // killed: stopped, or broken
    return runner;
}

void Supervisor::keepTemplates() {
    const auto now = Clock::now();
    for (const std::shared_ptr<Template>& kept : templates_) {
        if (kept->state() == Template::State::Starting &&
            now - kept->started() > Template::startTimeout)
            kept->kill("The template runner did not stand within " +
                       std::to_string(
                           std::chrono::duration_cast<std::chrono::seconds>(Template::startTimeout)
                               .count()) +
                       " s and was stopped");
    }
    for (TemplateNeed& need : templateNeeds_) {
        // Fresh: starting, or standing and not due to be replaced.
        const bool fresh = std::any_of(templates_.begin(), templates_.end(), [&](const auto& t) {
            return t->key() == need.key &&
                   (t->state() == Template::State::Starting ||
                    (t->state() == Template::State::Ready && !t->isDue(now)));
        });
        if (!fresh && now >= need.notBefore && (need.stocks > 0 || need.waiters > 0)) {
            try {
                templates_.push_back(Template::launch(need.key));
            } catch (const std::exception& failure) {
                failed(need, failure.what());
            }
        }
    }
    // A due template goes once a fresh one stands for its key; one that nothing needs goes when
    // it is due or has not forked for a while.
    for (const std::shared_ptr<Template>& old : templates_) {
        if (old->state() != Template::State::Ready)
            continue;
        const Template* fresher = standingTemplate(old->key());
        const bool needed = std::any_of(
            templateNeeds_.begin(), templateNeeds_.end(), [&](const TemplateNeed& need) {
                return need.key == old->key() && (need.stocks > 0 || need.waiters > 0);
            });
        if (old->isDue(now) && fresher && fresher != old.get() && !fresher->isDue(now))
            old->kill("The template runner was replaced by a fresh one");
        else if (!needed && (old->isDue(now) || now - old->lastUsed() > Template::keptUnneeded))
            old->kill("The template runner was not needed any more");
    }
    std::erase_if(templateNeeds_, [&](const TemplateNeed& need) {
        return need.stocks == 0 && need.waiters == 0 &&
               std::none_of(templates_.begin(), templates_.end(),
                            [&](const auto& t) { return t->key() == need.key; });
    });
}

void Supervisor::failed(TemplateNeed& need, const std::string& why) {
    need.lastFailure = why;
    ++need.failures;
    // Waits of one, two, four seconds and so on, up to a minute, between starts that fail.
    need.notBefore = Clock::now() + std::min<Clock::duration>(
                                        std::chrono::seconds(1L << std::min(need.failures - 1, 6u)),
                                        std::chrono::minutes(1));
    ++templateEvents_;
    changed_.notify_all();
}

void Supervisor::templateGone(const Template& gone) {
    TemplateNeed& need = needTemplate(gone.key());
    if (!gone.hasStood())
        failed(need, gone.failure());
    ++templateEvents_;
    changed_.notify_all();
}

RunnerEnd Supervisor::waitForEnd(const Runner& runner) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return runner.end_.has_value(); });
    return *runner.end_;
}

bool Supervisor::hasEnded(const Runner& runner) {
    const std::lock_guard lock(mutex_);
    return runner.end_.has_value();
}

bool Supervisor::withLivePid(const Runner& runner, const std::function<void(pid_t)>& use) {
    // The supervisor reaps only under this lock: while it is held, an unreaped runner's number
    // cannot pass to another process.
    const std::lock_guard lock(mutex_);
    if (runner.child_.isReaped())
        return false;
    use(runner.pid());
    return true;
}

std::shared_future<RunnerExit> Supervisor::endInBackground(
    std::shared_ptr<Runner> runner, int expectedStatus, Clock::time_point callStart,
    std::function<void(const RunnerExit&)> onExit, std::chrono::milliseconds grace) {
    // Drained here in a loop until they hold nothing more.
    for (const UniqueFd* stream : {&runner->output, &runner->errors}) {
        if (*stream)
            ::fcntl(stream->get(), F_SETFL, ::fcntl(stream->get(), F_GETFL) | O_NONBLOCK);
    }
    runner->input.reset();
    std::vector<std::function<void()>> afterwards;
    std::shared_future<RunnerExit> exit;
    {
        const std::lock_guard lock(mutex_);
        runner->ending_.emplace(Runner::Ending{
            expectedStatus, callStart, Clock::now() + grace, grace, std::move(onExit), {}, {}});
        exit = runner->ending_->promise.get_future().share();
        if (runner->state_ == Runner::State::Reaped) {
            // It ended while the call still held it.
            drainAfterFinalLine(*runner);
            finishEnding(*runner, afterwards);
        } else {
            runner->state_ = Runner::State::Ending;
            wake();
        }
    }
    for (const auto& step : afterwards)
        step();
    return exit;
}

void Supervisor::addStock(PoolStock* stock) {
    std::optional<Template::Key> key;
    if (stock->start == RunnerStart::Template) {
        try {
            key = Template::keyOf(stock->settings);
        } catch (const std::system_error&) {
            // No runner to be found: its calls say so, as cold starts.
        }
    }
    const std::lock_guard lock(mutex_);
    if (key) {
        ++needTemplate(*key).stocks;
        stock->templateKey_ = std::move(key);
    }
    stocks_.push_back(stock);
    wake();
}

void Supervisor::removeStock(PoolStock& stock) {
    std::unique_lock lock(mutex_);
    const auto found = std::find(stocks_.begin(), stocks_.end(), &stock);
    if (found == stocks_.end())
        return; // a stock of the process that forked this one
    stocks_.erase(found);
    stock.closed_ = true;
    if (stock.templateKey_)
        --needTemplate(*stock.templateKey_).stocks;
    changed_.wait(lock, [&] { return !stock.restocking_; });
    const std::deque<std::shared_ptr<Runner>> waiting = std::move(stock.waiting_);
    for (const std::shared_ptr<Runner>& runner : waiting) {
        runner->state_ = Runner::State::Lent;
        runner->stock_ = nullptr;
        runner->kill();
    }
    changed_.wait(lock, [&] {
        return std::all_of(waiting.begin(), waiting.end(),
                           [](const auto& runner) { return runner->end_.has_value(); });
    });
}

std::shared_ptr<Runner> Supervisor::takeWaiting(PoolStock& stock, bool forCall) {
    const std::lock_guard lock(mutex_);
    while (!stock.waiting_.empty()) {
        std::shared_ptr<Runner> runner = std::move(stock.waiting_.front());
        stock.waiting_.pop_front();
        runner->state_ = Runner::State::Lent;
        runner->stock_ = nullptr;
        if (pollsReadable(runner->processFd())) {
            // Died while it waited: reaped here like any other, handed to no one.
            stock.pausedUntil_ = Clock::now() + PoolStock::pause;
            continue;
        }
        if (forCall)
            ++stock.takenByCalls_;
        else
            wake();
        return runner;
    }
    return nullptr;
}

void Supervisor::callReturned(PoolStock& stock) {
    const std::lock_guard lock(mutex_);
    --stock.takenByCalls_;
    wake();
}

std::vector<pid_t> Supervisor::waitingRunners(const PoolStock& stock) {
    const std::lock_guard lock(mutex_);
    std::vector<pid_t> pids;
    for (const std::shared_ptr<Runner>& runner : stock.waiting_)
        pids.push_back(runner->pid());
    return pids;
}

void Supervisor::restock(std::unique_lock<std::mutex>& lock) {
    // By index: stocks may come and go while a runner starts. One being removed waits for the
    // start under way for it before it goes.
    for (size_t i = 0; i < stocks_.size(); ++i) {
        PoolStock* stock = stocks_[i];
        while (!stock->closed_ && !stock->isPaused(Clock::now()) && stock->wanted() > 0) {
            if (stock->templateKey_) {
                if (std::shared_ptr<Runner> forked =
                        forkRunner(*stock->templateKey_, stock->settings, nullptr)) {
                    runners_.push_back(forked);
                    forked->state_ = Runner::State::Waiting;
                    forked->stock_ = stock;
                    stock->waiting_.push_back(std::move(forked));
                    continue;
                }
                // Until the template stands, the stock waits for it; without one, it starts its
                // runners cold.
                if (templateStarting(*stock->templateKey_))
                    break;
            }
            stock->restocking_ = true;
            lock.unlock();
            std::shared_ptr<Runner> runner;
            try {
                runner = Runner::launch(stock->settings);
            } catch (const std::exception&) {
                // Calls meanwhile start runners themselves, and report why they cannot.
            }
            lock.lock();
            stock->restocking_ = false;
            changed_.notify_all();
            if (!runner) {
                stock->pausedUntil_ = Clock::now() + PoolStock::pause;
                break;
            }
            runners_.push_back(runner);
            if (stock->closed_) {
                runner->kill();
                break;
            }
            runner->state_ = Runner::State::Waiting;
            runner->stock_ = stock;
            stock->waiting_.push_back(std::move(runner));
        }
    }
}

void Supervisor::reap(Runner& runner, std::vector<std::function<void()>>& afterwards) {
    try {
        if (!runner.child_.reapIfEnded())
            return;
    } catch (const std::system_error&) {
        // The descriptor names no child of ours any more: ended, with its status lost.
    }
    runner.end_ = endOf(runner.child_, runner.memory_->reaped());
    switch (runner.state_) {
    case Runner::State::Waiting:
        if (PoolStock* stock = runner.stock_) {
            std::erase_if(stock->waiting_,
                          [&](const auto& waiting) { return waiting.get() == &runner; });
            stock->pausedUntil_ = Clock::now() + PoolStock::pause;
        }
        runner.stock_ = nullptr;
        break;
    case Runner::State::Ending:
        drainAfterFinalLine(runner);
        finishEnding(runner, afterwards);
        break;
    case Runner::State::Lent:
    case Runner::State::Reaped:
        break;
    }
    runner.state_ = Runner::State::Reaped;
    changed_.notify_all();
}

void Supervisor::drainAfterFinalLine(Runner& runner) {
    RunnerExit& exit = runner.ending_->exit;
    // Reads a stream until it holds nothing more for now; closes it at its end.
    const auto drain = [](UniqueFd& stream, std::string& kept, size_t keepAtMost) {
        bool readSomething = false;
        while (stream) {
            const ssize_t count = readSome(stream.get(), kept, keepAtMost);
            if (count > 0)
                readSomething = true;
            else if (count < 0 && errno == EAGAIN)
                break;
            else if (count == 0 || errno != EINTR)
                stream.reset();
        }
        return readSomething;
    };
    // Anything on standard output after the final line breaks the protocol; it is read and
    // dropped, so that the runner cannot block on a full pipe.
    std::string dropped;
    if (drain(runner.output, dropped, 0) && exit.problem.empty())
        exit.problem = moreAfterFinalLine;
    drain(runner.errors, exit.errorOutput, keptErrorOutput);
}

void Supervisor::finishEnding(Runner& runner, std::vector<std::function<void()>>& afterwards) {
    Runner::Ending& ending = *runner.ending_;
    RunnerExit& exit = ending.exit;
    exit.waitStatus = runner.end_->waitStatus;
    exit.untilExit = Clock::now() - ending.callStart;
    exit.usage = runner.end_->usage;
    if (exit.problem.empty())
        exit.problem = exitProblem(exit.waitStatus, ending.expectedStatus);
    runner.output.reset();
    runner.errors.reset();
    afterwards.push_back([ended = std::make_shared<Runner::Ending>(std::move(ending))] {
        ended->promise.set_value(ended->exit);
        if (ended->onExit) {
            try {
                ended->onExit(ended->exit);
            } catch (...) {
                // The caller's callback must not end the library's thread.
            }
        }
    });
    runner.ending_.reset();
}

void Supervisor::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        runTasks(lock);
        keepTemplates();
        restock(lock);

        // The poll set: the wake-up, then four entries for every runner not yet reaped.
        const std::vector<std::shared_ptr<Runner>> runners = runners_;
        std::vector<pollfd> fds{{wake_.get(), POLLIN, 0}};
        auto wakeAt = Clock::time_point::max();
        bool sampling = false;
        for (const std::shared_ptr<Runner>& runner : runners) {
            const bool ending = runner->state_ == Runner::State::Ending;
            fds.push_back({runner->processFd(), POLLIN, 0});
            fds.push_back({runner->memory_->pollDescriptor(), POLLIN, 0});
            fds.push_back({ending ? runner->output.get() : -1, POLLIN, 0});
            fds.push_back({ending ? runner->errors.get() : -1, POLLIN, 0});
            if (ending)
                wakeAt = std::min(wakeAt, runner->ending_->deadline);
            sampling = sampling || runner->memory_->isSampled();
        }
        if (sampling)
            wakeAt = std::min(wakeAt, nextSample_);
        // Two entries for every template: its process, and its control channel while it starts.
        const std::vector<std::shared_ptr<Template>> templates = templates_;
        for (const std::shared_ptr<Template>& kept : templates) {
            const bool starting = kept->state() == Template::State::Starting;
            fds.push_back({kept->processFd(), POLLIN, 0});
            fds.push_back({starting ? kept->control() : -1, POLLIN, 0});
            if (starting)
                wakeAt = std::min(wakeAt, kept->started() + Template::startTimeout);
            else if (kept->state() == Template::State::Ready &&
                     kept->lastUsed() + Template::keptUnneeded > Clock::now())
                wakeAt = std::min(wakeAt, kept->lastUsed() + Template::keptUnneeded);
        }
        for (const TemplateNeed& need : templateNeeds_) {
            if (need.notBefore > Clock::now() && (need.stocks > 0 || need.waiters > 0))
                wakeAt = std::min(wakeAt, need.notBefore);
        }
        for (const PoolStock* stock : stocks_) {
            if (stock->isPaused(Clock::now()) && stock->wanted() > 0)
                wakeAt = std::min(wakeAt, stock->pausedUntil_);
        }

        lock.unlock();
        ::poll(fds.data(), fds.size(), pollTimeout(wakeAt));
        uint64_t wakeUps = 0;
        [[maybe_unused]] const ssize_t read = ::read(wake_.get(), &wakeUps, sizeof wakeUps);
        lock.lock();

        const auto now = Clock::now();
        const pollfd* templateFds = &fds[1 + 4 * runners.size()];
        for (size_t i = 0; i < templates.size(); ++i) {
            Template& kept = *templates[i];
            if (templateFds[2 * i + 1].revents != 0 && kept.state() == Template::State::Starting) {
                kept.onReadable();
                if (kept.state() == Template::State::Ready) {
                    needTemplate(kept.key()).failures = 0;
                    ++templateEvents_;
                    changed_.notify_all();
                }
            }
            if (templateFds[2 * i].revents != 0 && kept.reapIfEnded()) {
                templateGone(kept);
                std::erase(templates_, templates[i]);
            }
        }
        std::vector<std::function<void()>> afterwards;
        for (size_t i = 0; i < runners.size(); ++i) {
            Runner& runner = *runners[i];
            const pollfd* polled = &fds[1 + 4 * i];
            if (runner.state_ == Runner::State::Reaped)
                continue; // by a handover meanwhile
            // Before the reaping: the number is surely still the runner's.
            if (polled[1].revents != 0)
                runner.memory_->onReadable();
            if (runner.state_ == Runner::State::Ending && (polled[2].revents | polled[3].revents))
                drainAfterFinalLine(runner);
            if (polled[0].revents != 0) {
                reap(runner, afterwards);
            } else if (runner.state_ == Runner::State::Ending && now >= runner.ending_->deadline) {
                RunnerExit& exit = runner.ending_->exit;
                if (exit.problem.empty())
                    exit.problem = "The plugin runner did not end within " +
                                   std::to_string(runner.ending_->grace.count()) +
                                   " ms of its final line and was stopped";
                runner.ending_->deadline = Clock::time_point::max();
                runner.kill();
            }
        }
        if (sampling && now >= nextSample_) {
            for (const std::shared_ptr<Runner>& runner : runners) {
                if (runner->state_ != Runner::State::Reaped && runner->memory_->isSampled())
                    runner->memory_->sample();
            }
            nextSample_ = now + RunnerMemory::sampleInterval;
        }
        std::erase_if(runners_, [](const auto& runner) { return runner->end_.has_value(); });
        if (!afterwards.empty()) {
            lock.unlock();
            for (const auto& step : afterwards)
                step();
            lock.lock();
        }
    }
}

} // namespace zov::client
