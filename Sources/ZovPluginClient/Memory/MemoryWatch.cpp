#include "MemoryWatch.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zov::client {

namespace {

const size_t pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

} // namespace

MemoryWatch::MemoryWatch(size_t bytes)
    : RunnerMemory(MemoryBound::Watched, bytes), ready_(makePipe()) {}

void MemoryWatch::started(const ChildProcess& child, bool engineStands) {
    // Only the runner's copy may keep the pipe open, so that its end shows.
    ready_.write.reset();
    pid_ = child.pid();
    processFd_.reset(::fcntl(child.processFd(), F_DUPFD_CLOEXEC, 0));
    // Opened while the runner is surely the process with this number: it has not been reaped.
    statm_.reset(
        ::open(("/proc/" + std::to_string(pid_) + "/statm").c_str(), O_RDONLY | O_CLOEXEC));
    if (engineStands) {
        ready_.read.reset();
        limitDataSize();
    }
}

std::optional<MemoryWatch::Pages> MemoryWatch::readPages() const {
    // "size resident shared text lib data dirty", in pages.
    char text[256];
    const ssize_t count = ::pread(statm_.get(), text, sizeof text - 1, 0);
    if (count <= 0)
        return std::nullopt;
    text[count] = '\0';
    Pages pages;
    size_t size, code, libraries;
    if (std::sscanf(text, "%zu %zu %zu %zu %zu %zu", &size, &pages.resident, &pages.shared, &code,
                    &libraries, &pages.data) != 6)
        return std::nullopt;
    return pages;
}

void MemoryWatch::sample() {
    if (killed_)
        return;
    const std::optional<Pages> pages = readPages();
    if (!pages)
        return;
    // Memory of its own: resident pages that no file or other process backs.
    const size_t own = (pages->resident - pages->shared) * pageSize;
    peakBytes_ = std::max(peakBytes_, own);
    if (own > limit()) {
        killed_ = true;
        ::syscall(SYS_pidfd_send_signal, processFd_.get(), SIGKILL, nullptr, 0);
    }
}

void MemoryWatch::onReadable() {
    ready_.read.reset();
    limitDataSize();
}

void MemoryWatch::limitDataSize() {
    // The supervisor, which reaps the runner, calls this: the number is still the runner's.
    const std::optional<Pages> pages = readPages();
    if (!pages)
        return;
    const rlim_t data = pages->data * pageSize + 2 * limit();
    const rlimit bound{data, data};
    ::prlimit(pid_, RLIMIT_DATA, &bound, nullptr);
}

MemoryWatch::Reaped MemoryWatch::reaped() {
    statm_.reset();
    ready_.read.reset();
    return {killed_ ? MemoryVerdict::LimitExceeded : MemoryVerdict::WithinLimit, peakBytes_,
            peakBytes_ > 0 ? RunnerUsage::PeakSource::Watched : RunnerUsage::PeakSource::None};
}

} // namespace zov::client
