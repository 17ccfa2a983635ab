#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace zov::client {

namespace {

// The wait status that waitpid would have given for what waitid tells.
int waitStatusOf(const siginfo_t& info) {
    switch (info.si_code) {
    case CLD_EXITED:
        return (info.si_status & 0xff) << 8;
    case CLD_KILLED:
        return info.si_status & 0x7f;
    case CLD_DUMPED:
        return (info.si_status & 0x7f) | 0x80;
    default:
        return ChildProcess::unknownStatus;
    }
}

} // namespace

ChildProcess::ChildProcess(pid_t pid, UniqueFd processFd)
    : pid_(pid), processFd_(std::move(processFd)), owner_(::getpid()) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        end();
        pid_ = other.pid_;
        processFd_ = std::move(other.processFd_);
        owner_ = other.owner_;
        reaped_ = other.reaped_;
        status_ = other.status_;
    }
    return *this;
}

bool ChildProcess::isOwnedHere() const {
    return owner_ == ::getpid();
}

bool ChildProcess::reap(int options) {
    if (reaped_ || !processFd_)
        return true;
    siginfo_t info{};
    rusage usage{};
    long result;
    do {
        // The system call itself, which the C library's waitid does not offer: it also tells what
        // the process cost.
        result = ::syscall(SYS_waitid, P_PIDFD, processFd_.get(), &info, WEXITED | options, &usage);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // Reaped already, by the kernel for a host that ignores SIGCHLD or by another wait of the
        // host's: the process has ended, with a status nobody can tell any more. Taking that for
        // "still running" would wait, or poll its readable descriptor, for ever.
        if (errno != ECHILD)
            throw std::system_error(errno, std::generic_category(), "waitid");
        status_ = unknownStatus;
        reaped_ = true;
        return true;
    }
    if (info.si_pid == 0) // WNOHANG, and still running
        return false;
    status_ = waitStatusOf(info);
    usage_ = usage;
    reaped_ = true;
    return true;
}

bool ChildProcess::reapIfEnded() {
    return reap(WNOHANG);
}

int ChildProcess::wait() {
    reap(0);
    return status_;
}

void ChildProcess::kill() const {
    // Safe from any thread while the owner lives: the descriptor names this process and no
    // other, even once it has been reaped, when the kernel answers ESRCH.
    if (processFd_)
        ::syscall(SYS_pidfd_send_signal, processFd_.get(), SIGKILL, nullptr, 0);
}

void ChildProcess::end() noexcept {
    if (reaped_ || !processFd_ || !isOwnedHere())
        return;
    try {
        kill();
        wait();
    } catch (const std::system_error&) {
        // The descriptor no longer names a child of ours: nothing is left to end.
    }
}

} // namespace zov::client
