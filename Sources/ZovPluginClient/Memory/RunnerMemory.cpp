/*
 * Picks the bound that holds one runner to its memory limit: nothing for a zero limit, a cgroup of
 * the runner's own when one can be made, else the host's watch. The cgroup bound gives the child
 * the cgroup's procs descriptor and reads verdict and peak at reap.
 */
#include "RunnerMemory.h"

#include "MemoryWatch.h"
#include "RunnerCgroup.h"

#include <string>
#include <unistd.h>

namespace zov::client {

namespace {

class NoMemoryLimit final : public RunnerMemory {
public:
    NoMemoryLimit() : RunnerMemory(MemoryBound::None, 0) {}
};

// A cgroup of the runner's own: the kernel holds it to the limit, and tells afterwards whether it
// was killed for it.
class CgroupMemory final : public RunnerMemory {
public:
    CgroupMemory(RunnerCgroup cgroup, size_t bytes)
        : RunnerMemory(MemoryBound::Cgroup, bytes), cgroup_(std::move(cgroup)) {}

    int cgroupProcs() const override { return cgroup_.procs(); }

    bool join(pid_t pid) override {
        const std::string text = std::to_string(pid);
        // A failed or short write of the pid's decimal text returns false, and the runner is then
        // left to the watch.
        return ::write(cgroup_.procs(), text.data(), text.size()) ==
               static_cast<ssize_t>(text.size());
    }

    Reaped reaped() override {
        const Reaped reaped{cgroup_.verdict(), cgroup_.peakBytes(),
                            RunnerUsage::PeakSource::Cgroup};
        // Verdict and peak are read first, since remove() ends the cgroup they come from.
        cgroup_.remove();
        return reaped;
    }

private:
    RunnerCgroup cgroup_;
};

} // namespace

std::unique_ptr<RunnerMemory> RunnerMemory::choose(const MemoryLimit& limit) {
    if (limit.bytes == 0)
        return std::make_unique<NoMemoryLimit>();
    if (limit.useCgroup) {
        if (std::optional<RunnerCgroup> cgroup =
                RunnerCgroup::make(limit.cgroupParent, limit.bytes))
            return std::make_unique<CgroupMemory>(std::move(*cgroup), limit.bytes);
    }
    // A cgroup that cannot be made still leaves the runner watched, never unbounded.
    return watch(limit.bytes);
}

std::unique_ptr<RunnerMemory> RunnerMemory::watch(size_t bytes) {
    return std::make_unique<MemoryWatch>(bytes);
}

} // namespace zov::client
