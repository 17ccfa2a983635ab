#include "Runner.h"

#include "ChildLaunch.h"
#include "RunnerEnvironment.h"
#include "Template.h"
#include "TemplateProtocol.h"

#include <zov/RunnerLocation.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace zov::client {

namespace {

// Large requests and results pass in fewer, larger steps. Only a wish: a system with a lower
// limit keeps the default size.
constexpr int pipeSize = 1 << 20;

// The pipes between the host and a runner: every end is closed on exec, so that only the copies
// that a runner gets reach it, and runners started one after another never hold each other's.
struct RunnerPipes {
    Pipe input = makePipe();
    Pipe output = makePipe();
    Pipe errors = makePipe();

    RunnerPipes() {
        for (const UniqueFd* end : {&input.write, &output.read})
            ::fcntl(end->get(), F_SETPIPE_SZ, pipeSize);
    }
    // The runner's ends.
    void theirs(int streams[3]) const {
        streams[0] = input.read.get();
        streams[1] = output.write.get();
        streams[2] = errors.write.get();
    }
};

// The runner, with the host's ends of its pipes, if it has any.
std::shared_ptr<Runner> made(ChildProcess child, std::unique_ptr<RunnerMemory> memory,
                             std::optional<RunnerPipes> pipes) {
    if (!pipes)
        return std::make_shared<Runner>(std::move(child), std::move(memory), UniqueFd(), UniqueFd(),
                                        UniqueFd());
    return std::make_shared<Runner>(std::move(child), std::move(memory),
                                    std::move(pipes->input.write), std::move(pipes->output.read),
                                    std::move(pipes->errors.read));
}

} // namespace

Runner::Runner(ChildProcess child, std::unique_ptr<RunnerMemory> memory, UniqueFd inputEnd,
               UniqueFd outputEnd, UniqueFd errorsEnd)
    : input(std::move(inputEnd)), output(std::move(outputEnd)), errors(std::move(errorsEnd)),
      child_(std::move(child)), memory_(std::move(memory)) {}

std::shared_ptr<Runner> Runner::launch(const RunnerSettings& settings, const int* streams) {
    // Looked up now, not when the settings were made: a runner installed or named later counts.
    const std::string path =
        settings.command.path.empty() ? defaultRunnerPath() : settings.command.path;
    std::optional<RunnerPipes> pipes;
    LaunchPlan plan;
    plan.path = path;
    plan.arguments.push_back(path);
    plan.arguments.insert(plan.arguments.end(), settings.command.arguments.begin(),
                          settings.command.arguments.end());
    plan.environment = runnerEnvironment(settings.jit, path);
    if (streams) {
        std::copy(streams, streams + 3, plan.standardStreams);
    } else {
        pipes.emplace();
        pipes->theirs(plan.standardStreams);
    }
    std::unique_ptr<RunnerMemory> memory = RunnerMemory::choose(settings.memoryLimit);
    std::optional<ChildProcess> child;
    while (!child) {
        plan.cgroupProcs = memory->cgroupProcs();
        plan.sideChannel = memory->readyDescriptor();
        try {
            child = launchChild(plan);
        } catch (const LaunchError& failure) {
            // A cgroup that could be made but not joined (on cgroup v2, a parent whose
            // delegation does not reach the host's own cgroup): the watch holds the runner
            // instead, and the unjoined cgroup goes.
            if (failure.step() != LaunchError::Step::JoinCgroup)
                throw;
            memory = RunnerMemory::watch(settings.memoryLimit.bytes);
        }
    }
    memory->started(*child, false);
    return made(std::move(*child), std::move(memory), std::move(pipes));
}

std::shared_ptr<Runner> Runner::fork(Template& from, const RunnerSettings& settings,
                                     const int* streams) {
    std::optional<RunnerPipes> pipes;
    int theirs[3];
    if (streams) {
        std::copy(streams, streams + 3, theirs);
    } else {
        pipes.emplace();
        pipes->theirs(theirs);
    }
    std::unique_ptr<RunnerMemory> memory = RunnerMemory::choose(settings.memoryLimit);
    // The child waits for its go until it is in its cgroup: until then whatever it did, even
    // with a request already waiting on standard streams of the caller's own, would be charged
    // to the host. Should anything below fail, the pipe closes without the go and it exits.
    Pipe go = makePipe();
    std::optional<ChildProcess> child = from.fork(theirs, go.read.get());
    if (!child)
        return nullptr;
    go.read.reset();
    // A cgroup that cannot take it leaves it to the watch.
    if (!memory->join(child->pid()))
        memory = RunnerMemory::watch(settings.memoryLimit.bytes);
    memory->started(*child, true);
    // On the supervisor's thread, where SIGPIPE is blocked: a child that has gone fails the write.
    if (::write(go.write.get(), &channel::templates::goByte, 1) != 1) {
        child->kill();
        return nullptr;
    }
    return made(std::move(*child), std::move(memory), std::move(pipes));
}

} // namespace zov::client
