#pragma once

// What holds one runner to its memory limit: a memory cgroup of its own, or the host's watch.
// Chosen once, before the runner starts, and kept for its life; the supervisor drives it.

#include "ChildProcess.h"

#include <zov/PluginCall.h>
#include <zov/RunnerSettings.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace zov::client {

// Whether a runner that has been reaped ran out of memory, and whose memory it was.
enum class MemoryVerdict {
    WithinLimit,       // it did not run out, as far as the host can tell
    LimitExceeded,     // it hit the limit it was started with and was killed for it
    SystemOutOfMemory, // the system killed it for want of memory elsewhere (an enclosing cgroup)
};

class RunnerMemory {
public:
    // How often a watched runner's memory is sampled: often enough that a runner filling memory
    // as fast as it can gets little past its limit.
    static constexpr auto sampleInterval = std::chrono::milliseconds(10);

    // The bound for a runner about to start: a cgroup of its own when one can be made, else the
    // watch; nothing when the limit is zero.
    static std::unique_ptr<RunnerMemory> choose(const MemoryLimit& limit);
    // The watch alone, for a runner that could not join the cgroup made for it.
    static std::unique_ptr<RunnerMemory> watch(size_t bytes);

    virtual ~RunnerMemory() = default;
    RunnerMemory(const RunnerMemory&) = delete;
    RunnerMemory& operator=(const RunnerMemory&) = delete;

    MemoryBound bound() const { return bound_; }
    size_t limit() const { return limit_; }

    // What the child is started with: the cgroup.procs file it joins before its exec, and the
    // write end of the ready pipe that it gets as channel::descriptor::ready; -1 for none.
    virtual int cgroupProcs() const { return -1; }
    virtual int readyDescriptor() const { return -1; }
    // A runner forked from a template, which has started already: moved into the cgroup by the
    // host, before it is given its request. False when it cannot be moved (the watch then holds
    // it instead).
    virtual bool join(pid_t) { return true; }
    // The child has started; its engine stands already when it was forked from a template.
    virtual void started(const ChildProcess&, bool /*engineStands*/) {}

    // A descriptor for the supervisor to poll while the runner lives, -1 for none, and what is
    // done when it polls readable.
    virtual int pollDescriptor() const { return -1; }
    virtual void onReadable() {}
    // Whether the supervisor samples the runner every sampleInterval, and one sample: a runner
    // above its limit is killed.
    virtual bool isSampled() const { return false; }
    virtual void sample() {}

    // Once the runner has been reaped: whether it ran out of memory, and its peak memory as far as
    // this bound knows it (the source is None where it does not). A cgroup is removed.
    struct Reaped {
        MemoryVerdict verdict = MemoryVerdict::WithinLimit;
        size_t peakBytes = 0;
        RunnerUsage::PeakSource peakSource = RunnerUsage::PeakSource::None;
    };
    virtual Reaped reaped() { return {}; }

protected:
    RunnerMemory(MemoryBound bound, size_t limit) : bound_(bound), limit_(limit) {}

private:
    const MemoryBound bound_;
    const size_t limit_;
};

} // namespace zov::client
