#pragma once

// Owning a child process.

#include "UniqueFd.h"

#include <optional>
#include <sys/resource.h>
#include <sys/types.h>

namespace zov::client {

// Owns a started child process through its process descriptor. A process that has not been
// reaped when its owner goes is killed and reaped then, so that none outlives its owner or is
// left a zombie; an owner copied into a forked child of the host leaves it alone, since it is
// the host's and not the child's.
//
// The process is reaped through its descriptor, never by its number, and whatever the host has
// done with SIGCHLD: when the host ignores SIGCHLD (or something else in it waits for any child),
// the kernel reaps the process itself and its wait status is lost. It has ended all the same; its
// status is then unknown.
class ChildProcess {
public:
    // The wait status of a process that was reaped by someone else.
    static constexpr int unknownStatus = -1;

    ChildProcess() = default;
    // Takes over the child `pid` and its process descriptor `processFd`.
    ChildProcess(pid_t pid, UniqueFd processFd);
    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { end(); }

    pid_t pid() const { return pid_; }
    // Polls readable once the process has ended. It stays open, and readable, after the process
    // has been reaped, until the owner goes: another thread may poll it meanwhile.
    int processFd() const { return processFd_.get(); }
    bool isReaped() const { return reaped_; }
    // Whether this process started it, and not a process that forked this one.
    bool isOwnedHere() const;
    // The wait status once reaped, or unknownStatus.
    int status() const { return status_; }
    // What the kernel counted of the process and its reaped children, once reaped; none when
    // someone else reaped it.
    const std::optional<rusage>& resourceUsage() const { return usage_; }

    // Reaps the process if it has ended, without waiting; whether it has been reaped.
    bool reapIfEnded();
    // Waits for the process to end and reaps it; its wait status, or unknownStatus.
    int wait();
    // Sends SIGKILL; nothing happens to a process that has been reaped. Any thread may call it.
    void kill() const;

private:
    // Reaps the process if it has ended (waiting for that unless `options` holds WNOHANG);
    // whether it has.
    bool reap(int options);
    // Kills and reaps a process still owned.
    void end() noexcept;

    pid_t pid_ = -1;
    UniqueFd processFd_;
    pid_t owner_ = -1; // the process that started it
    bool reaped_ = false;
    int status_ = unknownStatus;
    std::optional<rusage> usage_;
};

} // namespace zov::client
