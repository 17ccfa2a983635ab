// The whole system-call policy of a confined runner, as one chain of rules: the engine computes,
// allocates and collects garbage; the runner reads its standard input, writes its standard
// output, waits for either, and exits. Every other system call fails with EPERM. It is compiled
// to a BPF program when the runner is built, and loaded for every thread, those that exist
// already included (loadSeccompProgram).

#include "SystemCallPolicy.h"

#include "Confinement.h"
#include "SeccompFilter.h"

#include <cerrno>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zov {

namespace {

// The flags with which the C library starts a thread; any other clone would
// make a process or share less than a thread does.
constexpr uint64_t threadCloneFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
                                      CLONE_THREAD | CLONE_SYSVSEM | CLONE_SETTLS |
                                      CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;

} // namespace

// Its attribute, then every call it lets through, each with its reason and the conditions on its
// arguments. A call that no rule names fails with EPERM; a rule lets its call through only when
// every one of its conditions holds.
std::vector<sock_filter> systemCallPolicy(uint32_t self) {
    return SeccompFilter(SCMP_ACT_ERRNO(EPERM))
        // Calls of the other x86 ABIs (i386, x32) are refused like any other.
        .attribute(SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM))

        // --- The host channel
        // Requests and fetch replies come in on standard input,
        .allow(SCMP_SYS(read), {argIs(0, STDIN_FILENO)})
        // fetch lines and the final line go out on standard output.
        .allow(SCMP_SYS(write), {argIs(0, STDOUT_FILENO)})
        // Waits for a non-blocking standard input or output (no descriptor above 2 is open).
        .allow(SCMP_SYS(poll))
        // The same wait, as the C library may make it.
        .allow(SCMP_SYS(ppoll))
        // _exit after the final line.
        .allow(SCMP_SYS(exit_group))
        // A thread's own end.
        .allow(SCMP_SYS(exit))

        // --- Memory: anonymous and never executable. The JIT's executable pool
        // is mapped while the context is created, before the confinement.
        // The engine's heap, the allocators' pages and thread stacks.
        .allow(SCMP_SYS(mmap), {argHasNone(2, PROT_EXEC), argHasAll(3, MAP_ANONYMOUS)})
        // Guard pages of thread stacks; resizable ArrayBuffers commit and release pages.
        .allow(SCMP_SYS(mprotect), {argHasNone(2, PROT_EXEC)})
        // Mappings handed back.
        .allow(SCMP_SYS(munmap))
        // Large text buffers grow by moving; never onto an address of the caller's choosing.
        .allow(SCMP_SYS(mremap), {argHasOnly(3, MREMAP_MAYMOVE)})
        // The C library's small-block heap.
        .allow(SCMP_SYS(brk))
        // The allocators and the garbage collector hand unused pages back.
        .allow(SCMP_SYS(madvise))

        // --- Threads of this process
        // Locks and condition variables between the engine's threads.
        .allow(SCMP_SYS(futex))
        // A timed wait that a stop and continue interrupted resumes through this call.
        .allow(SCMP_SYS(restart_syscall))
        // The allocator's back-off while another thread holds a lock.
        .allow(SCMP_SYS(sched_yield))
        // Restarts the allocator's scavenger thread: a thread of this process, nothing else.
        .allow(SCMP_SYS(clone), {argIs(0, threadCloneFlags)})
        // Flags in memory, which a filter cannot read; ENOSYS sends the C library to clone.
        .answer(SCMP_SYS(clone3), ENOSYS)
        // A new thread registers its restartable sequence and its robust futex list,
        .allow(SCMP_SYS(rseq))
        .allow(SCMP_SYS(set_robust_list))
        // and sets its signal mask.
        .allow(SCMP_SYS(rt_sigprocmask))

        // --- Signals, between the threads of this process only. The engine
        // suspends a thread with SIGUSR1, whose handler it installs with the
        // context; without these the collector was seen to crash now and then.
        // pthread_kill and abort() look up the target's process and thread
        .allow(SCMP_SYS(getpid))
        .allow(SCMP_SYS(gettid))
        // and send the signal to it.
        .allow(SCMP_SYS(tgkill), {argIs(0, self)})
        // The suspended thread waits in the handler.
        .allow(SCMP_SYS(rt_sigsuspend))
        // Handlers set and read back; abort() resets SIGABRT's.
        .allow(SCMP_SYS(rt_sigaction))
        // The return from every handler.
        .allow(SCMP_SYS(rt_sigreturn))

        // --- Clocks: Date.now() and the collector's timers, where the vDSO cannot
        // read the machine's clock source and falls back to the system call.
        .allow(SCMP_SYS(clock_gettime))
        .allow(SCMP_SYS(gettimeofday))

#if defined(__SANITIZE_ADDRESS__)
        // --- Sanitizer build only: AddressSanitizer's runtime aborts without these.
        // Every thread's alternate signal stack, checked before each call that does not return.
        .allow(SCMP_SYS(sigaltstack))
        // A new thread's attributes, which the C library completes with its CPU affinity.
        .allow(SCMP_SYS(sched_getaffinity))
#endif
        .program();
}

// The instructions of a program made for `self` that compare with the process's own ID: those
// where a program made for another ID differs. No other may differ.
std::vector<size_t> processIdSlots(const std::vector<sock_filter>& program, uint32_t self) {
    const uint32_t other = self ^ 0x5a5a5a;
    const std::vector<sock_filter> otherProgram = systemCallPolicy(other);
    if (otherProgram.size() != program.size())
        throw ConfinementError("seccomp program", EPROTO);
    std::vector<size_t> slots;
    for (size_t i = 0; i < program.size(); ++i) {
        const sock_filter& mine = program[i];
        const sock_filter& theirs = otherProgram[i];
        const bool sameShape =
            mine.code == theirs.code && mine.jt == theirs.jt && mine.jf == theirs.jf;
        if (sameShape && mine.k == theirs.k)
            continue;
        if (!sameShape || mine.k != self || theirs.k != other)
            throw ConfinementError("seccomp program", EPROTO);
        slots.push_back(i);
    }
    if (slots.empty())
        throw ConfinementError("seccomp program", EPROTO);
    return slots;
}

} // namespace zov
