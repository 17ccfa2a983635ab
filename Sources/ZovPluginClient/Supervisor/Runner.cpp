#include "Runner.h"

#include "ChildLaunch.h"
#include "RunnerEnvironment.h"

#include <zov/RunnerLocation.h>

#include <fcntl.h>

namespace zov::client {

namespace {

// Large requests and results pass in fewer, larger steps. Only a wish: a system with a lower
// limit keeps the default size.
constexpr int pipeSize = 1 << 20;

} // namespace

Runner::Runner(ChildProcess child, std::unique_ptr<RunnerMemory> memory, UniqueFd inputEnd,
               UniqueFd outputEnd, UniqueFd errorsEnd)
    : input(std::move(inputEnd)), output(std::move(outputEnd)), errors(std::move(errorsEnd)),
      child_(std::move(child)), memory_(std::move(memory)) {}

std::shared_ptr<Runner> Runner::launch(const RunnerSettings& settings) {
    // Looked up now, not when the settings were made: a runner installed or named later counts.
    const std::string path =
        settings.command.path.empty() ? defaultRunnerPath() : settings.command.path;
    // Every end is closed on exec: only the copies on the runner's standard streams reach it, so
    // runners started one after another never hold each other's pipes.
    Pipe input = makePipe();
    Pipe output = makePipe();
    Pipe errors = makePipe();
    for (const UniqueFd* end : {&input.write, &output.read})
        ::fcntl(end->get(), F_SETPIPE_SZ, pipeSize);

    LaunchPlan plan;
    plan.path = path;
    plan.arguments.push_back(path);
    plan.arguments.insert(plan.arguments.end(), settings.command.arguments.begin(),
                          settings.command.arguments.end());
    plan.environment = runnerEnvironment(settings.jit);
    plan.standardStreams[0] = input.read.get();
    plan.standardStreams[1] = output.write.get();
    plan.standardStreams[2] = errors.write.get();
    std::unique_ptr<RunnerMemory> memory = RunnerMemory::choose(settings.memoryLimit);
    std::optional<ChildProcess> child;
    while (!child) {
        plan.cgroupProcs = memory->cgroupProcs();
        plan.readyDescriptor = memory->readyDescriptor();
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
    memory->started(*child);
    return std::make_shared<Runner>(std::move(*child), std::move(memory), std::move(input.write),
                                    std::move(output.read), std::move(errors.read));
}

} // namespace zov::client
