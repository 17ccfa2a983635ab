#pragma once

// The host's own watch over the memory of a runner that has no memory cgroup.

#include "RunnerMemory.h"
#include "UniqueFd.h"

#include <optional>
#include <sys/types.h>

namespace zov::client {

// Samples the runner's resident memory and kills it when that exceeds the limit. Once the ready
// pipe reports its end (the runner closes channel::descriptor::ready when its engine has started),
// the runner's data size may grow by twice the limit at most: a bound that the kernel keeps while
// the host cannot look (stopped or busy), and that the engine's start, which reserves gigabytes
// for a moment, would not survive.
class MemoryWatch final : public RunnerMemory {
public:
    explicit MemoryWatch(size_t bytes);

    int readyDescriptor() const override { return ready_.write.get(); }
    void started(const ChildProcess& child, bool engineStands) override;
    int pollDescriptor() const override { return ready_.read.get(); }
    void onReadable() override;
    // Limits the runner's data size, its engine standing.
    void limitDataSize();
    bool isSampled() const override { return static_cast<bool>(statm_); }
    void sample() override;
    Reaped reaped() override;

private:
    struct Pages {
        size_t resident = 0;
        size_t shared = 0;
        size_t data = 0;
    };
    std::optional<Pages> readPages() const;

    Pipe ready_;
    pid_t pid_ = -1;
    UniqueFd processFd_; // a copy of its own: the runner's may close first
    UniqueFd statm_;
    bool killed_ = false;
    size_t peakBytes_ = 0; // the highest sample
};

} // namespace zov::client
